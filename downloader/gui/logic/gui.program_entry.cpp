#include "downloader/gui/logic/gui.program_entry.hpp"

#include <array>
#include <cstdlib>

namespace zorv {

bool asks_for_help_or_version(std::span<const std::string> parameters) noexcept {
    static constexpr std::array<std::string_view, 4> options{"-h", "--help", "-v", "--version"};
    for (const std::string& parameter : parameters) {
        if (parameter == "--") {
            return false;
        }
        for (const std::string_view option : options) {
            if (parameter == option) {
                return true;
            }
        }
    }
    return false;
}

bool has_display_variable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace zorv
