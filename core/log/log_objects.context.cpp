#include "core/log/log_objects.context.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/log/log_objects.event.hpp"
#include "core/log/log_objects.hpp"

namespace zorv {

TLogContext::TLogContext() : NMuid(next_log_uid()) {}

std::string TLogContext::category() const {
    const std::shared_lock lock(FMrew);
    return Fcategory;
}

std::string TLogContext::name() const {
    const std::shared_lock lock(FMrew);
    return Fname;
}

std::string TLogContext::prefix() const {
    const std::shared_lock lock(FMrew);
    return Fprefix;
}

void TLogContext::set_category(std::string_view value) {
    const std::scoped_lock lock(FMrew);
    Fcategory = value;
}

void TLogContext::set_name(std::string_view value) {
    const std::scoped_lock lock(FMrew);
    Fname = value;
}

void TLogContext::set_prefix(std::string_view value) {
    const std::scoped_lock lock(FMrew);
    Fprefix = value;
}

std::int32_t TLogContext::state_hash() const {
    const std::shared_lock lock(FMrew);
    std::uint32_t hash = fnv1a_utf16(Fprefix, fnv1a_utf16(Fname, fnv1a_utf16(Fcategory)));
    for (const void* opaque : Fopaques) {
        hash = fnv1a_little_endian(reinterpret_cast<std::uint64_t>(opaque), 8, hash);
    }
    for (const std::uint32_t id : FthreadIds) {
        hash = fnv1a_little_endian(id, 4, hash);
    }
    return static_cast<std::int32_t>(hash);
}

bool TLogContext::add_opaque(const void* opaque) {
    if (find_opaque(opaque)) {
        return false;
    }
    const std::scoped_lock lock(FMrew);
    Fopaques.push_back(opaque);
    return true;
}

bool TLogContext::add_thread(std::uint32_t thread_id) {
    if (find_thread_id(thread_id)) {
        return false;
    }
    const std::scoped_lock lock(FMrew);
    FthreadIds.push_back(thread_id);
    return true;
}

void TLogContext::clear() {
    const std::scoped_lock lock(FMrew);
    Fopaques.clear();
    FthreadIds.clear();
}

bool TLogContext::find_opaque(const void* opaque) const {
    const std::shared_lock lock(FMrew);
    return std::find(Fopaques.begin(), Fopaques.end(), opaque) != Fopaques.end();
}

bool TLogContext::find_thread_id(std::uint32_t thread_id) const {
    const std::shared_lock lock(FMrew);
    return std::find(FthreadIds.begin(), FthreadIds.end(), thread_id) != FthreadIds.end();
}

bool TLogContext::allowed_thread() const {
    const auto own = static_cast<std::uint32_t>(current_thread_id());
    const std::shared_lock lock(FMrew);
    return FthreadIds.empty() || std::find(FthreadIds.begin(), FthreadIds.end(), own) != FthreadIds.end();
}

std::int32_t TLogContextDictionary::Count() const {
    const std::shared_lock lock(FMrew);
    return static_cast<std::int32_t>(FDict.size());
}

std::vector<ILogContextRef> TLogContextDictionary::ToArray() const {
    const std::shared_lock lock(FMrew);
    std::vector<ILogContextRef> result;
    result.reserve(FDict.size());
    for (const auto& [uid, context] : FDict) {
        result.push_back(context);
    }
    return result;
}

bool TLogContextDictionary::add(const ILogContextRef& item) {
    if (!item) {
        return false;
    }
    const std::scoped_lock lock(FMrew);
    return FDict.emplace(item->uid(), item).second;
}

bool TLogContextDictionary::remove(const ILogContextRef& item) {
    if (!item) {
        return false;
    }
    const std::scoped_lock lock(FMrew);
    return FDict.erase(item->uid()) > 0;
}

void TLogContextDictionary::clear() {
    std::unordered_map<std::uint32_t, ILogContextRef> old;
    const std::scoped_lock lock(FMrew);
    old.swap(FDict);
}

bool TLogContextDictionary::find(const void* opaque, ILogContextRef& context) const {
    context.reset();
    if (opaque == nullptr) {
        return false;
    }
    for (const ILogContextRef& item : ToArray()) {
        if (item->find_opaque(opaque)) {
            context = item;
            return true;
        }
    }
    return false;
}

bool TLogContextDictionary::find(std::string_view name, ILogContextRef& context, bool or_add) {
    context.reset();
    if (name.empty()) {
        return false;
    }
    for (const ILogContextRef& item : ToArray()) {
        if (item->name() == name) {
            context = item;
            return true;
        }
    }
    if (!or_add) {
        return false;
    }
    auto created = std::make_shared<TLogContext>();
    created->set_name(name);
    context = created;
    {
        const std::scoped_lock lock(FMrew);
        FDict.emplace(created->uid(), context);
    }
    dispatch_context_to_all(context);
    return false;
}

bool TLogContextDictionary::find(const ILogContextRef& context, bool or_add) {
    if (!context) {
        return false;
    }
    const std::int32_t hash = context->state_hash();
    for (const ILogContextRef& item : ToArray()) {
        if (item == context || item->state_hash() == hash) {
            return true;
        }
    }
    if (or_add) {
        const std::scoped_lock lock(FMrew);
        if (!FDict.emplace(context->uid(), context).second) {
            throw ELogEngineException(context, "Duplicate context uid " + std::to_string(context->uid()));
        }
    }
    return false;
}

bool TLogContextDictionary::find(std::uint32_t uid, ILogContextRef& context) const {
    const std::shared_lock lock(FMrew);
    const auto it = FDict.find(uid);
    context = it == FDict.end() ? nullptr : it->second;
    return static_cast<bool>(context);
}

TLogCategory::TLogCategory(std::string_view name) : NMuid(fnv1a_utf16(name)), Fname(name) {}

TLogCategory::TLogCategory(std::string_view name, std::uint32_t uid) : NMuid(uid), Fname(name) {}

TLogEventList TLogCategory::events() const {
    const std::shared_lock lock(FMrew);
    TLogEventList result;
    result.reserve(FEvents.size());
    for (const auto& [order, event] : FEvents) {
        result.push_back(event);
    }
    return result;
}

bool TLogCategory::contains(const ILogEventRef& event) const {
    const std::shared_lock lock(FMrew);
    return FIndex.contains(event.get());
}

std::int32_t TLogCategory::indexof(const ILogEventRef& event) const {
    const std::shared_lock lock(FMrew);
    const auto it = FIndex.find(event.get());
    if (it == FIndex.end()) {
        return -1;
    }
    return static_cast<std::int32_t>(std::distance(FEvents.begin(), FEvents.find(it->second)));
}

std::size_t TLogCategory::size() const {
    const std::shared_lock lock(FMrew);
    return FEvents.size();
}

bool TLogCategory::add(const ILogEventRef& event) {
    if (!event) {
        return false;
    }
    const std::scoped_lock lock(FMrew);
    if (!FIndex.emplace(event.get(), Fnext).second) {
        return false;
    }
    FEvents.emplace_hint(FEvents.end(), Fnext++, event);
    return true;
}

bool TLogCategory::remove(const ILogEventRef& event) {
    ILogEventRef removed;
    const std::scoped_lock lock(FMrew);
    const auto it = FIndex.find(event.get());
    if (it == FIndex.end()) {
        return false;
    }
    const auto entry = FEvents.find(it->second);
    removed = std::move(entry->second);
    FEvents.erase(entry);
    FIndex.erase(it);
    return true;
}

void TLogCategory::clear() {
    std::map<std::uint64_t, ILogEventRef> old;
    const std::scoped_lock lock(FMrew);
    old.swap(FEvents);
    FIndex.clear();
}

ILogCategoryRef TLogCategoryDictionary::locked_find(std::string_view name) const {
    const auto it = FCategories.find(std::string(name));
    return it == FCategories.end() ? nullptr : it->second;
}

std::int32_t TLogCategoryDictionary::count() const {
    const std::shared_lock lock(FMrew);
    return static_cast<std::int32_t>(FCategories.size());
}

TLogEventList TLogCategoryDictionary::Getevents(std::string_view category_name) const {
    ILogCategoryRef category;
    {
        const std::shared_lock lock(FMrew);
        category = locked_find(category_name);
    }
    return category ? category->events() : TLogEventList{};
}

std::vector<ILogCategoryRef> TLogCategoryDictionary::ToArray() const {
    const std::shared_lock lock(FMrew);
    std::vector<ILogCategoryRef> result;
    result.reserve(FCategories.size());
    for (const auto& [name, category] : FCategories) {
        result.push_back(category);
    }
    return result;
}

std::vector<std::string> TLogCategoryDictionary::ToStringArray() const {
    std::vector<std::string> names;
    for (const ILogCategoryRef& category : ToArray()) {
        names.push_back(category->name());
    }
    return names;
}

bool TLogCategoryDictionary::update_event(const ILogEventRef& event, std::string_view old_cat, std::string_view new_cat,
                                          ILogCategoryRef& cat) {
    cat.reset();
    if (old_cat == new_cat) {
        return false;
    }
    bool created = false;
    {
        const std::scoped_lock lock(FMrew);
        if (!old_cat.empty()) {
            if (const ILogCategoryRef old = locked_find(old_cat)) {
                old->remove(event);
            }
        }
        if (!new_cat.empty()) {
            cat = locked_find(new_cat);
            if (!cat) {
                cat = std::make_shared<TLogCategory>(new_cat);
                FCategories.emplace(std::string(new_cat), cat);
                created = true;
            }
            cat->add(event);
        }
    }
    // The dispatchers hear of a new category outside the dictionary's lock.
    if (created) {
        dispatch_category_to_all(cat);
    }
    return true;
}

ILogCategoryRef TLogCategoryDictionary::add_event(std::string_view category, const ILogEventRef& event) {
    if (category.empty()) {
        return nullptr;
    }
    ILogCategoryRef found;
    find(category, found, true);
    found->add(event);
    return found;
}

bool TLogCategoryDictionary::remove_event(std::string_view category, const ILogEventRef& event) {
    ILogCategoryRef found;
    if (category.empty() || !find(category, found, false)) {
        return false;
    }
    if (event) {
        found->remove(event);
    } else {
        found->clear();
    }
    return true;
}

ILogCategoryRef TLogCategoryDictionary::add_category(std::string_view name, std::uint32_t id) {
    const std::scoped_lock lock(FMrew);
    if (ILogCategoryRef found = locked_find(name)) {
        return found;
    }
    auto created = std::make_shared<TLogCategory>(name, id);
    FCategories.emplace(std::string(name), created);
    return created;
}

void TLogCategoryDictionary::clear() {
    std::unordered_map<std::string, ILogCategoryRef> old;
    const std::scoped_lock lock(FMrew);
    old.swap(FCategories);
}

bool TLogCategoryDictionary::find(std::string_view name, ILogCategoryRef& category, bool or_add) {
    category.reset();
    if (name.empty()) {
        return false;
    }
    {
        const std::shared_lock lock(FMrew);
        category = locked_find(name);
    }
    if (category || !or_add) {
        return static_cast<bool>(category);
    }
    const std::scoped_lock lock(FMrew);
    category = locked_find(name);
    if (!category) {
        category = std::make_shared<TLogCategory>(name);
        FCategories.emplace(std::string(name), category);
    }
    return false;
}

bool TLogCategoryDictionary::find(std::uint32_t uid, ILogCategoryRef& category) const {
    category.reset();
    for (const ILogCategoryRef& item : ToArray()) {
        if (item->uid() == uid) {
            category = item;
            return true;
        }
    }
    return false;
}

}  // namespace zorv
