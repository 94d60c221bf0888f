#pragma once

// Texts with colour marks for the console: "${RED}" sets the foreground, "${RED_BG}" the background, in any letter
// case. Colours reach a terminal as ANSI sequences; anything else gets the bare text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"

namespace zorv {

// Each member's ordinal is the console colour index that it selects.
ZORV_ENUM(EconsoleColor, std::uint8_t, "os.utils", console_color_black, console_color_dark_blue,
          console_color_dark_green, console_color_light_blue, console_color_dark_red, console_color_magenta,
          console_color_orange, console_color_light_gray, console_color_gray, console_color_blue, console_color_green,
          console_color_cyan, console_color_red, console_color_pink, console_color_yellow, console_color_white,
          console_color_default);

struct TColoredConsoleText {
    EconsoleColor txt_color = EconsoleColor::console_color_default;
    EconsoleColor bg_color = EconsoleColor::console_color_default;
    std::string txt;

    friend bool operator==(const TColoredConsoleText&, const TColoredConsoleText&) = default;
};

/// Writes to standard output.
void console_write_colored(std::string_view text, bool flush);
/// False when a mark names no colour or lacks its "}"; that mark and the rest are then plain text. A text that ends in
/// colour gets a last empty piece in the default colours.
bool parse_colored_text(std::string_view text, std::vector<TColoredConsoleText>& pieces);
void write_colored_piece(int handle, const TColoredConsoleText& piece);
/// The exact mark name ("DARKBLUE"); `console_color_default` and false for any other text.
bool color_from_name(std::string_view name, EconsoleColor& color);
void set_console_colors(int handle, EconsoleColor txt_color, EconsoleColor bg_color);
void reset_console_colors(int handle);

/// The ANSI sequence that selects the colours; default colours are a reset.
[[nodiscard]] std::string ansi_colors(EconsoleColor txt_color, EconsoleColor bg_color);

}  // namespace zorv
