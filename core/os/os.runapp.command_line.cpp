#include <algorithm>
#include <string>

#include "core/base/strings.hpp"
#include "core/os/os.runapp.hpp"

namespace zorv {
namespace {

bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of("\t \"*?<>|") != std::string_view::npos;
}

bool is_blank(char character) {
    return character == ' ' || character == '\t';
}

/// Inside a quoted piece a quote is dropped and the character after it kept, so two quotes give one.
std::string unquote(std::string_view piece) {
    std::string result;
    const std::string_view inner = piece.substr(1, piece.size() - 2);
    for (std::size_t at = 0; at < inner.size(); ++at) {
        if (inner[at] == '"') {
            if (++at == inner.size()) {
                break;
            }
        }
        result.push_back(inner[at]);
    }
    return result;
}

}  // namespace

std::string args_to_command_line(std::span<const std::string> args, std::size_t first, std::string_view quote) {
    std::string line;
    for (std::size_t index = first; index < args.size(); ++index) {
        if (index > first) {
            line.push_back(' ');
        }
        const std::string& argument = args[index];
        if (!needs_quotes(argument)) {
            line.append(argument);
            continue;
        }
        line.append(quote);
        for (const char character : argument) {
            if (character == '"') {
                line.push_back('\\');
                line.append(quote);
            } else {
                line.push_back(character);
            }
        }
        line.append(quote);
    }
    return line;
}

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    const auto end_piece = [&] {
        if (piece.size() > 1 && piece.front() == '"' && piece.back() == '"') {
            pieces.push_back(unquote(piece));
        } else if (!piece.empty()) {
            pieces.push_back(piece);
        }
        piece.clear();
    };
    for (const char character : text) {
        if (character == '"') {
            quoted = !quoted;
        } else if (!quoted && is_blank(character)) {
            end_piece();
            continue;
        }
        piece.push_back(character);
    }
    end_piece();
    return pieces;
}

std::string command_line_for_split(std::span<const std::string> args) {
    std::string text;
    for (const std::string& arg : args) {
        if (!text.empty()) {
            text += ' ';
        }
        text += '"';
        text += replace_all(arg, "\"", "\"\"");
        text += '"';
    }
    return text;
}

bool same_args(std::span<const std::string> a, std::span<const std::string> b, bool in_order) {
    if (a.empty() || a.size() != b.size() || a.front() != b.front()) {
        return false;
    }
    if (in_order) {
        return std::ranges::equal(a, b);
    }
    std::vector<std::string> left(a.begin() + 1, a.end());
    std::vector<std::string> right(b.begin() + 1, b.end());
    std::ranges::sort(left);
    std::ranges::sort(right);
    return left == right;
}

}  // namespace zorv
