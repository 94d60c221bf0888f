// The texts of the help and usage output.

#include "downloader/settings/args_parser.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/strings.hpp"
#include "core/base/unicode.hpp"

namespace zorv {

namespace {

constexpr std::array<std::pair<EArgumentValueType, std::string_view>, 9> type_metavars{{
    {avt_string, "<string>"},
    {avt_url, "<url>"},
    {avt_int, "<int>"},
    {avt_float, "<float>"},
    {avt_bool, "<bool>"},
    {avt_rofile, "<ro file>"},
    {avt_rwfile, "<rw file>"},
    {avt_rofolder, "<ro folder>"},
    {avt_rwfolder, "<rw folder>"},
}};

constexpr std::string_view from_file_note =
    "  Arguments read from a file must be one per line by default\r\n"
    "  and are treated as if they were in the same place as\r\n"
    "  the original file referencing argument on the command line.";

[[nodiscard]] std::string pad_to(std::string_view text, std::size_t width) {
    std::string padded(text);
    const std::size_t length = count_code_points(text);
    if (length < width) {
        padded.append(width - length, ' ');
    }
    return padded;
}

/// A section of the help: one line per argument, its column as wide as the widest entry (at least 8) plus 2.
void add_section(std::vector<std::string>& lines, std::string_view title, std::int32_t indent,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
    if (rows.empty()) {
        return;
    }
    std::size_t width = 8;
    for (const auto& [column, help] : rows) {
        width = std::max(width, count_code_points(column));
    }
    width += 2;
    lines.emplace_back();
    lines.emplace_back(title);
    for (const auto& [column, help] : rows) {
        lines.push_back(std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') + pad_to(column, width) + help);
    }
}

}  // namespace

std::string TArgDescriptorRec::FormatMetavar(bool /*include_type*/, bool /*include_repeat*/, bool short_choice) const {
    if (!metavar.empty()) {
        return metavar;
    }
    std::string base;
    std::string repeat;
    if (!choices.empty()) {
        base = FormatChoices(short_choice);
        repeat = "{.}";
    } else {
        repeat = ascii_upper(name.empty() ? OptShortest(true) : name);
        base = repeat;
        for (const auto& [type, text] : type_metavars) {
            if (type == value_type) {
                base = text;
            }
        }
    }
    if (nargs == 0) {
        return {};
    }
    if (nargs == 1) {
        return base;
    }
    if (nargs >= 2 && nargs <= 5) {
        for (std::int32_t i = 1; i < nargs; ++i) {
            base += ' ' + repeat;
        }
        return base;
    }
    if (nargs >= 6) {
        return format_text("%s (x %d)", base, nargs);
    }
    switch (nargs) {
        case nargs_optional:
            return "[" + base + "]";
        case nargs_any:
            return "[" + base + " ...]";
        default:
            return base + " [...]";
    }
}

std::string TArgDescriptorRec::FormatChoices(bool one_named) const {
    std::vector<std::string> items;
    for (const std::string& entry : choices) {
        const std::vector<std::string_view> tokens = split(entry, " ;", EmptyPieces::drop);
        if (tokens.size() <= 1) {
            items.push_back(entry);
        } else if (one_named) {
            const auto word =
                std::find_if(tokens.begin(), tokens.end(), [](std::string_view t) { return !parse_double(t); });
            items.emplace_back(word != tokens.end() ? *word : tokens.front());
        } else {
            items.push_back(join(tokens, "|"));
        }
    }
    return "{" + join(items, ",") + "}";
}

std::string TArgDescriptorRec::FormatOptions() const {
    std::string text = join(options, ", ");
    if (const std::string values = FormatMetavar(false, true, true); !values.empty()) {
        text += ' ' + values;
    }
    return text;
}

std::string TArgDescriptorRec::FormatShortestOption() const {
    std::string text = OptShortest(false);
    if (const std::string values = FormatMetavar(false, true, true); !values.empty()) {
        text += text.empty() ? values : ' ' + values;
    }
    return is_required ? text : "[" + text + "]";
}

std::string TArgumentParser::FormatUsage() const {
    std::vector<std::string> parts;
    for (const IArgumentManagerRef& arg : FArgs) {
        std::string part = arg->is_positional() ? arg->FormatMetavar(false, true, true)
                           : arg->has_options() ? arg->FormatShortestOption()
                                                : std::string();
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    return format_text("%s %s", Fprog, join(parts, " "));
}

std::string TArgumentParser::FormatHelp(std::int32_t indent) const {
    std::vector<std::string> lines{format_text("usage: %s", FormatUsage())};
    if (!Ffromfile_prefix_chars.empty()) {
        lines.emplace_back();
        lines.push_back("from file prefix(es): " + Ffromfile_prefix_chars);
        lines.emplace_back(from_file_note);
    }
    std::vector<std::pair<std::string, std::string>> positionals;
    std::vector<std::pair<std::string, std::string>> options;
    for (const IArgumentManagerRef& arg : FArgs) {
        if (arg->is_positional()) {
            positionals.emplace_back(arg->FormatMetavar(false, true, true), arg->help());
        } else if (arg->has_options()) {
            options.emplace_back(arg->FormatOptions(), arg->help());
        }
    }
    add_section(lines, "positional arguments:", indent, positionals);
    add_section(lines, "options:", indent, options);
    return join(lines, "\n");
}

}  // namespace zorv
