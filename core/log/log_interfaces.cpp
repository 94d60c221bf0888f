#include "core/log/log_interfaces.hpp"

#include <atomic>
#include <cstdlib>
#include <typeinfo>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"

namespace zorv {

namespace {

constexpr std::array<std::string_view, 14> kind_texts = {
    "------------", "Group",     "Show Stopper", "Critical", "Exception",    "Error", "Warning",
    "Hint",         "Important", "Info",         "Verbose",  "Very Verbose", "Debug", "Unknown",
};

constexpr std::array<std::string_view, check_value_count> check_strings = {
    "",           "\u2B1B",     "\u274E",     "\u2705",     "\u2714",     "\u274C",     "\u26AA",     "\u2B1C",
    "\U0001F518", "\U0001F533", "\U0001F532", "\u2611",     "\u270F",     "\U0001F4C1", "\U0001F4DD", "\U0001F4CB",
    "\U0001F5C3", "\U0001F5D1", "\u2699",     "\u26A0",     "\u2754",     "\u2755",     "\U0001F4CC", "\U0001F4CD",
    "\U0001F4C8", "\U0001F4C9", "\U0001F4C6", "\U0001F4BC", "\U0001F4E6", "\U0001F4C0", "\U0001F39E", "\U0001F4FA",
    "\U0001F4F7", "\U0001F3A5", "\U0001F509", "\U0001F3A4", "\U0001F3A7", "\U0001F4FB", "\U0001F4F1", "\U0001F642",
    "\U0001F610", "\U0001F641", "\U0001F4AF", "\U0001F44C", "\U0001F44D", "\U0001F44E", "\U0001F440", "\U0001F441",
    "\U0001F3A8", "\u25C9",
};

// Written only while no other thread logs: at the engine's start and end.
std::atomic<std::shared_ptr<ILogGroup>> root_slot;
std::atomic<std::shared_ptr<IlogCategoryDictionary>> category_slot;

std::string class_name_of(const std::type_info& type) {
    std::string name = demangled_type_name(type);
    if (const auto colon = name.rfind("::"); colon != std::string::npos) {
        name.erase(0, colon + 2);
    }
    return name;
}

}  // namespace

const std::array<TLogItemFmt, 38> log_item_fmt = {{
    {"{index}", 6},
    {"{depth}", 2},
    {"{indent}", 0},
    {"{group}", 12},
    {"{category}", 8},
    {"{id}", 6},
    {"{thread_id}", 4},
    {"{type}", 12},
    {"{ticks}", 19},
    {"{ticks_relative}", 19},
    {"{date}", 10},
    {"{date_short}", 7},
    {"{time}", 12},
    {"{time_short}", 8},
    {"{time_relative}", 12},
    {"{last_date}", 10},
    {"{last_date_short}", 6},
    {"{last_time}", 12},
    {"{last_time_short}", 8},
    {"{last_time_relative}", 12},
    {"{duration}", 0},
    {"{repeat_count}", 6},
    {"{add_count}", 6},
    {"{text}", 0},
    {"{text_indented}", 0},
    {"{pid}", 4},
    {"{module}", 0},
    {"{context}", 0},
    {"{child_count}", 6},
    {"{chrono_microseconds}", 10},
    {"{chrono_milliseconds}", 7},
    {"{chrono_seconds}", 4},
    {"{chrono_time}", 12},
    {"{chrono_time_short}", 8},
    {"{chrono_percent}", 6},
    {"{text_translated}", 0},
    {"{text_translated_indented}", 0},
    {"", 0},
}};

std::string_view log_kind_to_text(Tlog_kind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    return index < kind_texts.size() ? kind_texts[index] : kind_texts.back();
}

Tlog_kind text_to_log_kind(std::string_view text) noexcept {
    for (std::size_t kind = 0; kind <= static_cast<std::size_t>(LK_DEBUG); ++kind) {
        if (equals_nocase(text, kind_texts[kind])) {
            return static_cast<Tlog_kind>(kind);
        }
    }
    return LK_UNDEFINED;
}

std::string_view default_check_string(ECheckValue value) noexcept {
    const auto index = static_cast<std::size_t>(value);
    return index < check_strings.size() ? check_strings[index] : std::string_view{};
}

TCheckStrings default_check_strings() {
    TCheckStrings result;
    for (std::size_t i = 0; i < check_value_count; ++i) {
        result[i] = check_strings[i];
    }
    return result;
}

Log_info_item find_log_info_item(std::string_view name) noexcept {
    for (std::size_t i = 0; i < static_cast<std::size_t>(nb_info_items); ++i) {
        if (log_item_fmt[i].name == name) {
            return static_cast<Log_info_item>(i);
        }
    }
    return nb_info_items;
}

int TLogEventFilePositionComparer(const TLogEventFilePosition& left, const TLogEventFilePosition& right) noexcept {
    const auto difference = static_cast<std::int32_t>(left.uid - right.uid);
    return (difference > 0) - (difference < 0);
}

const TLogFormatSettings& log_default_format_settings() noexcept {
    static const TLogFormatSettings settings;
    return settings;
}

ILogGroupRef global_log_root() {
    return root_slot.load();
}

void set_global_log_root(ILogGroupRef root) {
    root_slot.store(std::move(root));
}

std::shared_ptr<IlogCategoryDictionary> global_category_dictionary() {
    return category_slot.load();
}

void set_global_category_dictionary(std::shared_ptr<IlogCategoryDictionary> dictionary) {
    category_slot.store(std::move(dictionary));
}

bool add_global_log_event(ILogEventRef& le, Tlog_kind kind, std::string_view text, std::string_view category) {
    le.reset();
    const ILogGroupRef root = global_log_root();
    return root && root->AddLog(le, kind, text, category);
}

bool add_global_log_event_fmt(ILogEventRef& le, Tlog_kind kind, std::string_view fmt, FormatArgs params,
                              std::string_view category) {
    le.reset();
    const ILogGroupRef root = global_log_root();
    return root && root->AddLog(le, kind, fmt, params, category);
}

bool add_global_log(Tlog_kind kind, std::string_view text, std::string_view category) {
    ILogEventRef le;
    const bool added = add_global_log_event(le, kind, text, category);
    if (added) {
        le->commit();
    }
    return added;
}

bool add_global_log_fmt(Tlog_kind kind, std::string_view fmt, FormatArgs params, std::string_view category) {
    ILogEventRef le;
    const bool added = add_global_log_event_fmt(le, kind, fmt, params, category);
    if (added) {
        le->commit();
    }
    return added;
}

TInterfacedObjectWithLog::~TInterfacedObjectWithLog() {
    // The process's root outlives the objects that log into it; the engine ends it.
    if (const ILogGroupRef group = Flog_group; group && group != global_log_root()) {
        group->seal();
    }
}

void TInterfacedObjectWithLog::set_log_group(const ILogGroupRef& group) {
    if (!Flog_group) {
        Flog_group = group;
    }
}

bool TInterfacedObjectWithLog::log_group_init(std::string_view group_id, const ILogGroupRef& parent) {
    if (Flog_group) {
        return false;
    }
    const ILogGroupRef base = parent ? parent : global_log_root();
    if (!base) {
        return false;
    }
    ILogGroupRef found;
    const bool existed = base->find_group("." + std::string(group_id), found, true);
    Flog_group = found;
    if (existed || !found) {
        return false;
    }
    found->commit();
    return true;
}

bool TInterfacedObjectWithLog::log_group_init(ILogGroupRef& group, std::string_view group_id,
                                              const ILogGroupRef& parent) {
    const bool created = log_group_init(group_id, parent);
    group = Flog_group;
    return created;
}

bool TInterfacedObjectWithLog::log_group_init(ILogGroupRef& group, const ILogGroupRef& parent) {
    return log_group_init(group, class_name_of(typeid(*this)), parent);
}

bool TInterfacedObjectWithLog::have_log_group(ILogGroupRef& group) const {
    group = Flog_group;
    return static_cast<bool>(group);
}

bool TInterfacedObjectWithLog::log_group_assign(const ILogGroupRef& source, ELogGroupAssignMode mode) {
    switch (mode) {
        case ELogGroupAssignMode::if_source_not_null:
            if (!source) {
                return false;
            }
            Flog_group = source;
            return true;
        case ELogGroupAssignMode::if_target_null:
            if (Flog_group) {
                return false;
            }
            Flog_group = source;
            return true;
        case ELogGroupAssignMode::replace_always:
            Flog_group = source;
            return true;
    }
    return false;
}

bool TInterfacedObjectWithLog::log_group_assign(const std::shared_ptr<IObjectWithLog>& source,
                                                ELogGroupAssignMode mode) {
    ILogGroupRef group;
    if (source) {
        (void)source->have_log_group(group);
    }
    return log_group_assign(group, mode);
}

bool TInterfacedObjectWithLog::log_wanted(Tlog_kind /*kind*/, std::string_view /*category*/) {
    return true;
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind kind, std::string_view text, std::string_view category) {
    const bool added = Flog_group && log_wanted(kind, category) && Flog_group->AddLog(kind, text, category);
    log_notify(kind, text, {}, category);
    return added;
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind kind, std::string_view format, FormatArgs params,
                                      std::string_view category) {
    const bool added = Flog_group && log_wanted(kind, category) && Flog_group->AddLog(kind, format, params, category);
    log_notify(kind, format, params, category);
    return added;
}

bool TInterfacedObjectWithLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text,
                                      std::string_view category) {
    le.reset();
    const bool added = Flog_group && log_wanted(kind, category) && Flog_group->AddLog(le, kind, text, category);
    log_notify(kind, text, {}, category);
    return added;
}

bool TInterfacedObjectWithLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                                      std::string_view category) {
    le.reset();
    const bool added =
        Flog_group && log_wanted(kind, category) && Flog_group->AddLog(le, kind, format, params, category);
    log_notify(kind, format, params, category);
    return added;
}

namespace {

std::string name_of(const ILogCategoryRef& category) {
    return category ? category->name() : std::string();
}

}  // namespace

bool TInterfacedObjectWithLog::AddLog(Tlog_kind kind, std::string_view text, const ILogCategoryRef& category) {
    return AddLog(kind, text, std::string_view(name_of(category)));
}

bool TInterfacedObjectWithLog::AddLog(Tlog_kind kind, std::string_view format, FormatArgs params,
                                      const ILogCategoryRef& category) {
    return AddLog(kind, format, params, std::string_view(name_of(category)));
}

bool TInterfacedObjectWithLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view text,
                                      const ILogCategoryRef& category) {
    return AddLog(le, kind, text, std::string_view(name_of(category)));
}

bool TInterfacedObjectWithLog::AddLog(ILogEventRef& le, Tlog_kind kind, std::string_view format, FormatArgs params,
                                      const ILogCategoryRef& category) {
    return AddLog(le, kind, format, params, std::string_view(name_of(category)));
}

void TInterfacedObjectWithLog::log_notify(Tlog_kind /*kind*/, std::string_view /*text*/, FormatArgs /*params*/,
                                          std::string_view /*category*/) {}

std::string log_report_to_html(std::string_view report) {
    std::string html;
    html.reserve(report.size() + report.size() / 8);
    for (const char c : report) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\n':
                html += "<br>";
                break;
            default:
                html += c;
        }
    }
    return html;
}

std::string TInterfacedObjectWithLog::log_generate_report(bool html) const {
    if (!Flog_group) {
        return {};
    }
    std::string report = Flog_group->print(nullptr, 0, {}, true, true);
    return html ? log_report_to_html(report) : report;
}

}  // namespace zorv
