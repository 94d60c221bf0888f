#include "core/log/log_objects.group.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/base/format.hpp"
#include "core/base/guid.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_objects.hpp"

namespace zorv {

namespace {

std::string new_guid_text() {
    return guid_to_text(new_guid());
}

[[noreturn]] void raise_out_of_bound(std::string_view what, std::int32_t index, std::size_t count) {
    throw EListError(format_text("%s # %d out of bound [%d..%d]", what, index, 0, static_cast<int>(count) - 1));
}

}  // namespace

TLogGroup::TLogGroup(std::string_view group_id) : TLogEvent(Orphan{}, LK_GROUP, 0), Nmgroup_id(group_id) {}

TLogGroup::TLogGroup(Defered, TDateTime when)
    : TLogEvent(TLogEvent::Defered{}, LK_GROUP, when), Nmgroup_id(new_guid_text()) {}

std::shared_ptr<TLogGroup> TLogGroup::Create(std::string_view group_id) {
    return std::make_shared<TLogGroup>(group_id);
}

ILogGroupRef TLogGroup::self_group() const {
    return std::dynamic_pointer_cast<ILogGroup>(self());
}

std::uint32_t TLogGroup::child_count() const {
    const std::shared_lock lock(FMrew);
    return static_cast<std::uint32_t>(FLogEvents.size());
}

ILogEventRef TLogGroup::getchild(std::int32_t index) const {
    std::size_t count = 0;
    {
        const std::shared_lock lock(FMrew);
        count = FLogEvents.size();
        if (index >= 0 && static_cast<std::size_t>(index) < count) {
            return FLogEvents[static_cast<std::size_t>(index)];
        }
    }
    raise_out_of_bound("Log event", index, count);
}

TLogEventList TLogGroup::child_list() const {
    const std::shared_lock lock(FMrew);
    return FLogEvents;
}

ILogEventRef TLogGroup::last_event() const {
    const std::shared_lock lock(FMrew);
    return FLogEvents.empty() ? nullptr : FLogEvents.back();
}

Tlog_kinds TLogGroup::discard() const {
    const std::shared_lock lock(FMrew);
    return Fdiscard;
}

void TLogGroup::set_discard(Tlog_kinds kinds) {
    const std::scoped_lock lock(FMrew);
    Fdiscard = kinds;
}

std::string TLogGroup::footer() const {
    const std::shared_lock lock(FMrew);
    return Ffooter;
}

void TLogGroup::set_footer(std::string_view footer) {
    const std::scoped_lock lock(FMrew);
    Ffooter = footer;
}

std::string TLogGroup::header() const {
    const std::shared_lock lock(FMrew);
    return Fheader;
}

void TLogGroup::set_header(std::string_view header) {
    const std::scoped_lock lock(FMrew);
    Fheader = header;
}

ILogGroupRef TLogGroup::group_at(std::int32_t index) const {
    std::size_t count = 0;
    {
        const std::shared_lock lock(FMrew);
        count = FLoggroups.size();
        if (index >= 0 && static_cast<std::size_t>(index) < count) {
            return FLoggroups[static_cast<std::size_t>(index)];
        }
    }
    raise_out_of_bound("Log group", index, count);
}

std::int32_t TLogGroup::group_count() const {
    const std::shared_lock lock(FMrew);
    return static_cast<std::int32_t>(FLoggroups.size());
}

std::vector<ILogGroupRef> TLogGroup::group_list() const {
    const std::shared_lock lock(FMrew);
    return FLoggroups;
}

std::string TLogGroup::path() const {
    const ILogGroupRef group = parent();
    return group ? group->path() + "." + Nmgroup_id : Nmgroup_id;
}

bool TLogGroup::can_add(Tlog_kind kind) const {
    if (kind == LK_UNDEFINED) {
        return false;
    }
    const std::shared_lock lock(FMrew);
    return !Fdiscard.contains(kind);
}

std::int32_t TLogGroup::event_index(const ILogEventRef& event) const {
    if (!event) {
        return -1;
    }
    const std::shared_lock lock(FMrew);
    for (auto i = static_cast<std::int32_t>(FLogEvents.size()) - 1; i >= 0; --i) {
        if (FLogEvents[static_cast<std::size_t>(i)] == event) {
            return i;
        }
    }
    return -1;
}

std::int32_t TLogGroup::group_index(const ILogGroupRef& group) const {
    if (!group) {
        return -1;
    }
    const std::shared_lock lock(FMrew);
    for (auto i = static_cast<std::int32_t>(FLoggroups.size()) - 1; i >= 0; --i) {
        if (FLoggroups[static_cast<std::size_t>(i)] == group) {
            return i;
        }
    }
    return -1;
}

bool TLogGroup::event_remove(const ILogEventRef& event) {
    if (!event || FClearing.load()) {
        return false;
    }
    ILogEventRef removed;
    {
        const std::scoped_lock lock(FMrew);
        if (const auto group = std::dynamic_pointer_cast<ILogGroup>(event)) {
            if (const auto it = std::find(FLoggroups.begin(), FLoggroups.end(), group); it != FLoggroups.end()) {
                FLoggroups.erase(it);
            }
        }
        const auto it = std::find(FLogEvents.begin(), FLogEvents.end(), event);
        if (it == FLogEvents.end()) {
            return false;
        }
        removed = std::move(*it);
        FLogEvents.erase(it);
    }
    return true;
}

ILogEventRef TLogGroup::item_add(const ILogEventRef& item, bool allow_duplicate) {
    if (!item) {
        return nullptr;
    }
    if (!allow_duplicate && event_index(item) >= 0) {
        return item;
    }
    ILogEventRef result = item;
    bool appended = true;
    if (auto group = std::dynamic_pointer_cast<ILogGroup>(item)) {
        std::optional<std::uint32_t> kept;
        {
            const std::scoped_lock lock(FMrew);
            FLoggroups.push_back(group);
            FLogEvents.push_back(item);
            kept = Fkept;
        }
        item->set_parent(self_group());
        if (kept) {
            group->set_kept_events(kept);
        }
    } else {
        const ILogEventRef last = last_event();
        if (last && last->check_repeat(item, true)) {
            result = last;
            appended = false;
        } else {
            TLogEventList forgotten;
            {
                const std::scoped_lock lock(FMrew);
                FLogEvents.push_back(item);
                forgotten = take_forgotten_locked();
            }
            item->set_parent(self_group());
            forget(forgotten);
        }
    }
    ILogEventGuiAdapterRef gui;
    if (have_gui_adapter(gui)) {
        gui->update_events(item, appended);
    }
    return result;
}

TLogEventList TLogGroup::take_forgotten_locked() {
    TLogEventList forgotten;
    if (!Fkept || FLogEvents.size() < Fnext_trim) {
        return forgotten;
    }
    // The last event stays whatever the count: a repeat of it folds into it.
    const std::size_t kept = std::max<std::uint32_t>(*Fkept, 1);
    const auto newest = FLogEvents.end() - static_cast<std::ptrdiff_t>(std::min(kept, FLogEvents.size()));
    auto stays = FLogEvents.begin();
    for (auto it = FLogEvents.begin(); it != newest; ++it) {
        if ((*it)->is_sealed() && dynamic_cast<const ILogGroup*>(it->get()) == nullptr) {
            forgotten.push_back(std::move(*it));
        } else {
            if (stays != it) {
                *stays = std::move(*it);
            }
            ++stays;
        }
    }
    stays = std::move(newest, FLogEvents.end(), stays);
    FLogEvents.erase(stays, FLogEvents.end());
    // Each event is looked at once more at most before it leaves, however many stay for good.
    Fnext_trim = FLogEvents.size() + std::max(kept, FLogEvents.size());
    return forgotten;
}

void TLogGroup::forget(const TLogEventList& forgotten) {
    for (const ILogEventRef& event : forgotten) {
        if (auto* own = dynamic_cast<TLogEvent*>(event.get())) {
            own->unregister_category();
        }
    }
}

void TLogGroup::set_kept_events(std::optional<std::uint32_t> count) {
    TLogEventList forgotten;
    std::vector<ILogGroupRef> groups;
    {
        const std::scoped_lock lock(FMrew);
        Fkept = count;
        Fnext_trim = 0;
        forgotten = take_forgotten_locked();
        // A stopped group's index is empty, while its sub-groups stay among its children.
        for (const ILogEventRef& child : FLogEvents) {
            if (auto group = std::dynamic_pointer_cast<ILogGroup>(child)) {
                groups.push_back(std::move(group));
            }
        }
    }
    forget(forgotten);
    for (const ILogGroupRef& group : groups) {
        group->set_kept_events(count);
    }
}

void TLogGroup::append_loaded(const ILogEventRef& item) {
    {
        const std::scoped_lock lock(FMrew);
        if (auto group = std::dynamic_pointer_cast<ILogGroup>(item)) {
            FLoggroups.push_back(std::move(group));
        }
        FLogEvents.push_back(item);
    }
    item->set_parent(self_group());
    ILogEventGuiAdapterRef gui;
    if (have_gui_adapter(gui)) {
        gui->update_events(item, true);
    }
}

ILogEventRef TLogGroup::new_event(Tlog_kind kind) {
    if (kind == LK_GROUP) {
        return new_group(new_guid_text());
    }
    ILogEventRef event = TLogEvent::CreateOrphan(kind);
    if (!can_add(kind)) {
        return event;
    }
    start();
    return item_add(event, true);
}

ILogGroupRef TLogGroup::new_group(std::string_view name) {
    ILogGroupRef group = TLogGroup::Create(name.empty() ? std::string_view(new_guid_text()) : name);
    if (can_add(LK_GROUP)) {
        start();
        item_add(group, true);
    }
    return group;
}

template <class Fill>
bool TLogGroup::add_common(ILogEventRef* le, const AddRequest& request, Fill&& fill) {
    // Nobody would see a refused event that is not handed back, so it is not even made.
    if (le == nullptr && !can_add(request.kind)) {
        return false;
    }
    const std::shared_ptr<TLogEvent> event =
        request.defered
            ? std::make_shared<TLogEvent>(TLogEvent::Defered{}, request.kind, request.time_stamp, request.thread_id)
            : TLogEvent::CreateOrphan(request.kind);
    if (request.context != nullptr) {
        event->set_context(*request.context);
    }
    // The category lists the event only once it belongs to the tree: refused and folded events stay out of it.
    event->preset_category(request.category);
    fill(*event);
    if (request.defered) {
        event->set_repeat(static_cast<std::uint32_t>(request.repeat), request.end_time_stamp);
    }
    const bool accepted = can_add(request.kind);
    ILogEventRef result = event;
    if (accepted) {
        start();
        result = item_add(event, true);
        if (result == event) {
            event->register_category();
        }
    }
    if (le != nullptr) {
        *le = result;
    } else if (accepted) {
        result->commit();
    }
    return accepted;
}

namespace {

auto text_filler(std::string_view txt) {
    return [txt](TLogEvent& event) {
        if (!txt.empty()) {
            event.AddLogText(txt);
        }
    };
}

auto list_filler(std::span<const ILogTextFormatEntryRef> list) {
    return [list](TLogEvent& event) { event.AddLogTextArray(list); };
}

auto format_filler(std::string_view fmt, FormatArgs params) {
    return [fmt, params](TLogEvent& event) { event.AddLogText(fmt, params); };
}

auto check_filler(std::string_view fmt, bool value) {
    return [fmt, value](TLogEvent& event) { event.AddLogText(fmt, value); };
}

}  // namespace

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view txt, std::string_view category) {
    return add_common(nullptr, {kind, nullptr, category}, text_filler(txt));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view txt, const ILogContextRef& context, std::string_view category) {
    return add_common(nullptr, {kind, &context, category}, text_filler(txt));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list, std::string_view category) {
    return add_common(nullptr, {kind, nullptr, category}, list_filler(list));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list, const ILogContextRef& context,
                       std::string_view category) {
    return add_common(nullptr, {kind, &context, category}, list_filler(list));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, std::string_view category) {
    return add_common(nullptr, {kind, nullptr, category}, format_filler(fmt, params));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view fmt, FormatArgs params, const ILogContextRef& context,
                       std::string_view category) {
    return add_common(nullptr, {kind, &context, category}, format_filler(fmt, params));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view fmt, bool value, std::string_view category) {
    return add_common(nullptr, {kind, nullptr, category}, check_filler(fmt, value));
}

bool TLogGroup::AddLog(Tlog_kind kind, std::string_view fmt, bool value, const ILogContextRef& context,
                       std::string_view category) {
    return add_common(nullptr, {kind, &context, category}, check_filler(fmt, value));
}

bool TLogGroup::AddLogWithArray(Tlog_kind kind, std::string_view title, std::span<const std::string> values,
                                std::string_view category) {
    return add_common(nullptr, {kind, nullptr, category},
                      [&](TLogEvent& event) { event.AddLogTextArray(title, values, " |"); });
}

bool TLogGroup::AddLogWithArray(Tlog_kind kind, std::string_view title, std::span<const std::string> values,
                                const ILogContextRef& context, std::string_view category) {
    return add_common(nullptr, {kind, &context, category},
                      [&](TLogEvent& event) { event.AddLogTextArray(title, values, " |"); });
}

bool TLogGroup::AddLogDefered(Tlog_kind kind, std::string_view txt, std::int64_t time_stamp, std::int32_t thread_id,
                              std::int32_t repeat, std::int64_t end_time_stamp, const ILogContextRef& context,
                              std::string_view category) {
    return add_common(nullptr, {kind, &context, category, true, time_stamp, thread_id, repeat, end_time_stamp},
                      text_filler(txt));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::string_view category) {
    return add_common(&le, {kind, nullptr, category}, text_filler(txt));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view txt, const ILogContextRef& context,
                       std::string_view category) {
    return add_common(&le, {kind, &context, category}, text_filler(txt));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list,
                       std::string_view category) {
    return add_common(&le, {kind, nullptr, category}, list_filler(list));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::span<const ILogTextFormatEntryRef> list,
                       const ILogContextRef& context, std::string_view category) {
    return add_common(&le, {kind, &context, category}, list_filler(list));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                       std::string_view category) {
    return add_common(&le, {kind, nullptr, category}, format_filler(fmt, params));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                       const ILogContextRef& context, std::string_view category) {
    return add_common(&le, {kind, &context, category}, format_filler(fmt, params));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value, std::string_view category) {
    return add_common(&le, {kind, nullptr, category}, check_filler(fmt, value));
}

bool TLogGroup::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, bool value,
                       const ILogContextRef& context, std::string_view category) {
    return add_common(&le, {kind, &context, category}, check_filler(fmt, value));
}

bool TLogGroup::AddLogDefered(ILogEventRef& le, Tlog_kind kind, std::string_view txt, std::int64_t time_stamp,
                              std::int32_t thread_id, std::int32_t repeat, std::int64_t end_time_stamp,
                              const ILogContextRef& context, std::string_view category) {
    return add_common(&le, {kind, &context, category, true, time_stamp, thread_id, repeat, end_time_stamp},
                      text_filler(txt));
}

bool TLogGroup::add_result(ILogEventRef* le, std::string_view txt, bool success, const ILogContextRef* context,
                           bool add_syserror, std::string_view category, Tlog_kind success_kind,
                           Tlog_kind failed_kind) {
    // The system error is the caller's: saved before anything allocates or locks.
    const int error = errno;
    if (le != nullptr) {
        le->reset();
    }
    const Tlog_kind kind = success ? success_kind : failed_kind;
    if (!can_add(kind)) {
        return false;
    }
    const auto event = TLogEvent::CreateOrphan(kind);
    event->preset_category(category);
    if (context == nullptr) {
        event->AddLogText(success ? "%s : SUCCESS" : "%s : FAILED", make_format_args(std::string(txt)));
    } else {
        event->set_context(*context);
        event->AddLogText(txt);
        event->AddLogText(success ? "Result: SUCCESS" : "Result: FAILED");
    }
    if (!success && add_syserror) {
        errno = error;
        event->add_oserror();
    }
    const ILogEventRef result = item_add(event, false);
    if (result == event) {
        event->register_category();
    }
    if (le != nullptr) {
        *le = result;
    } else {
        result->commit();
    }
    return true;
}

bool TLogGroup::AddResultLog(std::string_view txt, bool success, bool add_syserror, std::string_view category,
                             Tlog_kind success_kind, Tlog_kind failed_kind) {
    return add_result(nullptr, txt, success, nullptr, add_syserror, category, success_kind, failed_kind);
}

bool TLogGroup::AddResultLog(std::string_view txt, bool success, const ILogContextRef& context, bool add_syserror,
                             std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) {
    return add_result(nullptr, txt, success, &context, add_syserror, category, success_kind, failed_kind);
}

bool TLogGroup::AddResultLog(const ILogEventRef& le, bool success, bool add_syserror, Tlog_kind success_kind,
                             Tlog_kind failed_kind) {
    const int error = errno;
    if (!le) {
        return false;
    }
    const Tlog_kind kind = success ? success_kind : failed_kind;
    if (!can_add(kind)) {
        return false;
    }
    le->AddLogText(success ? "Result: SUCCESS" : "Result: FAILED")->set_checked(success ? cv_thumb_up : cv_thumb_down);
    if (!success && add_syserror) {
        errno = error;
        le->add_oserror();
    }
    le->set_log_type(kind);
    item_add(le, true)->commit();
    return true;
}

bool TLogGroup::AddResultLog(ILogEventRef& le, std::string_view txt, bool success, bool add_syserror,
                             std::string_view category, Tlog_kind success_kind, Tlog_kind failed_kind) {
    return add_result(&le, txt, success, nullptr, add_syserror, category, success_kind, failed_kind);
}

bool TLogGroup::AddResultLog(ILogEventRef& le, std::string_view txt, bool success, const ILogContextRef& context,
                             bool add_syserror, std::string_view category, Tlog_kind success_kind,
                             Tlog_kind failed_kind) {
    return add_result(&le, txt, success, &context, add_syserror, category, success_kind, failed_kind);
}

void TLogGroup::add_decoration(std::string_view text) {
    if (text.empty()) {
        return;
    }
    const auto event = TLogEvent::CreateOrphan(LK_DECORATION);
    event->AddLogText(text);
    item_add(event, true)->commit();
}

void TLogGroup::start() {
    std::int32_t expected = 0;
    if (!FStarted.compare_exchange_strong(expected, 1)) {
        return;
    }
    add_decoration(preprocess(header(), false, "\r\n"));
    bool commit_now = false;
    {
        const std::shared_lock lock(FMrew);
        commit_now = commit_count() == 0 && !FTexts.empty();
    }
    if (commit_now) {
        commit();
    }
}

void TLogGroup::stop() {
    std::int32_t expected = 1;
    if (!FStarted.compare_exchange_strong(expected, 0)) {
        return;
    }
    {
        const std::scoped_lock lock(FMrew);
        Flast_ticks = THRTimeStamp::GetTimeStamp();
    }
    add_decoration(preprocess(footer(), false, "\r\n"));
    std::vector<ILogGroupRef> groups;
    TLogEventList children;
    {
        const std::scoped_lock lock(FMrew);
        if (FLoggroups.empty()) {
            return;
        }
        groups.swap(FLoggroups);
        children = FLogEvents;
    }
    for (const ILogEventRef& child : children) {
        child->commit();
    }
    for (const ILogGroupRef& group : groups) {
        group->stop();
    }
}

std::int32_t TLogGroup::commit() {
    const std::int32_t count = bump_commit_count();
    if (!is_loaded()) {
        dispatch_group_to_all(self_group());
    }
    notify_gui();
    return count;
}

bool TLogGroup::seal() {
    if (commit_count() != 0) {
        return false;
    }
    for (const ILogEventRef& child : child_list()) {
        child->seal();
    }
    commit();
    return true;
}

void TLogGroup::clear() {
    TLogEventList children;
    std::vector<ILogGroupRef> groups;
    {
        const std::scoped_lock lock(FMrew);
        FClearing = true;
        for (const ILogEventRef& child : FLogEvents) {
            child->set_parent(nullptr);
        }
        for (const ILogGroupRef& group : FLoggroups) {
            group->clear();
        }
        children.swap(FLogEvents);
        groups.swap(FLoggroups);
        FClearing = false;
    }
    // The children go here, after the lock: their destructors tell their display items.
}

void TLogGroup::clear_entries() {
    TLogEventList children;
    std::vector<ILogGroupRef> groups;
    {
        const std::scoped_lock lock(FMrew);
        FClearing = true;
        for (const ILogEventRef& child : FLogEvents) {
            child->set_parent(nullptr);
        }
        children.swap(FLogEvents);
        groups.swap(FLoggroups);
        FClearing = false;
    }
}

bool TLogGroup::find_group(std::uint32_t uid, ILogGroupRef& group) {
    group.reset();
    if (uid == Nmuid) {
        group = self_group();
        return true;
    }
    for (const ILogGroupRef& child : group_list()) {
        if (child->find_group(uid, group)) {
            return true;
        }
    }
    group.reset();
    return false;
}

bool TLogGroup::find_group(std::string_view group_path, ILogGroupRef& group, bool or_add) {
    group.reset();
    if (group_path.empty()) {
        group = self_group();
        return true;
    }
    std::string_view rest;
    std::string own;
    if (group_path.front() == '.') {
        rest = group_path.substr(1);
    } else {
        own = path();
        if (group_path == own) {
            group = self_group();
            return true;
        }
        if (group_path.size() > own.size() && group_path.starts_with(own) && group_path[own.size()] == '.') {
            rest = group_path.substr(own.size() + 1);
        } else {
            return or_add && find_group("." + std::string(group_path), group, true);
        }
    }
    const std::vector<std::string_view> parts = split(rest, ".", EmptyPieces::drop);
    ILogGroupRef current = self_group();
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        ILogGroupRef next;
        for (const ILogGroupRef& child : current->group_list()) {
            if (child->group_id() == parts[i]) {
                next = child;
                break;
            }
        }
        if (!next) {
            break;
        }
        current = std::move(next);
    }
    if (i == parts.size()) {
        group = current;
        return true;
    }
    if (!or_add) {
        return false;
    }
    for (; i < parts.size(); ++i) {
        current = current->new_group(parts[i]);
    }
    group = current;
    return false;
}

void TLogGroup::sort(bool recursive) {
    {
        const std::scoped_lock lock(FMrew);
        std::sort(FLogEvents.begin(), FLogEvents.end(),
                  [](const ILogEventRef& left, const ILogEventRef& right) { return left->ticks() < right->ticks(); });
    }
    if (recursive) {
        for (const ILogGroupRef& group : group_list()) {
            group->sort(true);
        }
    }
}

std::int64_t TLogGroup::chrono_elapsed_ticks() const {
    if (const std::int64_t own = TLogEvent::chrono_elapsed_ticks(); own != 0) {
        return own;
    }
    std::int64_t largest = 0;
    for (const ILogEventRef& child : child_list()) {
        largest = std::max(largest, child->chrono_elapsed_ticks());
    }
    return largest;
}

bool TLogGroup::group_connect(const ILogRootRef& root) {
    if (!root) {
        return false;
    }
    return TLogEvent::group_connect(root);
}

void TLogGroup::Assign(const ILogEventRef& source) {
    if (const auto* src = dynamic_cast<const TLogGroup*>(source.get()); src != nullptr && src != this) {
        Nmgroup_id = src->Nmgroup_id;
        FStarted = src->FStarted.load();
        Fdiscard = src->Fdiscard;
        Fheader = src->Fheader;
        Ffooter = src->Ffooter;
        FLoggroups = src->FLoggroups;
        FLogEvents = src->FLogEvents;
    }
    TLogEvent::Assign(source);
}

bool TLogGroup::LegacyLoadFromText(TStream& /*stream*/) {
    return false;
}

}  // namespace zorv
