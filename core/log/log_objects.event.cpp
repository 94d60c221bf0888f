#include "core/log/log_objects.event.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <tuple>

#include "core/base/strings.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"

namespace zorv {

namespace {

std::atomic<std::uint32_t> uid_counter = 0;

// Reading the local time zone costs a lock and a look-up; events take the offset found at most a second before.
struct LocalClock {
    std::mutex lock;
    bool known = false;
    std::int64_t base_ticks = 0;
    TDateTime base_when = 0;
};
LocalClock local_clock;

}  // namespace

std::uint64_t current_thread_id() noexcept {
    thread_local const auto id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    return id;
}

std::uint32_t next_log_uid() noexcept {
    return uid_counter.fetch_add(1) + 1;
}

TDateTime log_now(std::int64_t ticks) noexcept {
    const std::scoped_lock lock(local_clock.lock);
    if (!local_clock.known || ticks < local_clock.base_ticks || ticks - local_clock.base_ticks > hr_frequency) {
        local_clock.known = true;
        try {
            local_clock.base_when = now_local();
        } catch (...) {
            local_clock.base_when = now_utc();
        }
        local_clock.base_ticks = ticks;
    }
    return local_clock.base_when + static_cast<double>(ticks - local_clock.base_ticks) / (86400.0 * hr_frequency);
}

TLogEvent::TLogEvent(Orphan, Tlog_kind kind, std::int32_t thread_id)
    : Nmuid(next_log_uid()),
      Flog_type(kind),
      Fthread_id(thread_id != 0 ? static_cast<std::uint64_t>(thread_id) : current_thread_id()) {
    Fwhen_ticks = Flast_ticks = THRTimeStamp::GetTimeStamp();
    Fwhen = log_now(Fwhen_ticks);
}

TLogEvent::TLogEvent(Empty) : Nmuid(next_log_uid()) {}

TLogEvent::TLogEvent(Defered, Tlog_kind kind, std::int64_t tick_count, std::int32_t thread_id)
    : Nmuid(next_log_uid()),
      Flog_type(kind),
      Fthread_id(thread_id != 0 ? static_cast<std::uint64_t>(thread_id) : current_thread_id()) {
    Fwhen_ticks = tick_count;
    Flast_ticks = THRTimeStamp::GetTimeStamp();
    Fwhen = log_now(Flast_ticks) - static_cast<double>(Flast_ticks - tick_count) / (86400.0 * hr_frequency);
}

TLogEvent::TLogEvent(Defered, Tlog_kind kind, TDateTime when) : Nmuid(next_log_uid()), Flog_type(kind), Fwhen(when) {
    Fwhen_ticks = Flast_ticks = THRTimeStamp::GetTimeStamp();
}

TLogEvent::~TLogEvent() {
    if (Fgui) {
        try {
            Fgui->delete_events();
        } catch (...) {
            // A display item that fails while its event goes has nothing left to show.
        }
    }
}

std::shared_ptr<TLogEvent> TLogEvent::CreateOrphan(Tlog_kind kind, std::int32_t thread_id) {
    return std::make_shared<TLogEvent>(Orphan{}, kind, thread_id);
}

std::shared_ptr<TLogEvent> TLogEvent::Create(const ILogGroupRef& parent, Tlog_kind kind, const ILogContextRef& context,
                                             std::string_view category) {
    auto event = CreateOrphan(kind);
    if (parent) {
        event->Fparent_group.store(parent);
        event->Fparent_group_uid = parent->uid();
    }
    event->FContext = context;
    if (!category.empty()) {
        event->set_category(category);
    }
    return event;
}

ILogEventRef TLogEvent::self() const {
    return std::const_pointer_cast<TLogEvent>(shared_from_this());
}

void TLogEvent::notify_gui(bool appended) {
    ILogEventGuiAdapterRef gui;
    if (have_gui_adapter(gui)) {
        gui->update_events(self(), appended);
    }
}

void TLogEvent::set_parent(const ILogGroupRef& group) {
    const ILogGroupRef current = parent();
    if (current == group) {
        return;
    }
    if (current) {
        current->event_remove(self());
    }
    Fparent_group.store(group);
    Fparent_group_uid = group ? group->uid() : 0;
}

std::int32_t TLogEvent::depth() const {
    const ILogGroupRef group = parent();
    return group ? group->depth() + 1 : 0;
}

bool TLogEvent::is_parent(const ILogGroupRef& group) const {
    if (!group) {
        return true;
    }
    for (ILogGroupRef p = parent(); p; p = p->parent()) {
        if (p == group) {
            return true;
        }
    }
    return false;
}

bool TLogEvent::is_child_of(const ILogGroupRef& group) const {
    if (!group) {
        return false;
    }
    if (dynamic_cast<const ILogRoot*>(this) != nullptr && Nmuid == group->uid()) {
        return true;
    }
    for (ILogGroupRef p = parent(); p; p = p->parent()) {
        if (p->uid() == group->uid()) {
            return true;
        }
    }
    return false;
}

bool TLogEvent::have_root(ILogRootRef& root) const {
    root = std::dynamic_pointer_cast<ILogRoot>(self());
    if (root) {
        return true;
    }
    const ILogGroupRef group = parent();
    return group && group->have_root(root);
}

Tlog_kind TLogEvent::log_type() const {
    const std::shared_lock lock(FMrew);
    return Flog_type;
}

void TLogEvent::set_log_type(Tlog_kind kind) {
    {
        const std::scoped_lock lock(FMrew);
        if (Flog_type == kind) {
            return;
        }
        Flog_type = kind;
    }
    notify_gui();
}

std::string TLogEvent::category() const {
    const std::shared_lock lock(FMrew);
    return FCategory;
}

namespace {
// Category changes are serialised by a lock of their own: the event's own lock is not held while the dictionary
// tells the dispatchers of a new category, since a dispatcher holding its list reads events under their locks.
std::mutex& category_change_lock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void TLogEvent::set_category(std::string_view category) {
    const std::scoped_lock change(category_change_lock());
    ILogCategoryRef cat;
    if (update_event_category(self(), this->category(), category, cat)) {
        const std::scoped_lock lock(FMrew);
        FCategory = category;
    }
}

void TLogEvent::preset_category(std::string_view category) {
    const std::scoped_lock lock(FMrew);
    FCategory = category;
}

void TLogEvent::register_category() {
    const std::scoped_lock change(category_change_lock());
    ILogCategoryRef cat;
    if (const std::string current = category(); !current.empty()) {
        update_event_category(self(), {}, current, cat);
    }
}

void TLogEvent::unregister_category() {
    const std::scoped_lock change(category_change_lock());
    ILogCategoryRef cat;
    if (const std::string current = category(); !current.empty()) {
        update_event_category(self(), current, {}, cat);
    }
}

ILogContextRef TLogEvent::context() const {
    const std::shared_lock lock(FMrew);
    return FContext;
}

void TLogEvent::set_context(const ILogContextRef& context) {
    const std::scoped_lock lock(FMrew);
    if (FContext != context) {
        FContext = context;
    }
}

std::string TLogEvent::file_uri() const {
    const std::shared_lock lock(FMrew);
    return FFile_uri;
}

void TLogEvent::set_file_uri(std::string_view uri) {
    const std::scoped_lock lock(FMrew);
    FFile_uri = uri;
}

bool TLogEvent::has_uri(std::string& uri) const {
    uri = file_uri();
    return !uri.empty();
}

void* TLogEvent::opaque() const {
    const std::shared_lock lock(FMrew);
    return Fopaque;
}

void TLogEvent::set_opaque(void* value) {
    const std::scoped_lock lock(FMrew);
    Fopaque = value;
}

std::shared_ptr<void> TLogEvent::opaque_intf() const {
    const std::shared_lock lock(FMrew);
    return Fopaque_intf;
}

void TLogEvent::set_opaque_intf(std::shared_ptr<void> value) {
    const std::scoped_lock lock(FMrew);
    Fopaque_intf = std::move(value);
}

bool TLogEvent::has_color() const {
    const std::shared_lock lock(FMrew);
    return Fhas_color;
}

bool TLogEvent::has_color(TLogColor& color) const {
    const std::shared_lock lock(FMrew);
    color = Fcolor;
    return Fhas_color;
}

void TLogEvent::set_color(TLogColor color) {
    const std::scoped_lock lock(FMrew);
    Fcolor = color;
    Fhas_color = true;
}

void TLogEvent::clear_color() {
    const std::scoped_lock lock(FMrew);
    Fcolor = 0;
    Fhas_color = false;
}

TDateTime TLogEvent::when() const {
    const std::shared_lock lock(FMrew);
    return Fwhen;
}

std::int64_t TLogEvent::ticks() const {
    const std::shared_lock lock(FMrew);
    return Fwhen_ticks;
}

std::int64_t TLogEvent::last_ticks() const {
    const std::shared_lock lock(FMrew);
    return Flast_ticks;
}

TDateTime TLogEvent::locked_last_when() const {
    return Fwhen + static_cast<double>(Flast_ticks - Fwhen_ticks) / (86400.0 * hr_frequency);
}

TDateTime TLogEvent::last_when() const {
    const std::shared_lock lock(FMrew);
    return locked_last_when();
}

TDateTime TLogEvent::when_relative() const {
    const ILogGroupRef group = parent();
    const TDateTime own = when();
    return group ? own - group->when() : own;
}

TDateTime TLogEvent::last_when_relative() const {
    const ILogGroupRef group = parent();
    const TDateTime own = last_when();
    return group ? own - group->when() : own;
}

std::int64_t TLogEvent::ticks_relative() const {
    const ILogGroupRef group = parent();
    const std::int64_t own = ticks();
    return group ? own - group->ticks() : own;
}

void TLogEvent::set_when(TDateTime value) {
    {
        const std::scoped_lock lock(FMrew);
        if (Fwhen == value) {
            return;
        }
        Fwhen = value;
    }
    notify_gui();
}

void TLogEvent::set_ticks(std::int64_t value) {
    {
        const std::scoped_lock lock(FMrew);
        if (Fwhen_ticks == value) {
            return;
        }
        Fwhen_ticks = value;
    }
    notify_gui();
}

void TLogEvent::set_last_ticks(std::int64_t value) {
    {
        const std::scoped_lock lock(FMrew);
        if (Flast_ticks == value) {
            return;
        }
        Flast_ticks = value;
    }
    notify_gui();
}

void TLogEvent::set_last_when(TDateTime value) {
    {
        const std::scoped_lock lock(FMrew);
        if (locked_last_when() == value) {
            return;
        }
        const double distance = std::abs(value - Fwhen) / THRTimeStamp::OneTickAsDateTime();
        Flast_ticks = Fwhen_ticks + static_cast<std::int64_t>(distance);
    }
    notify_gui();
}

void TLogEvent::chrono_start() {
    const std::scoped_lock lock(FMrew);
    FChrono.start();
}

void TLogEvent::chrono_stop() {
    const std::scoped_lock lock(FMrew);
    FChrono.stop();
}

void TLogEvent::chrono_reset() {
    const std::scoped_lock lock(FMrew);
    FChrono.reset();
}

std::int64_t TLogEvent::chrono_elapsed_ticks() const {
    const std::shared_lock lock(FMrew);
    return FChrono.elapsed().Ticks;
}

double TLogEvent::chrono_percent() const {
    const ILogGroupRef group = parent();
    if (!group) {
        return 100;
    }
    const std::int64_t total = group->chrono_elapsed_ticks();
    return total == 0 ? 0 : static_cast<double>(chrono_elapsed_ticks()) * 100 / static_cast<double>(total);
}

std::string TLogEvent::event_key() const {
    Tlog_kind kind;
    TLogTextList lines;
    std::string category;
    ILogContextRef context;
    {
        const std::shared_lock lock(FMrew);
        kind = Flog_type;
        lines = FTexts;
        category = FCategory;
        context = FContext;
    }
    // The lines are rendered outside the lock: their marks come from the root.
    std::string key = "cln|";
    key += class_name();
    key += "|typ|" + std::to_string(static_cast<int>(kind)) + "|tid|" + std::to_string(Fthread_id) + "|txt|";
    key += join(render_lines(lines, 0, {}, {}, {}, false), "\n");
    key += "|cat|" + category + "|";
    if (context) {
        key += "ctx|" + std::to_string(context->uid()) + "|";
    }
    return key;
}

std::int32_t TLogEvent::event_hash() const {
    return static_cast<std::int32_t>(fnv1a_utf16(event_key()));
}

bool TLogEvent::same_content(const TLogEvent& other) const {
    if (class_name() != other.class_name() || Fthread_id != other.Fthread_id) {
        return false;
    }
    const auto snapshot = [](const TLogEvent& event) {
        const std::shared_lock lock(event.FMrew);
        return std::tuple(event.Flog_type, event.FTexts, event.FCategory, event.FContext);
    };
    // One event's lock at a time: never two at once.
    const auto [kind, lines, category, context] = snapshot(*this);
    const auto [other_kind, other_lines, other_category, other_context] = snapshot(other);
    if (kind != other_kind || category != other_category || lines.size() != other_lines.size() ||
        static_cast<bool>(context) != static_cast<bool>(other_context) ||
        (context && context->uid() != other_context->uid())) {
        return false;
    }
    const auto marked = [](const TLogTextList& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& line) { return line->checked() != cv_nothing; });
    };
    if (marked(lines) || marked(other_lines)) {
        return render_lines(lines, 0, {}, {}, {}, false) == other.render_lines(other_lines, 0, {}, {}, {}, false);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != other_lines[i] && lines[i]->text() != other_lines[i]->text()) {
            return false;
        }
    }
    return true;
}

bool TLogEvent::check_repeat(const ILogEventRef& new_event, bool update_counter) {
    if (!new_event || new_event.get() == static_cast<ILogEvent*>(this)) {
        return false;
    }
    // What the key holds, compared field by field; equal hashes alone never make a repeat.
    const auto* other = dynamic_cast<const TLogEvent*>(new_event.get());
    const bool equal = other != nullptr ? same_content(*other) : new_event->event_key() == event_key();
    if (equal && update_counter) {
        // The kept event now stands for the repeat too, so its last time is the repeat's.
        const std::int64_t repeat_ticks = new_event->last_ticks();
        const std::scoped_lock lock(FMrew);
        FRepeat_count.fetch_add(1);
        Flast_ticks = std::max(Flast_ticks, repeat_ticks);
    }
    return equal;
}

void TLogEvent::set_repeat(std::uint32_t count, std::int64_t last_tick) {
    const std::scoped_lock lock(FMrew);
    FRepeat_count = count;
    Flast_ticks = std::max(Fwhen_ticks, last_tick);
}

void TLogEvent::set_repeat(std::uint32_t count, TDateTime duration) {
    const std::scoped_lock lock(FMrew);
    if (count == FRepeat_count.load()) {
        return;
    }
    FRepeat_count = count;
    Flast_ticks = Fwhen_ticks + static_cast<std::int64_t>(std::nearbyint(hr_frequency * duration * 86400.0));
}

std::int32_t TLogEvent::commit() {
    const std::int32_t count = bump_commit_count();
    if (!is_loaded()) {
        dispatch_event_to_all(self());
    }
    notify_gui();
    return count;
}

bool TLogEvent::seal() {
    if (commit_count() != 0) {
        return false;
    }
    commit();
    return true;
}

void TLogEvent::register_gui_adapter(const ILogEventGuiAdapterRef& adapter) {
    const std::scoped_lock lock(FMrew);
    Fgui = adapter;
}

bool TLogEvent::have_gui_adapter(ILogEventGuiAdapterRef& adapter) const {
    const std::shared_lock lock(FMrew);
    adapter = Fgui;
    return static_cast<bool>(adapter);
}

bool TLogEvent::load_gui_adapter(ILogEventGuiAdapterRef& adapter) {
    int nearest = std::numeric_limits<int>::max();
    while (!have_gui_adapter(adapter)) {
        int distance = 1;
        ILogEventGuiAdapterRef ancestor_adapter;
        ILogGroupRef ancestor = parent();
        for (; ancestor; ancestor = ancestor->parent(), ++distance) {
            if (ancestor->have_gui_adapter(ancestor_adapter)) {
                break;
            }
        }
        // A display that leaves the event beyond its limit brings no item nearer.
        if (!ancestor || distance >= nearest) {
            adapter.reset();
            return false;
        }
        nearest = distance;
        ancestor_adapter->sync_events();
    }
    return true;
}

bool TLogEvent::group_connect(const ILogRootRef& root) {
    if (!root) {
        return false;
    }
    bool result = true;
    if (const std::uint32_t parent_uid = Fparent_group_uid.load(); parent_uid != 0) {
        ILogGroupRef group;
        result = root->find_group(parent_uid, group);
        if (result) {
            Fparent_group.store(group);
            // Loaded events are appended as they are: equal neighbours stay two events.
            if (auto* loaded_parent = dynamic_cast<TLogGroup*>(group.get())) {
                loaded_parent->append_loaded(self());
            } else {
                group->item_add(self(), false);
            }
        }
    }
    if (Fcontext_uid != 0) {
        ILogContextRef context;
        if (const auto dictionary = root->context_dictionary()) {
            dictionary->find(Fcontext_uid, context);
        }
        const std::scoped_lock lock(FMrew);
        FContext = context;
    }
    return result;
}

bool TLogEvent::event_update(const ILogEventRef& event) {
    if (!event || event->uid() != Nmuid) {
        return false;
    }
    // The stored content only: the object keeps its place in the tree and its children.
    if (const auto* loaded = dynamic_cast<const TLogEvent*>(event.get())) {
        update_from_loaded(*loaded);
    }
    return true;
}

void TLogEvent::Assign(const ILogEventRef& source) {
    const auto* src = dynamic_cast<const TLogEvent*>(source.get());
    if (src == nullptr || src == this) {
        return;
    }
    Fcommit_count = src->Fcommit_count.load();
    Fparent_group_uid = src->Fparent_group_uid.load();
    Fparent_group.store(src->Fparent_group.load());
    Flog_type = src->Flog_type;
    Fwhen = src->Fwhen;
    Fwhen_ticks = src->Fwhen_ticks;
    Flast_ticks = src->Flast_ticks;
    Fcontext_uid = src->Fcontext_uid;
    FContext = src->FContext;
    FCategory = src->FCategory;
    FTexts = src->FTexts;
    FRepeat_count = src->FRepeat_count.load();
    Fthread_id = src->Fthread_id;
    Fopaque = src->Fopaque;
    FChrono = src->FChrono;
    Fextra_data = src->Fextra_data;
}

TBytes TLogEvent::extra_data() const {
    const std::shared_lock lock(FMrew);
    return Fextra_data;
}

void TLogEvent::set_extra_data(TBytes data) {
    const std::scoped_lock lock(FMrew);
    Fextra_data = std::move(data);
}

}  // namespace zorv
