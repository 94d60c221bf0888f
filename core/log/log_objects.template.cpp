// Event header templates: the placeholders' values, their expansion, and the text report of events and groups.

#include "core/log/log_objects.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <optional>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.event.hpp"
#include "core/text/utils.text.hpp"
#include "core/text/utils.text.replace.hpp"

namespace zorv {

namespace {

struct ChronoParts {
    std::int64_t hours, minutes, seconds, milliseconds;
};

ChronoParts chrono_parts(std::int64_t ticks) {
    return {ticks / (3600 * hr_frequency), ticks / (60 * hr_frequency) % 60, ticks / hr_frequency % 60,
            ticks * 1000 / hr_frequency % 1000};
}

std::string file_name_part(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string percent_text(double value) {
    // Four significant digits, shown with two decimals and grouped thousands.
    if (value != 0 && std::isfinite(value)) {
        const double scale = std::pow(10.0, 3 - std::floor(std::log10(std::abs(value))));
        value = std::round(value * scale) / scale;
    }
    return vformat_text("%.2n", make_format_args(value));
}

}  // namespace

std::string duration_to_text(TDateTime duration) {
    // Whole milliseconds decide which pieces show, so that a minute made of seconds is a minute.
    const std::int64_t total = std::llround(duration * milliseconds_per_day);
    const std::int64_t milliseconds = total % 1000;
    const std::int64_t seconds = total / 1000 % 60;
    const std::int64_t minutes = total / 60'000 % 60;
    const std::int64_t hours = total / 3'600'000 % 24;
    const std::int64_t days = total / 86'400'000;
    std::vector<std::string> pieces;
    if (days > 0) {
        pieces.push_back(format_text("%d day(s)", days));
    }
    if (hours != 0 && total >= 3'600'000) {
        pieces.push_back(format_text("%d hour(s)", hours));
    }
    if (minutes != 0 && total >= 60'000) {
        pieces.push_back(format_text("%d minute(s)", minutes));
    }
    if (seconds != 0 && total >= 1000) {
        pieces.push_back(format_text("%d second(s)", seconds));
    }
    if (milliseconds != 0) {
        pieces.push_back(format_text("%d millisecond(s)", milliseconds));
    }
    return pieces.empty() ? "0 second" : join(pieces, " ");
}

std::string TLogEvent::preprocess(std::string_view fmt, bool use_width, std::string_view line_separator) const {
    if (fmt.empty()) {
        return {};
    }
    // The root and the parent are asked before the event's lock is taken, never while it is held.
    ILogRootRef root;
    have_root(root);
    const TLogFormatSettings settings = root ? root->format_settings() : log_default_format_settings();
    const int group_indent = root ? root->group_indent() : log_default_group_indent;
    const ILogGroupRef group = parent();

    const auto value_of = [&](Log_info_item item) -> std::string {
        switch (item) {
            case lii_index:
                return std::to_string(group ? group->event_index(self()) : -1);
            case lii_depth:
                return std::to_string(depth());
            case lii_indent:
                return std::string(static_cast<std::size_t>(depth() * group_indent), ' ');
            case lii_group: {
                const auto parent_group = std::dynamic_pointer_cast<ILogGroup>(group);
                return parent_group ? parent_group->group_id() : std::string();
            }
            case lii_category:
                return category();
            case lii_id:
                return std::to_string(uid());
            case lii_thread_id:
                return std::to_string(thread_id());
            case lii_type:
                return std::string(log_type_as_text());
            case lii_ticks:
                return std::to_string(ticks());
            case lii_ticks_relative:
                return std::to_string(ticks_relative());
            case lii_date:
                return format_date_time(settings.LongDateFormat, when());
            case lii_date_short:
                return format_date_time(settings.ShortDateFormat, when());
            case lii_time:
                return format_date_time(settings.LongTimeFormat, when());
            case lii_time_short:
                return format_date_time(settings.ShortTimeFormat, when());
            case lii_time_relative:
                return duration_to_text(when_relative());
            case lii_last_date:
                return format_date_time(settings.LongDateFormat, last_when());
            case lii_last_date_short:
                return format_date_time(settings.ShortDateFormat, last_when());
            case lii_last_time:
                return format_date_time(settings.LongTimeFormat, last_when());
            case lii_last_time_short:
                return format_date_time(settings.ShortTimeFormat, last_when());
            case lii_last_time_relative:
                return duration_to_text(last_when_relative());
            case lii_duration:
                return duration_to_text(last_when() - when());
            case lii_repeat_count:
                return std::to_string(repeat_count());
            case lii_add_count:
                return std::to_string(add_count());
            case lii_text:
                return gettextWithIndent(0, line_separator, {}, {}, {});
            case lii_indent_text:
                return gettextWithIndent(2, line_separator, {}, {}, {});
            case lii_pid:
                return std::to_string(log_process_id());
            case lii_module:
                return file_name_part(log_module_path());
            case lii_context: {
                const ILogContextRef own = context();
                return own ? own->prefix() : std::string();
            }
            case lii_child_count:
                return std::to_string(child_count());
            case lii_chrono_microseconds:
                return std::to_string(std::llround(static_cast<double>(chrono_elapsed_ticks()) * 1e6 / hr_frequency));
            case lii_chrono_milliseconds:
                return std::to_string(chrono_elapsed_ticks() * 1000 / hr_frequency);
            case lii_chrono_seconds:
                return std::to_string(chrono_elapsed_ticks() / hr_frequency);
            case lii_chrono_time: {
                const ChronoParts p = chrono_parts(chrono_elapsed_ticks());
                return p.hours > 0 ? format_text("%d:%.2d:%.2d.%.3d", p.hours, p.minutes, p.seconds, p.milliseconds)
                                   : format_text("%d:%.2d.%.3d", p.minutes, p.seconds, p.milliseconds);
            }
            case lii_chrono_time_short: {
                const ChronoParts p = chrono_parts(chrono_elapsed_ticks());
                return p.hours > 0 ? format_text("%d:%.2d:%.2d", p.hours, p.minutes, p.seconds)
                                   : format_text("%d:%.2d", p.minutes, p.seconds);
            }
            case lii_chrono_percent:
                return percent_text(chrono_percent());
            case lii_text_translated:
                return gettranslatedtextWithIndent(0, line_separator, {}, {}, {});
            case lii_indent_text_translated:
                return gettranslatedtextWithIndent(2, line_separator, {}, {}, {});
            case nb_info_items:
                break;
        }
        return {};
    };

    // One pass, case-sensitive: each placeholder's value is made once, for all its occurrences; brace words that are
    // no placeholder stay as they are.
    // Never destroyed (views are trivially destructible): the log's end at the program's exit still prints.
    static const std::array<std::string_view, static_cast<std::size_t>(nb_info_items)> placeholders = [] {
        std::array<std::string_view, static_cast<std::size_t>(nb_info_items)> names{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            names[i] = log_item_fmt[i].name;
        }
        return names;
    }();
    return str_replace_multi(
        fmt, placeholders,
        [&](TStrReplaceRecW& found) {
            const auto item = static_cast<std::size_t>(found.index);
            std::string value = value_of(static_cast<Log_info_item>(item));
            const auto width = static_cast<std::size_t>(log_item_fmt[item].width);
            if (use_width && width > 0) {
                value = pad_text(value, width, EPadMode::pad_right, " ");
            }
            found.replacement = std::move(value);
            found.forall = true;
        },
        false, ReplacePass::single);
}

namespace {

constexpr std::string_view report_top = "\u2502";
constexpr std::string_view report_center = "\u251C";
constexpr std::string_view report_bottom = "\u2502";

}  // namespace

std::string TLogEvent::print(const std::shared_ptr<IDuplicateDictionary<ILogEventRef>>& dupe_check, int group_indent,
                             std::string_view header, bool localised, bool children) const {
    const ILogEventRef me = self();
    if (dupe_check && !dupe_check->add(me)) {
        return {};
    }
    const std::string head = preprocess(header, true, "\r\n");
    const std::string spaces(static_cast<std::size_t>(std::max(0, depth() * group_indent)), ' ');
    const std::int32_t n = text_list_count();
    std::string result;
    if (n == 0) {
        result = head + "\n";
    } else if (n == 1) {
        result = head + spaces +
                 (localised ? gettranslatedtextWithIndent(0, "\n", report_top, report_center, report_bottom)
                            : gettextWithIndent(0, "\n", report_top, report_center, report_bottom)) +
                 "\n";
    } else {
        const auto lines =
            localised ? gettranslatedtextArrayWithIndent(group_indent / 2, report_top, report_center, report_bottom)
                      : gettextArrayWithIndent(group_indent / 2, report_top, report_center, report_bottom);
        result = head + spaces + lines.front() + "\n";
        // Columns are characters: a header with accented or other wide-coded letters lines up too.
        const std::string continuation = spaces + std::string(count_code_points(head), ' ');
        for (std::size_t i = 1; i < lines.size(); ++i) {
            result += continuation + lines[i] + "\n";
        }
    }
    if (children && child_count() > 0) {
        if (const auto group = std::dynamic_pointer_cast<ILogGroup>(me)) {
            for (const ILogEventRef& child : group->child_list()) {
                result += child->print(dupe_check, group_indent, header, localised, true);
            }
        }
    }
    return result;
}

std::string TLogEvent::print_category(std::string_view category_name, int group_indent, std::string_view header,
                                      bool localised, bool children) const {
    std::string result;
    if (category() == category_name) {
        const std::string head = preprocess(header, true, "\r\n");
        const std::string spaces(static_cast<std::size_t>(std::max(0, depth() * group_indent)), ' ');
        const auto indent = static_cast<int>(count_code_points(head) + spaces.size());
        const std::int32_t n = text_list_count();
        if (n == 0) {
            result = head + "\n";
        } else {
            result =
                head + spaces +
                (localised
                     ? gettranslatedtextWithIndent(n == 1 ? 0 : indent, "\n", report_top, report_center, report_bottom)
                     : gettextWithIndent(n == 1 ? 0 : indent, "\n", report_top, report_center, report_bottom)) +
                "\n";
        }
    }
    if (children) {
        if (const auto group = std::dynamic_pointer_cast<ILogGroup>(self())) {
            for (const ILogEventRef& child : group->child_list()) {
                result += child->print_category(category_name, group_indent, header, localised, true);
            }
        }
    }
    return result;
}

}  // namespace zorv
