#include "core/os/os.utils.console.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "core/base/strings.hpp"
#include "core/platform/descriptor.hpp"

namespace zorv {

namespace {

using enum EconsoleColor;

constexpr std::array<std::string_view, 17> mark_names{
    "BLACK", "DARKBLUE", "DARKGREEN", "LIGHTBLUE", "DARKRED", "MAGENTA", "ORANGE", "LIGHTGRAY", "GRAY",
    "BLUE",  "GREEN",    "CYAN",      "RED",       "PINK",    "YELLOW",  "WHITE",  "DEFAULT"};

// The console numbers blue as bit 0 and red as bit 2; ANSI the other way round.
int ansi_index(EconsoleColor color) {
    const int index = static_cast<int>(color);
    const int low = index & 7;
    return ((low & 1) << 2) | (low & 2) | ((low & 4) >> 2);
}

bool bright(EconsoleColor color) {
    return (static_cast<int>(color) & 8) != 0;
}

}  // namespace

std::string ansi_colors(EconsoleColor txt_color, EconsoleColor bg_color) {
    std::string sequence = "\x1b[0";
    if (txt_color != console_color_default) {
        sequence += ";" + std::to_string((bright(txt_color) ? 90 : 30) + ansi_index(txt_color));
    }
    if (bg_color != console_color_default) {
        sequence += ";" + std::to_string((bright(bg_color) ? 100 : 40) + ansi_index(bg_color));
    }
    return sequence + "m";
}

bool color_from_name(std::string_view name, EconsoleColor& color) {
    for (std::size_t index = 0; index < mark_names.size(); ++index) {
        if (mark_names[index] == name) {
            color = static_cast<EconsoleColor>(index);
            return true;
        }
    }
    color = console_color_default;
    return false;
}

bool parse_colored_text(std::string_view text, std::vector<TColoredConsoleText>& pieces) {
    pieces.clear();
    TColoredConsoleText current;
    std::size_t position = 0;
    bool result = true;
    while (true) {
        const std::size_t mark = text.find("${", position);
        if (mark == std::string_view::npos) {
            break;
        }
        if (mark > position) {
            current.txt = text.substr(position, mark - position);
            pieces.push_back(current);
            current.txt.clear();
            position = mark;
        }
        const std::size_t close = text.find('}', mark + 2);
        if (close == std::string_view::npos) {
            result = false;
            break;
        }
        std::string name = ascii_upper(trim(text.substr(mark + 2, close - mark - 2)));
        const bool background = name.ends_with("_BG");
        if (background) {
            name.resize(name.size() - 3);
        }
        EconsoleColor color = console_color_default;
        if (!color_from_name(name, color)) {
            result = false;
            break;
        }
        (background ? current.bg_color : current.txt_color) = color;
        position = close + 1;
    }
    current.txt = text.substr(position);
    pieces.push_back(current);
    if (current.txt_color != console_color_default || current.bg_color != console_color_default) {
        pieces.push_back({});
    }
    return result;
}

void set_console_colors(int handle, EconsoleColor txt_color, EconsoleColor bg_color) {
    if (::isatty(handle) == 1) {
        static_cast<void>(write_all(handle, bytes_of(ansi_colors(txt_color, bg_color))));
    }
}

void reset_console_colors(int handle) {
    set_console_colors(handle, console_color_default, console_color_default);
}

void write_colored_piece(int handle, const TColoredConsoleText& piece) {
    std::string out;
    if (::isatty(handle) == 1) {
        out = ansi_colors(piece.txt_color, piece.bg_color);
    }
    out += piece.txt;
    if (!out.empty()) {
        static_cast<void>(write_all(handle, bytes_of(out)));
    }
}

void console_write_colored(std::string_view text, bool flush) {
    std::vector<TColoredConsoleText> pieces;
    parse_colored_text(text, pieces);
    // What was printed through stdio comes first; the pieces themselves are written unbuffered.
    std::fflush(stdout);
    for (const TColoredConsoleText& piece : pieces) {
        write_colored_piece(STDOUT_FILENO, piece);
    }
    static_cast<void>(flush);
}

}  // namespace zorv
