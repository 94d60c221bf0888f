#include "downloader/localisation/localisation.provider.hpp"

#include <algorithm>
#include <ctime>

#include "core/base/format.hpp"
#include "core/base/strings.hpp"

namespace zorv {

TNakedOriginalProvider::TNakedOriginalProvider(std::weak_ptr<IComponentLocaliser> localiser)
    : FComponentLocaliser(std::move(localiser)) {}

std::string TNakedOriginalProvider::build_originals_qpath() {
    const auto localiser = FComponentLocaliser.lock();
    return localiser ? localiser->build_originals_qpath() : std::string();
}

bool TNakedOriginalProvider::save_originals(std::string_view fqpath) {
    const auto localiser = FComponentLocaliser.lock();
    return localiser && localiser->save_originals(fqpath);
}

bool TNakedOriginalProvider::localise_control(const IReflectedObjectRef& control) {
    const auto localiser = FComponentLocaliser.lock();
    return localiser && localiser->localise_control(control);
}

void TNakedOriginalProvider::start_apply_translation(const ITranslationRef& translation) {
    if (const auto localiser = FComponentLocaliser.lock()) {
        localiser->start_apply_translation(translation);
    }
}

void TNakedOriginalProvider::crawl_comps(const IReflectedObjectRef& component, bool reconnect_only,
                                         std::string_view file_path) {
    if (const auto localiser = FComponentLocaliser.lock()) {
        localiser->crawl_comps(component, reconnect_only, file_path);
    }
}

void TNakedOriginalProvider::crawl_styles(std::string_view path_prefix, const IReflectedObjectRef& style,
                                          bool reconnect_only, std::string_view file_path) {
    if (const auto localiser = FComponentLocaliser.lock()) {
        localiser->crawl_styles(path_prefix, style, reconnect_only, file_path);
    }
}

void TNakedOriginalProvider::begin_crawl(IComponentCrawlNotifClient* client) {
    if (const auto localiser = FComponentLocaliser.lock()) {
        localiser->begin_crawl(client);
    }
}

void TNakedOriginalProvider::end_crawl() {
    if (const auto localiser = FComponentLocaliser.lock()) {
        localiser->end_crawl();
    }
}

void TNakedOriginalProvider::clear_control_localiser() {
    FComponentLocaliser.reset();
}

std::int32_t TNakedOriginalProvider::original_count() const {
    const std::shared_lock lock(FLock);
    return Fstrings_count;
}

std::int32_t TNakedOriginalProvider::reference_count() const {
    const std::shared_lock lock(FLock);
    std::int32_t count = 0;
    for (const auto& item : FAll) {
        count += item->reference_count();
    }
    return count;
}

std::int32_t TNakedOriginalProvider::translation_count() const {
    const std::shared_lock lock(FLock);
    std::int32_t count = 0;
    for (const auto& item : FAll) {
        if (item->have_translation()) {
            count += item->string_count();
        }
    }
    return count;
}

std::string TNakedOriginalProvider::lookup_folder() const {
    const std::shared_lock lock(FLock);
    return FLookup_folder;
}

void TNakedOriginalProvider::set_lookup_folder(std::string folder) {
    const std::unique_lock lock(FLock);
    FLookup_folder = std::move(folder);
}

void TNakedOriginalProvider::add_locked(const TOriginalItemRef& item) {
    FAll.push_back(item);
    if (item->is_designtime()) {
        Fstrings_count += item->string_count();
    }
    FByID[item->id()] = item;
    FByText[item->as_string()] = item;
}

bool TNakedOriginalProvider::TryAdd(const TOriginalItemRef& item) {
    const std::unique_lock lock(FLock);
    if (!item || std::find(FAll.begin(), FAll.end(), item) != FAll.end()) {
        return false;
    }
    add_locked(item);
    return true;
}

bool TNakedOriginalProvider::TryRemoveReference(const TOriginalReference* ref) {
    const std::unique_lock lock(FLock);
    return std::any_of(FAll.begin(), FAll.end(),
                       [ref](const TOriginalItemRef& item) { return item->remove_reference(ref); });
}

TOriginalItemRef TNakedOriginalProvider::add_source_original(const TCapturedEntity& captured,
                                                             const std::vector<std::string>& comments,
                                                             std::string_view file_path, std::int64_t revision) {
    if (revision < 0) {
        revision = static_cast<std::int64_t>(std::time(nullptr));
    }
    if (TOriginalItemRef known = ByID(captured.content_MD5())) {
        const std::unique_lock lock(FLock);
        known->AddReferenceFromCapture(captured, comments, file_path, revision);
        return known;
    }
    TOriginalItemRef item = TOriginalItem::CreateFromCapture(captured, comments, file_path, revision, true);
    if (item->custom_id()) {
        if (TOriginalItemRef same_id = ByID(item->id())) {
            if (same_id->as_string() != item->as_string()) {
                throw Exception(format_text("Conflicting ID \"%s\" in %s (%d:%d)", item->id(), file_path, captured.line,
                                            captured.col));
            }
            const std::unique_lock lock(FLock);
            same_id->AddReferenceFromCapture(captured, comments, file_path, revision);
            return same_id;
        }
    }
    if (!TryAdd(item)) {
        throw Exception(format_text("Unable to add original with ID \"%s\" in %s (%d:%d)", item->id(), file_path,
                                    captured.line, captured.col));
    }
    return item;
}

void TNakedOriginalProvider::clear() {
    ITranslationRef former;
    {
        const std::unique_lock lock(FLock);
        for (const auto& item : FAll) {
            item->attach_translation(nullptr, -1);
        }
        FAll.clear();
        FByID.clear();
        FByText.clear();
        Fstrings_count = 0;
        former = std::move(Factive_translation);
        Factive_translation.reset();
    }
}

void TNakedOriginalProvider::clear_instances() {
    const std::unique_lock lock(FLock);
    for (const auto& item : FAll) {
        item->clear_instances();
    }
}

void TNakedOriginalProvider::clear_active_translation() {
    ITranslationRef former;
    const std::unique_lock lock(FLock);
    for (const auto& item : FAll) {
        item->attach_translation(nullptr, -1);
    }
    former = std::move(Factive_translation);
    Factive_translation.reset();
}

std::int32_t TNakedOriginalProvider::count_orphan(bool and_clear) {
    const std::unique_lock lock(FLock);
    std::int32_t count = 0;
    for (auto it = FAll.begin(); it != FAll.end();) {
        const TOriginalItemRef item = *it;
        if (item->reference_count() != 0) {
            ++it;
            continue;
        }
        ++count;
        if (!and_clear) {
            ++it;
            continue;
        }
        it = FAll.erase(it);
        if (const auto found = FByID.find(item->id()); found != FByID.end() && found->second == item) {
            FByID.erase(found);
        }
        if (const auto found = FByText.find(item->as_string()); found != FByText.end() && found->second == item) {
            FByText.erase(found);
        }
        if (item->is_designtime()) {
            Fstrings_count -= item->string_count();
        }
    }
    return count;
}

void TNakedOriginalProvider::SetCapacity(std::size_t count) {
    const std::unique_lock lock(FLock);
    FByID.reserve(count);
    FByText.reserve(count);
    if (FAll.size() > count) {
        FAll.resize(count);
    }
    FAll.reserve(count);
}

TOriginalItemRef TNakedOriginalProvider::ByID(std::string_view id) const {
    const std::shared_lock lock(FLock);
    const auto found = FByID.find(std::string(id));
    return found == FByID.end() ? nullptr : found->second;
}

TOriginalItemRef TNakedOriginalProvider::ByString(std::string_view text) const {
    const std::shared_lock lock(FLock);
    auto found = FByText.find(std::string(text));
    if (found == FByText.end()) {
        found = FByText.find(replace_all(text, "\r\n", "\n"));
    }
    return found == FByText.end() ? nullptr : found->second;
}

TOriginalItemRef TNakedOriginalProvider::ByArray(const std::vector<std::string>& /*lines*/) const {
    return nullptr;
}

TOriginalItemRef TNakedOriginalProvider::ByComponentReference(std::string_view path) const {
    std::vector<std::string_view> parts = split(path, ".");
    while (!parts.empty() && !parts.back().empty() && parse_integer<std::int64_t>(parts.back())) {
        parts.pop_back();
    }
    if (parts.size() < 3) {
        return nullptr;
    }
    const std::string_view first = parts.front();
    const std::string_view name = parts[parts.size() - 2];
    const std::string_view property = parts.back();
    const std::shared_lock lock(FLock);
    for (const auto& [id, item] : FByID) {
        for (const auto& ref : item->references()) {
            if (ref->source() == ESourceReference::lss_component && ref->comp_path().starts_with(first) &&
                ref->comp_name() == name && ref->prop_name() == property) {
                return item;
            }
        }
    }
    return nullptr;
}

std::vector<TOriginalItemRef> TNakedOriginalProvider::original_items() const {
    const std::shared_lock lock(FLock);
    return FAll;
}

std::vector<TlocalisedItemRef> TNakedOriginalProvider::translations(bool avail_only) {
    std::vector<TOriginalItemRef> all;
    ITranslationRef active;
    {
        const std::shared_lock lock(FLock);
        all = FAll;
        active = Factive_translation;
    }
    std::vector<TlocalisedItemRef> items;
    items.reserve(all.size());
    if (avail_only) {
        for (const TOriginalItemRef& original : all) {
            if (TlocalisedItemRef item = original->tx_avail()) {
                items.push_back(std::move(item));
            }
        }
        return items;
    }
    const auto translation = std::dynamic_pointer_cast<ITranslationInternal>(active);
    for (const TOriginalItemRef& original : all) {
        TlocalisedItemRef item = original->tx_avail();
        if (!item && translation) {
            item = translation->translation_for(original);
            original->attach_translation(item, -1);
        }
        items.push_back(item ? std::move(item) : original->translation());
    }
    return items;
}

std::int32_t TNakedOriginalProvider::save_originals_json(JsonObject& jo) const {
    const std::shared_lock lock(FLock);
    JsonArray originals;
    originals.reserve(FAll.size());
    for (const auto& item : FAll) {
        originals.emplace_back(item->build_json(true));
    }
    jo["originals"] = std::move(originals);
    return static_cast<std::int32_t>(FAll.size());
}

std::int32_t TNakedOriginalProvider::load_originals_json(const JsonObject& jo) {
    clear();
    const JsonView originals = JsonView(jo)["originals"];
    if (!originals.is_array()) {
        return 0;
    }
    std::vector<TOriginalItemRef> items;
    items.reserve(originals.array().size());
    for (const JsonValue& element : originals.array()) {
        items.push_back(TOriginalItem::CreateFromJSON(element, true));
    }
    const std::unique_lock lock(FLock);
    FAll.reserve(items.size());
    FByID.reserve(items.size());
    FByText.reserve(items.size());
    for (const auto& item : items) {
        add_locked(item);
    }
    return static_cast<std::int32_t>(items.size());
}

void TNakedOriginalProvider::notify(const std::vector<ITranslationChangeNotificationClientRef>& clients,
                                    const std::function<void(ITranslationChangeNotificationClient&)>& call) {
    try {
        if (const auto localiser = FComponentLocaliser.lock()) {
            if (auto* client = dynamic_cast<ITranslationChangeNotificationClient*>(localiser.get())) {
                call(*client);
            }
        }
        for (const auto& client : clients) {
            call(*client);
        }
    } catch (const EAbort&) {
        // A listener asked to stop the others quietly.
    }
}

void TNakedOriginalProvider::DoBeforeApply(const ITranslationRef& new_translation) {
    ITranslationRef active;
    std::vector<ITranslationChangeNotificationClientRef> clients;
    {
        const std::shared_lock lock(FLock);
        active = Factive_translation;
        clients = FOnChange;
    }
    notify(clients,
           [&](ITranslationChangeNotificationClient& client) { client.translation_changing(active, new_translation); });
}

void TNakedOriginalProvider::DoAfterApply(const ITranslationRef& new_translation) {
    bool changed = false;
    std::vector<ITranslationChangeNotificationClientRef> clients;
    {
        const std::unique_lock lock(FLock);
        changed = new_translation != Factive_translation;
        Factive_translation = new_translation;
        clients = FOnChange;
    }
    notify(clients,
           [&](ITranslationChangeNotificationClient& client) { client.translation_changed(new_translation, changed); });
}

ITranslationRef TNakedOriginalProvider::active_translation() const {
    const std::shared_lock lock(FLock);
    return Factive_translation;
}

void TNakedOriginalProvider::RegisterChangeNotification(const ITranslationChangeNotificationClientRef& client) {
    const std::unique_lock lock(FLock);
    if (client && std::find(FOnChange.begin(), FOnChange.end(), client) == FOnChange.end()) {
        FOnChange.push_back(client);
    }
}

void TNakedOriginalProvider::UnregisterChangeNotification(const ITranslationChangeNotificationClient* client) {
    const std::unique_lock lock(FLock);
    if (client == nullptr) {
        FOnChange.clear();
        return;
    }
    const auto found = std::find_if(FOnChange.begin(), FOnChange.end(),
                                    [client](const auto& present) { return present.get() == client; });
    if (found != FOnChange.end()) {
        FOnChange.erase(found);
    }
}

std::int32_t TNakedOriginalProvider::build_stats(const std::unordered_map<std::string, TlocalisedItemRef>& items,
                                                 TTranslationStats& stats) const {
    const std::shared_lock lock(FLock);
    std::int32_t translated = 0;
    for (const auto& original : FAll) {
        if (!original->is_designtime()) {
            continue;
        }
        const std::int32_t lines = original->string_count();
        stats.original_count += lines;
        if (original->reference_count() == 0) {
            ++stats.unreferenced_original;
        }
        const auto found = items.find(original->id());
        if (found == items.end()) {
            stats.unavailable_count += lines;
            continue;
        }
        ++translated;
        switch (found->second->avail()) {
            case ETranslationAvailability::translation_need_update:
            case ETranslationAvailability::translation_available:
                stats.available_count += lines;
                break;
            case ETranslationAvailability::translation_need_signature:
                ++stats.need_signature_count;
                break;
            default:
                stats.unavailable_count += lines;
                break;
        }
    }
    return translated;
}

}  // namespace zorv
