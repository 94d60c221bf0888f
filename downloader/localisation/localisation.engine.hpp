#pragma once

// The translation engine: walks the program's live objects, reads the properties that the capture rules name,
// turns each captured text into an original and binds the object to it, so that applying a translation writes the
// translated text back in place. It owns the originals provider and the originals file, and schedules the applying
// of a loaded translation on the main thread.
//
// Crawls, `localise_control` and applying run on the main thread; `start_apply_translation` may be called from any
// thread and queues the work through the host's main-thread executor.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/strings.hpp"
#include "downloader/localisation/localisation.capture.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.originals.hpp"
#include "downloader/localisation/localisation.translation.hpp"

namespace zorv {

/// Runs a procedure on the main thread, later.
using TMainThreadQueue = std::function<void(std::function<void()>)>;

/// Orders texts without regard to ASCII letter case.
struct TNoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return ascii_lower(a) < ascii_lower(b); }
};

struct TcomponentProp {
    const Tcaptured_property* prop = nullptr;
    TOriginalItemRef orig;
};

/// One crawled object that yielded at least one captured property.
struct TComponentRec {
    std::string path;
    std::weak_ptr<IReflectedObject> pers;
    std::vector<TcomponentProp> props;
    /// The engine hears of the object's destruction and then drops the entry.
    bool is_component = false;
    /// Alive while the entry is in the dictionary; the destruction notice does nothing once it is gone.
    std::shared_ptr<bool> link;
};
/// The bound objects by identity.
using TInstanceDict = std::map<const IReflectedObject*, TComponentRec>;

class TTranslationEngine;

class IOriginalLoadedNotificationClient {
public:
    virtual ~IOriginalLoadedNotificationClient() = default;
    virtual void originals_loaded(TTranslationEngine& engine) = 0;
};
using IOriginalLoadedNotificationClientRef = std::shared_ptr<IOriginalLoadedNotificationClient>;

class ITranslationParserInitializedNotificationClient {
public:
    virtual ~ITranslationParserInitializedNotificationClient() = default;
    virtual void parser_initialized(const ITranslationParserRef& parser) = 0;
};
using ITranslationParserInitializedNotificationClientRef =
    std::shared_ptr<ITranslationParserInitializedNotificationClient>;

class TTranslationEngine final : public IComponentLocaliser,
                                 public ITranslationChangeNotificationClient,
                                 public std::enable_shared_from_this<TTranslationEngine> {
public:
    /// The engine is the component localiser of its provider, so it lives in a shared pointer.
    [[nodiscard]] static std::shared_ptr<TTranslationEngine> Create(TMainThreadQueue queue = {});
    explicit TTranslationEngine(TMainThreadQueue queue);
    ~TTranslationEngine() override;

    Tcaptured_properties capture;
    /// Component paths, and paths followed by "." and a property, that are never captured; any letter case.
    std::set<std::string, TNoCaseLess> not_localised;
    std::function<void(const ITranslationRef& old_tx, const ITranslationRef& new_tx)> OnTranslationBeforeApply;
    std::function<void(const ITranslationRef& tx, bool changed)> OnTranslationAfterApply;
    std::function<void(const TComponentRec& entry)> OnComponentParsed;
    std::function<void()> OnApplicationCrawled;
    std::function<void()> OnOriginalLoaded;

    /// Stores the listener and tells it at once.
    void RegisterOriginalNotif(IOriginalLoadedNotificationClientRef notif);
    /// Stores the listener and tells it at once when the process's parser exists.
    void RegisterParserAvailableNotify(ITranslationParserInitializedNotificationClientRef notif);
    /// Nest; while open, the originals listener is not told.
    void BeginUpdate() noexcept { ++FUpdating; }
    void EndUpdate();

    [[nodiscard]] const TNakedOriginalProviderRef& NakedProvider() const noexcept { return Fprovider; }
    [[nodiscard]] TOriginalsFile& originals() noexcept { return Foriginals; }
    /// `folder_path` with its variables expanded.
    [[nodiscard]] std::string local_directory() const;

    /// Walks `top_level` objects (the windows) and writes the originals file when new texts were found; a file that
    /// cannot be written changes nothing else.
    void crawl_application(const std::vector<IReflectedObjectRef>& top_level);
    void crawl_comps(const IReflectedObjectRef& component, bool reconnect_only, std::string_view file_path) override;
    void crawl_styles(std::string_view path_prefix, const IReflectedObjectRef& style, bool reconnect_only,
                      std::string_view file_path) override;
    void begin_crawl(IComponentCrawlNotifClient* client) override;
    void end_crawl() override;
    /// Binds an object made after the crawl, and its children, and writes the current translation into it.
    bool localise_control(const IReflectedObjectRef& control) override;
    /// Writes the current translation of one text into its live objects; -1 for an unknown text.
    std::int32_t apply_connected_string(std::string_view original_text);
    [[nodiscard]] bool is_localisable(const IReflectedObject* object) const;
    /// Every rule, in order, that captures `object`.
    [[nodiscard]] std::vector<Tcaptured_property> list_capturable_properties(const IReflectedObjectRef& object) const;
    /// Drops the reference and keeps its key out of later crawls; true when it was dropped.
    bool dont_localise(const TOriginalReference& reference);
    bool set_localisable(const IReflectedObject* object, bool value);

    [[nodiscard]] std::string build_originals_qpath() override { return Foriginals.build_originals_qpath(); }
    bool save_originals(std::string_view fqpath) override { return Foriginals.save_originals(fqpath); }
    /// Queues `Apply` of `translation` to the main thread.
    void start_apply_translation(const ITranslationRef& translation) override;

    void translation_changing(const ITranslationRef& old_tx, const ITranslationRef& new_tx) override;
    void translation_changed(const ITranslationRef& tx, bool changed) override;

    /// The bound objects of the last crawl and those localised or found since.
    [[nodiscard]] const TInstanceDict& components() const noexcept { return FInstanceDict; }
    /// Stores `rec` under its object, replacing an entry; a new key of a component is dropped again when the object
    /// is destroyed. True when the key was new.
    bool add_component(TComponentRec rec);
    /// The entry of `object`. With `glue`, an object without one is bound to the references of its path and gets
    /// an entry when one answered.
    bool find_component(const IReflectedObjectRef& object, TComponentRec& rec, bool glue);
    /// Drops the entry of a destroyed object; its texts unbind it.
    void Notification(const IReflectedObject* removed);
    void clear();

private:
    [[nodiscard]] bool excluded(std::string_view key) const;
    void capture_object(const IReflectedObjectRef& object, const std::string& path, bool reconnect_only,
                        std::string_view file_path, bool in_stylebook);
    TOriginalItemRef capture_value(const IReflectedObjectRef& object, const std::string& path,
                                   const Tcaptured_property& rule, const TPropertyValue& value, bool reconnect_only,
                                   std::string_view file_path, bool in_stylebook);

    void do_originals_loaded();

    TMainThreadQueue Fqueue;
    TNakedOriginalProviderRef Fprovider;
    TOriginalsFile Foriginals;
    TInstanceDict FInstanceDict;
    IOriginalLoadedNotificationClientRef ForiginalNotif;
    ITranslationParserInitializedNotificationClientRef FParserNotif;
    std::int32_t FUpdating = 0;
    bool FModified = false;
    IComponentCrawlNotifClient* FCrawlNotifClient = nullptr;
};

}  // namespace zorv
