#pragma once

// The translation engine: walks the program's live objects, reads the properties that the capture rules name,
// turns each captured text into an original and binds the object to it, so that applying a translation writes the
// translated text back in place. It owns the originals provider and the originals file, and schedules the applying
// of a loaded translation on the main thread.
//
// Crawls, `localise_control` and applying run on the main thread; `start_apply_translation` may be called from any
// thread and queues the work through the host's main-thread executor.
//
// At start-up (`Loaded`) the engine makes the translation parser over its originals, publishes it as the process's
// parser and lists its `autoload_sources` one after the other; a translation that the parser loads is applied on the
// main thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/strings.hpp"
#include "downloader/localisation/localisation.capture.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/localisation/localisation.originals.hpp"
#include "downloader/localisation/localisation.parser.hpp"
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
                                 public ITranslationParserClient,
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
    /// Before the parser is made, so that the host may still change the addresses and the key.
    std::function<void()> OnInitializeTranslationLoader;
    /// On the thread of the list that changed the available translations.
    std::function<void(const std::vector<TTranslationAvailable>& list)> OnTranslationListChanged;
    /// The translation editor's address, handed to the parser's translations; empty for none.
    std::string editor_url;
    /// Trust anchors beside the system's for the service, a PEM file; empty for none.
    std::string ca_file;

    /// Makes the parser over the originals with the engine's soft name, service address, folder and key, publishes
    /// it (taking the process's parser instead when there is one already), becomes its client and starts listing the
    /// first of `autoload_sources` that has not reported. Call once, after the properties are set.
    void Loaded();
    /// The parser of `Loaded`; null before.
    [[nodiscard]] std::shared_ptr<TTranslationParser> parser() const;
    [[nodiscard]] ETranslationSources autoload_sources() const;
    /// Stores the set and, when it changed, lists the next source that has not reported yet.
    void set_autoload_sources(ETranslationSources sources);
    /// Each form finds an entry and starts loading it; true when a load started.
    /// By language code or key ("fr-FR", "fr-FR|public"); the translator id plays no part.
    bool start_load_translation(std::string_view lang_id, std::string_view translator_id = {});
    /// The listed entry at `index` (below 0: the best one for the user's locale), given back in `available`.
    bool start_load_translation(std::int32_t index, TTranslationAvailable& available);
    /// The latest entry of the locale; the translator id plays no part.
    bool start_load_translation(const ILocaleRef& locale, std::string_view translator_id);
    /// The latest entry of the locale among those of `source` on the translator's channel (any when empty).
    bool start_load_translation(ETranslationSource source, const ILocaleRef& locale, std::string_view translator_id);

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
    /// Called by the parser when a list ends, on its worker; the next source is listed from the main thread.
    void parser_state_changed(TTranslationParser& parser) override;
    /// Applies a loaded translation on the main thread.
    void translation_loaded(TTranslationParser& parser, const TTranslationRef& translation) override;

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
    [[nodiscard]] std::optional<ETranslationSource> next_autoload_source() const;
    void start_next_source();

    TMainThreadQueue Fqueue;
    TNakedOriginalProviderRef Fprovider;
    TOriginalsFile Foriginals;
    TInstanceDict FInstanceDict;
    IOriginalLoadedNotificationClientRef ForiginalNotif;
    ITranslationParserInitializedNotificationClientRef FParserNotif;
    std::int32_t FUpdating = 0;
    bool FModified = false;
    IComponentCrawlNotifClient* FCrawlNotifClient = nullptr;
    std::shared_ptr<TTranslationParser> Fparser;
    ITranslationParserClientRef Fparser_client;
    mutable std::mutex Fsources_lock;
    ETranslationSources Fautoload_sources{ETranslationSource::txsrc_local_file, ETranslationSource::txsrc_online};
    /// Which list operations have reported at least once, by source.
    std::array<std::atomic<bool>, 3> Fsources_loaded{};
};

}  // namespace zorv
