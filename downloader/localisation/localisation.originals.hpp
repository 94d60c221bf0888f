#pragma once

// The program's source texts as a file and as a JSON text, the names of the translation files in the local folder,
// and the revision numbers that stamp captured texts. The translation engine owns one of these beside its
// originals provider; everything here runs on the engine's thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "downloader/localisation/localisation.provider.hpp"

namespace zorv {

/// The program's originals, collected from its sources by the build: the text of an originals file.
extern const std::string_view embedded_originals_json;
/// What the program's own originals carry.
inline constexpr std::string_view default_soft_name = "Zorv Downloader 6";
inline constexpr std::string_view default_translation_folder = "%KF_USER_APPDATA%/Zorv/Zorv Downloader/6/lang";
/// The default of the setting that holds the key of the signatures of sensitive texts.
inline constexpr std::string_view default_sensitive_key = "{6F1C2A9E-47B3-4D85-A0E2-93C5B7D1F486}";

// The names are stored in the originals file.
ZORV_ENUM(ETxRevision, std::uint8_t, "localisation.originals", txrev_manual, txrev_autoinc, txrev_unixtime);

/// Hands out the revision of texts captured during one update.
class ITxRevisionProvider {
public:
    virtual ~ITxRevisionProvider() = default;
    virtual bool start_revision_update() = 0;
    [[nodiscard]] virtual std::int64_t new_revision() = 0;
    virtual bool end_revision_update() = 0;
};

class TOriginalsFile : public ITxRevisionProvider {
public:
    explicit TOriginalsFile(TNakedOriginalProviderRef provider) : Fprovider(std::move(provider)) {}

    std::int64_t revision = 0;
    std::string soft_name = "localisation";
    std::string folder_path;  ///< may hold path variables
    std::string update_url;
    ETxRevision revision_update = ETxRevision::txrev_unixtime;
    std::string sensitive_key;
    std::int64_t save_timestamp = 0;
    bool in_designer = false;

    [[nodiscard]] const TNakedOriginalProviderRef& provider() const noexcept { return Fprovider; }
    /// The folder of the originals file last loaded.
    [[nodiscard]] const std::string& tx_path() const noexcept { return Ftx_path; }

    /// "<folder>/<soft name>_originals.json", the folder expanded.
    [[nodiscard]] std::string build_originals_qpath() const;
    /// "<folder>/<soft name>_<code><salt>_meta.json" (or "_data.json").
    [[nodiscard]] std::string build_localisation_qpath(const ILocale& locale, bool meta, std::string_view salt) const;

    /// Writes every original with the settings above; an empty path is `build_originals_qpath`. True when at least
    /// one original was written; raises when the folder or the file cannot be made.
    bool save_originals(std::string_view fqpath);
    /// Replaces the originals with the file's; false for a missing file, no JSON or no "software_name".
    bool load_originals(std::string_view fqpath);
    /// "zorv_type", "originals" and, with `all`, the settings.
    [[nodiscard]] std::string save_originals_json(bool all);
    bool load_originals_json(std::string_view js, bool all);

    /// Records a text that a scan of source code found, at the current revision.
    TOriginalItemRef add_source_original(const TCapturedEntity& captured, const std::vector<std::string>& comments,
                                         std::string_view file_path);

    bool start_revision_update() override;
    [[nodiscard]] std::int64_t new_revision() override { return revision; }
    /// Keeps the new revision only when some text was referenced at it.
    bool end_revision_update() override;

private:
    void read_settings(const JsonView& js);
    [[nodiscard]] JsonObject build(bool all, bool with_type);

    TNakedOriginalProviderRef Fprovider;
    std::int64_t Fold_revision = -1;
    std::string Ftx_path;
};

}  // namespace zorv
