// The reader of text logs: rebuilds a tree from what the text log dispatcher wrote.

#include "core/log/log_objects.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log_objects.binary_file.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/path/iostream.classes.file_stream.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/text/utils.text.hpp"

namespace zorv {

namespace {

constexpr double one_millisecond = 1.0 / milliseconds_per_day;

struct THeaderPlaceholder {
    Log_info_item item = nb_info_items;
    std::string name;
    int pos_in_template = 0;
    int pos_in_header = 0;
};

std::string decode_text(ByteView bytes) {
    if (bytes.size() >= 2 && bytes[0] == std::byte{0xFF} && bytes[1] == std::byte{0xFE}) {
        return utf16_bytes_to_utf8(bytes.subspan(2));
    }
    return to_valid_utf8(skip_byte_order_mark(text_of(bytes)));
}

std::string unquote_single(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return replace_all(value.substr(1, value.size() - 2), "''", "'");
    }
    return std::string(value);
}

std::vector<std::string> template_tokens(std::string_view format) {
    std::vector<std::string> tokens;
    std::string current;
    bool in_braces = false;
    for (const char c : format) {
        if (c == '{') {
            in_braces = true;
        } else if (c == '}') {
            in_braces = false;
        } else if (!in_braces && (c == ' ' || c == '\'')) {
            if (!current.empty()) {
                tokens.push_back(std::move(current));
            }
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

std::vector<THeaderPlaceholder> header_placeholders(std::string_view format) {
    std::vector<THeaderPlaceholder> result;
    int search_from = 0;
    int lengths = 0;
    int widths = 0;
    for (const std::string& token : template_tokens(format)) {
        THeaderPlaceholder placeholder;
        placeholder.item = find_log_info_item(token);
        placeholder.name = token;
        const std::size_t found = format.find(token, static_cast<std::size_t>(search_from));
        placeholder.pos_in_template = found == std::string_view::npos ? -1 : static_cast<int>(found);
        placeholder.pos_in_header = placeholder.pos_in_template - lengths + widths;
        search_from = placeholder.pos_in_template + 1;
        lengths += static_cast<int>(token.size());
        widths += log_item_fmt[static_cast<std::size_t>(placeholder.item)].width;
        result.push_back(std::move(placeholder));
    }
    return result;
}

Tlog_kind kind_from_field(std::string_view field) {
    field = trim(field);
    for (std::size_t kind = 0; kind <= static_cast<std::size_t>(LK_UNDEFINED); ++kind) {
        if (starts_with_nocase(log_kind_to_text(static_cast<Tlog_kind>(kind)), field)) {
            return static_cast<Tlog_kind>(kind);
        }
    }
    return LK_DECORATION;
}

// The date and time that the file name's stamp "yyyyymmdd.hhnnss.zzz" gives, over `base`.
TDateTime base_time_from_name(std::string_view file_name, TDateTime base) {
    const std::size_t slash = file_name.rfind('/');
    const auto parts = split(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1), ".");
    if (parts.size() < 4) {
        return base;
    }
    std::size_t i = parts.size() - 1;
    if (equals_nocase(parts[i], "log")) {
        --i;
    }
    DateTimeParts p = decode_date_time(base);
    if (i >= 2 && parts[i - 2].size() == 8) {
        const auto y = parse_integer<int>(parts[i - 2].substr(0, 4));
        const auto m = parse_integer<int>(parts[i - 2].substr(4, 2));
        const auto d = parse_integer<int>(parts[i - 2].substr(6, 2));
        if (y && m && d) {
            p.year = *y;
            p.month = *m;
            p.day = *d;
        }
    }
    if (i >= 1 && parts[i - 1].size() == 6) {
        const auto h = parse_integer<int>(parts[i - 1].substr(0, 2));
        const auto n = parse_integer<int>(parts[i - 1].substr(2, 2));
        const auto s = parse_integer<int>(parts[i - 1].substr(4, 2));
        if (h && n && s) {
            p.hour = *h;
            p.minute = *n;
            p.second = *s;
            p.millisecond = parse_integer<int>(parts[i]).value_or(0);
        }
    }
    return encode_date_time(p).value_or(base);
}

bool is_blank(std::string_view line) {
    return trim(line).empty();
}

}  // namespace

TDateTime parse_duration_text(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, double>, 5> units = {{
        {"day", 1.0},
        {"hour", 1.0 / 24},
        {"minute", 1.0 / 1440},
        {"second", 1.0 / 86400},
        {"millisecond", 1.0 / 86'400'000},
    }};
    TDateTime result = 0;
    std::size_t position = 0;
    for (;;) {
        while (position < text.size() && !is_ascii_digit(text[position])) {
            ++position;
        }
        if (position >= text.size()) {
            return result;
        }
        std::int64_t n = 0;
        while (position < text.size() && is_ascii_digit(text[position])) {
            const int digit = text[position++] - '0';
            // A number too large for any duration ends the reading with what came before it.
            if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                return result;
            }
            n = n * 10 + digit;
        }
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
            ++position;
        }
        if (position >= text.size()) {
            return result;
        }
        const std::string_view word = text.substr(position);
        const auto unit =
            std::find_if(units.begin(), units.end(), [&](const auto& u) { return starts_with_nocase(word, u.first); });
        // "millisecond" begins with none of the earlier words, so the order of the table decides nothing.
        if (unit == units.end()) {
            return result;
        }
        result += static_cast<double>(n) * unit->second;
        if (unit->first == "millisecond") {
            return result;
        }
        const std::size_t space = text.find(' ', position);
        if (space == std::string_view::npos) {
            return result;
        }
        position = space;
    }
}

bool TLogGroup::LoadFromFile(std::string_view file_name) {
    // Read through the stream's small buffer: a large log never sits in memory twice.
    const std::unique_ptr<TZorvFileStream> stream = open_file_read_stream(file_name, 2, true);
    if (!stream) {
        return false;
    }
    const std::optional<FileTimes> times = get_file_times(file_name);
    const auto take_file_times = [this, &times] {
        if (!times) {
            return;
        }
        {
            const std::scoped_lock lock(FMrew);
            Fwhen = times->creation != 0 ? times->creation : times->last_write;
        }
        set_last_when(times->change != 0 ? times->change : times->last_write);
    };
    // The text reader dates its records from the group's time.
    take_file_times();
    if (!LoadFromData(*stream, file_name)) {
        return false;
    }
    // A binary log brings the times of the root that was saved: the loaded log still shows the file's own.
    take_file_times();
    return true;
}

bool TLogGroup::LoadFromData(TStream& stream, std::string_view name) {
    // The first 16 bytes alone tell a binary log from a text log.
    ILogRootRef root;
    if (load_binary_log(stream, root)) {
        auto& loaded = dynamic_cast<TLogRoot&>(*root);
        loaded.set_text(name);
        // The group keeps its own id: the name is its text.
        take_loaded(loaded);
        return true;
    }
    return LoadFromText(stream, name);
}

bool TLogGroup::LoadFromText(TStream& stream, std::string_view name) {
    Nmgroup_id = name;
    TBytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, stream.remaining())));
    bytes.resize(stream.Read(bytes));
    const std::string content = decode_text(bytes);
    const std::vector<std::string_view> lines = split_lines(content);

    std::map<std::string, std::string, std::less<>> header;
    for (const std::string_view line : lines) {
        if (line.starts_with(':')) {
            const std::size_t equal = line.find('=');
            if (equal != std::string_view::npos) {
                header.emplace(std::string(line.substr(1, equal - 1)), std::string(line.substr(equal + 1)));
            }
        }
    }
    const auto value = [&header](std::string_view key) {
        const auto it = header.find(key);
        return it == header.end() ? std::string() : it->second;
    };
    std::string log_name = unquote_single(value("std_log"));
    if (log_name.empty()) {
        log_name = unquote_single(value("crash_log"));
    }
    if (log_name.empty()) {
        return LegacyLoadFromText(stream);
    }
    const bool newest_first = value("most_recent") == "first";
    const std::string event_header = unquote_single(value("event_header"));
    TLogFormatSettings settings = log_default_format_settings();
    for (const auto& [key, field] : {std::pair{"LongDateFormat", &settings.LongDateFormat},
                                     std::pair{"ShortDateFormat", &settings.ShortDateFormat},
                                     std::pair{"LongTimeFormat", &settings.LongTimeFormat},
                                     std::pair{"ShortTimeFormat", &settings.ShortTimeFormat}}) {
        if (const std::string text = replace_all(value(key), "\"", ""); !text.empty()) {
            *field = text;
        }
    }
    const int group_indent = std::clamp(parse_integer<int>(trim(value("group_indent"))).value_or(4), 0, 16);
    TDateTime base = base_time_from_name(log_name, when());

    const std::vector<THeaderPlaceholder> placeholders = header_placeholders(event_header);
    std::size_t header_end = 0;
    for (const THeaderPlaceholder& p : placeholders) {
        const int width = log_item_fmt[static_cast<std::size_t>(p.item)].width;
        if (p.pos_in_header >= 0 && width > 0) {
            header_end = std::max(header_end, static_cast<std::size_t>(p.pos_in_header + width));
        }
    }

    // Records: a first line that does not begin with a space, and the space-led lines under it.
    std::vector<std::vector<std::string_view>> records;
    for (const std::string_view line : lines) {
        if (line.starts_with(':') || is_blank(line)) {
            continue;
        }
        if (line.starts_with(' ') && !records.empty()) {
            records.back().push_back(line);
        } else {
            records.push_back({line});
        }
    }
    if (newest_first) {
        std::reverse(records.begin(), records.end());
    }

    const std::shared_ptr<TLogGroup> loading = std::dynamic_pointer_cast<TLogGroup>(self());
    std::shared_ptr<TLogGroup> current = loading;
    // The current group's level below the loading group, counted here: asking a group for its depth walks its parents.
    std::int32_t nesting = 0;
    int limit = 0;
    for (const auto& record : records) {
        const std::string_view first = record.front();
        base += one_millisecond;
        Tlog_kind kind = LK_DEBUG;
        for (const THeaderPlaceholder& p : placeholders) {
            const int width = log_item_fmt[static_cast<std::size_t>(p.item)].width;
            if (p.pos_in_header < 0 || width == 0) {
                continue;
            }
            const auto at = static_cast<std::size_t>(p.pos_in_header);
            const std::string_view field = at < first.size() ? first.substr(at, static_cast<std::size_t>(width)) : "";
            if (p.item == lii_type) {
                kind = kind_from_field(field);
            } else if (p.item == lii_time) {
                if (const auto time = parse_date_time(settings.LongTimeFormat, trim(field))) {
                    const double day = std::floor(base);
                    double next = day + (*time - std::floor(*time));
                    // A clock that falls back by more than half a day has passed midnight.
                    if (next < base - 0.5) {
                        next += 1;
                    }
                    base = next;
                } else {
                    base += one_millisecond;
                }
            }
        }
        std::string_view text = header_end < first.size() ? first.substr(header_end) : std::string_view{};
        std::size_t indentation = 0;
        while (indentation < text.size() && text[indentation] == ' ') {
            ++indentation;
        }
        text.remove_prefix(indentation);

        if (!text.empty()) {
            while (static_cast<int>(indentation) < limit && current != loading) {
                current->commit();
                auto up = std::dynamic_pointer_cast<TLogGroup>(current->parent());
                current = up ? up : loading;
                limit -= group_indent;
                --nesting;
            }
        }
        std::shared_ptr<TLogEvent> event;
        if (kind == LK_GROUP) {
            auto group = std::make_shared<TLogGroup>(TLogGroup::Defered{}, base);
            group->set_loaded();
            current->append_loaded(group);
            event = group;
            // As deep as a binary log may nest; a deeper group stays where it is, and what follows goes beside it.
            if (nesting + 1 < binlog_max_depth) {
                current = group;
                ++nesting;
                limit = (nesting + 1) * group_indent;
            }
        } else {
            event = std::make_shared<TLogEvent>(TLogEvent::Defered{}, kind, base);
            event->set_loaded();
            current->append_loaded(event);
        }
        if (!text.empty()) {
            if (text.starts_with("[ ]") || text.starts_with("[x]")) {
                event->AddLogText(trim(text.substr(3)), text[1] == 'x');
            } else {
                event->AddLogText(text);
            }
        }
        for (std::size_t i = 1; i < record.size(); ++i) {
            const std::string_view line = trim(record[i]);
            if (line.starts_with("^^^Repeated") && line.size() > 12) {
                const std::string_view rest = line.substr(12);
                std::size_t digits = 0;
                while (digits < rest.size() && !is_ascii_digit(rest[digits])) {
                    ++digits;
                }
                if (digits < rest.size()) {
                    std::size_t end = digits;
                    while (end < rest.size() && is_ascii_digit(rest[end])) {
                        ++end;
                    }
                    const auto count = parse_integer<std::uint32_t>(rest.substr(digits, end - digits)).value_or(0);
                    event->set_repeat(count, parse_duration_text(rest.substr(end)));
                    continue;
                }
            }
            event->AddLogText(line);
        }
        if (event != current) {
            event->commit();
        }
    }
    for (; current != loading;) {
        current->commit();
        auto up = std::dynamic_pointer_cast<TLogGroup>(current->parent());
        current = up ? up : loading;
    }
    notify_gui();
    return true;
}

}  // namespace zorv
