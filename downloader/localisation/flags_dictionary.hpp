#pragma once

// The SVG sources of country and language flags, by flag id ("fr", "basque"): read from the cache folder, else from
// the system's flag package, else fetched from the flag service when one is configured. Until a picture is there, an
// image offers the default picture of its state. Drawing the pictures is the GUI's work.
//
// The dictionary and its images may be used from any thread. Notifications run on the thread that ended the load,
// without a lock held.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/core_interfaces.locale.hpp"
#include "core/base/describe.hpp"

namespace zorv {

ZORV_ENUM(eFlagImageState, std::uint8_t, "flags_dictionary", undefined, fetching, unavailable, available);

class TFlagImage;
using IFlagImage = std::shared_ptr<TFlagImage>;

class IFlagImageNotifyClient {
public:
    virtual ~IFlagImageNotifyClient() = default;
    /// `once` may be set during the call to drop the registration after a final state.
    virtual void flag_notify(const IFlagImage& flag, std::int32_t tag, bool& once) = 0;
};
using IFlagImageNotifyClientRef = std::shared_ptr<IFlagImageNotifyClient>;

struct TFlagImageNotifyClient {
    IFlagImageNotifyClientRef client;
    std::int64_t tag = 0;
    bool once = false;
};

/// The folder of the system's flag pictures.
inline constexpr std::string_view system_flags_folder = "/usr/share/iso-flags-svg/country-4x3";
/// The file name, without ".svg", under which the system's package has the flag `id`: regions and languages show
/// their country's flag, the United Nations and the Basque flag have their own, others are their id.
[[nodiscard]] std::string flag_package_name(std::string_view id);
/// Letters, digits, "-" and "_": an id that may name a file.
[[nodiscard]] bool is_valid_flag_id(std::string_view id);

class TFlagImageDictionary;

class TFlagImage : public std::enable_shared_from_this<TFlagImage> {
public:
    TFlagImage(std::weak_ptr<TFlagImageDictionary> parent, std::string id);
    ~TFlagImage();

    [[nodiscard]] const std::string& id() const noexcept { return fid; }
    /// The service's address of the picture; empty without a service.
    [[nodiscard]] std::string url() const;
    /// The cache file.
    [[nodiscard]] std::string local_path() const;
    /// The picture once available, else the default picture of the state.
    [[nodiscard]] std::string svg_source() const;
    [[nodiscard]] eFlagImageState state() const;
    void register_notify(const IFlagImageNotifyClientRef& client, std::int64_t tag, bool once);
    /// Reads the picture (cache, then the system's package) or, when neither has it and a service is set, fetches
    /// it on a thread of the image's own. Without any source the image is unavailable at once.
    void start_load();
    /// Reads the cache, then the system's package, on the caller's thread; false and no change when neither has a
    /// file.
    bool load_from_cache();
    /// Waits for a load under way.
    void wait();

private:
    friend class TFlagImageDictionary;
    void set_state(eFlagImageState value);
    void obtain(std::stop_token stop);
    [[nodiscard]] std::optional<std::string> read_cached() const;

    mutable std::shared_mutex Fmrew;
    std::weak_ptr<TFlagImageDictionary> fparent;
    eFlagImageState freq_state = eFlagImageState::undefined;
    std::vector<TFlagImageNotifyClient> fnotifs;
    std::string fid;
    std::string fsvg_source;
    std::jthread fworker;
};

class TFlagImageDictionary : public std::enable_shared_from_this<TFlagImageDictionary> {
public:
    TFlagImageDictionary();

    [[nodiscard]] std::string flags_url() const;
    /// The service's base address; empty (the default) makes no request.
    void set_flags_url(std::string url);
    /// The cache folder, expanded.
    [[nodiscard]] std::string local_path() const;
    void set_local_path(std::string path);
    [[nodiscard]] std::string package_path() const;
    void set_package_path(std::string path);
    [[nodiscard]] std::string default_svg(eFlagImageState state) const;
    void set_default_svg(eFlagImageState state, std::string svg);

    /// True when the image existed before; with `or_create` a new one is made (and the answer is false). An id
    /// that cannot name a file gives no image.
    bool find_country_flag(std::string_view country_code, IFlagImage& flag, bool or_create);
    bool find_flag(const ILocale& locale, IFlagImage& flag, bool lang_flag, bool or_create);
    void register_notify(const IFlagImageNotifyClientRef& client, std::int64_t tag, bool once);
    /// Null removes every registration.
    void unregister_notify(const IFlagImageNotifyClient* client);
    /// Relays an image's final state to the dictionary's own clients.
    void relay(const IFlagImage& flag);

private:
    mutable std::shared_mutex fmrew;
    std::unordered_map<std::string, IFlagImage> fflags;
    std::string fFlags_url;
    std::string flocal_path = "%KF_USER_APPDATA%/Zorv/country_flags";
    std::string fpackage_path{system_flags_folder};
    std::array<std::string, 4> Fdefault_svg;
    std::vector<TFlagImageNotifyClient> Fnotifs;
};

/// The process's dictionary, made on first use.
[[nodiscard]] std::shared_ptr<TFlagImageDictionary> get_flag_dictionary();

}  // namespace zorv
