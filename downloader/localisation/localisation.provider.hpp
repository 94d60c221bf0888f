#pragma once

// Every original text of the program in one ordered list, indexed by id and by text. Translations find originals
// here, the engine adds them while it crawls, and listeners hear before and after a translation is applied.
//
// The list and its indexes are guarded by a multi-reader lock: translations that load on a worker thread look
// originals up while the engine's thread reads them too. Listeners are called outside the lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "downloader/localisation/localisation.items.hpp"

namespace zorv {

/// Told before (`translation_changing`) and after (`translation_changed`) a translation is applied. Raising
/// `EAbort` stops the remaining listeners quietly.
class ITranslationChangeNotificationClient {
public:
    virtual ~ITranslationChangeNotificationClient() = default;
    virtual void translation_changing(const ITranslationRef& old_translation,
                                      const ITranslationRef& new_translation) = 0;
    virtual void translation_changed(const ITranslationRef& new_translation, bool changed) = 0;
};
using ITranslationChangeNotificationClientRef = std::shared_ptr<ITranslationChangeNotificationClient>;

/// Told of each object that a crawl visits, with the originals that its captured properties carry, in rule order.
class IComponentCrawlNotifClient {
public:
    virtual ~IComponentCrawlNotifClient() = default;
    virtual void component_crawled(const IReflectedObjectRef& object, const std::vector<TOriginalItemRef>& items) = 0;
};

/// Finds the texts of live objects and writes translations into them: the translation engine.
class IComponentLocaliser {
public:
    virtual ~IComponentLocaliser() = default;
    [[nodiscard]] virtual std::string build_originals_qpath() = 0;
    virtual bool save_originals(std::string_view fqpath) = 0;
    virtual bool localise_control(const IReflectedObjectRef& control) = 0;
    virtual void start_apply_translation(const ITranslationRef& translation) = 0;
    virtual void crawl_comps(const IReflectedObjectRef& component, bool reconnect_only, std::string_view file_path) = 0;
    virtual void crawl_styles(std::string_view path_prefix, const IReflectedObjectRef& style, bool reconnect_only,
                              std::string_view file_path) = 0;
    virtual void begin_crawl(IComponentCrawlNotifClient* client) = 0;
    virtual void end_crawl() = 0;
};

class TNakedOriginalProvider final : public IComponentLocaliser {
public:
    /// `localiser` may be null (a provider that only reads translations); it is not owned.
    explicit TNakedOriginalProvider(std::weak_ptr<IComponentLocaliser> localiser = {});

    // Forwarded to the component localiser; nothing (empty, false) without one, or once it is gone.
    [[nodiscard]] std::string build_originals_qpath() override;
    bool save_originals(std::string_view fqpath) override;
    bool localise_control(const IReflectedObjectRef& control) override;
    void start_apply_translation(const ITranslationRef& translation) override;
    void crawl_comps(const IReflectedObjectRef& component, bool reconnect_only, std::string_view file_path) override;
    void crawl_styles(std::string_view path_prefix, const IReflectedObjectRef& style, bool reconnect_only,
                      std::string_view file_path) override;
    void begin_crawl(IComponentCrawlNotifClient* client) override;
    void end_crawl() override;
    void clear_control_localiser();

    /// The lines of the declared originals.
    [[nodiscard]] std::int32_t original_count() const;
    [[nodiscard]] std::int32_t reference_count() const;
    [[nodiscard]] std::int32_t translation_count() const;
    [[nodiscard]] std::string lookup_folder() const;
    void set_lookup_folder(std::string folder);

    /// False when that very object is in the list already.
    bool TryAdd(const TOriginalItemRef& item);
    bool TryRemoveReference(const TOriginalReference* ref);
    /// Records a text captured from source code (a negative revision means now); raises on a conflicting id.
    TOriginalItemRef add_source_original(const TCapturedEntity& captured, const std::vector<std::string>& comments,
                                         std::string_view file_path, std::int64_t revision);
    void clear();
    void clear_instances();
    void clear_active_translation();
    /// Originals without references; with `and_clear` they are removed too.
    std::int32_t count_orphan(bool and_clear);
    void SetCapacity(std::size_t count);

    [[nodiscard]] TOriginalItemRef ByID(std::string_view id) const;
    /// Also finds a text given with CR LF line ends.
    [[nodiscard]] TOriginalItemRef ByString(std::string_view text) const;
    /// Originals are never looked up by their lines: always null.
    [[nodiscard]] TOriginalItemRef ByArray(const std::vector<std::string>& lines) const;
    /// The original that the legacy INI path `path` names (see the INI reader).
    [[nodiscard]] TOriginalItemRef ByComponentReference(std::string_view path) const;
    /// A copy of the list, in order.
    [[nodiscard]] std::vector<TOriginalItemRef> original_items() const;
    /// In list order. With `avail_only`, the item attached to each original that has one. Otherwise one item per
    /// original: the attached one, else the active translation's own item, made when missing and then attached (an
    /// empty item that is not attached when no translation is active). Call it where translations are applied.
    [[nodiscard]] std::vector<TlocalisedItemRef> translations(bool avail_only);

    /// "originals": every original's full record. The number written.
    std::int32_t save_originals_json(JsonObject& jo) const;
    /// Replaces the list with the declared originals of "originals"; raises "Corrupt original file".
    std::int32_t load_originals_json(const JsonObject& jo);

    void DoBeforeApply(const ITranslationRef& new_translation);
    void DoAfterApply(const ITranslationRef& new_translation);
    [[nodiscard]] ITranslationRef active_translation() const;
    void RegisterChangeNotification(const ITranslationChangeNotificationClientRef& client);
    /// Null removes every listener.
    void UnregisterChangeNotification(const ITranslationChangeNotificationClient* client);

    /// The statistics of the declared originals for `translation` (its items found in `items`, by original id);
    /// added to `stats`. The number of originals that it translates.
    std::int32_t build_stats(const std::unordered_map<std::string, TlocalisedItemRef>& items,
                             TTranslationStats& stats) const;

private:
    void add_locked(const TOriginalItemRef& item);
    void notify(const std::vector<ITranslationChangeNotificationClientRef>& clients,
                const std::function<void(ITranslationChangeNotificationClient&)>& call);

    mutable std::shared_mutex FLock;
    std::vector<TOriginalItemRef> FAll;
    std::int32_t Fstrings_count = 0;
    std::unordered_map<std::string, TOriginalItemRef> FByID;
    std::unordered_map<std::string, TOriginalItemRef> FByText;
    ITranslationRef Factive_translation;
    std::string FLookup_folder;
    std::vector<ITranslationChangeNotificationClientRef> FOnChange;
    std::weak_ptr<IComponentLocaliser> FComponentLocaliser;
};
using TNakedOriginalProviderRef = std::shared_ptr<TNakedOriginalProvider>;

}  // namespace zorv
