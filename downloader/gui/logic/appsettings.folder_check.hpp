#pragma once

// The verdict of a folder setting ("working_folder", "target_folder") as its row shows it: a description in HTML, the
// accept state that colours the row's frame, and whether the access button shows. The folder is expanded as the
// folder picker and the start-up check expand it, known folders included. Outside text (the path) is escaped.

#include <string>
#include <string_view>

#include "downloader/settings/appsettings.core.hpp"

namespace zorv {

struct TFolderCheck {
    std::string description;  ///< translated HTML
    EAppSettingAcceptState accept = EAppSettingAcceptState::acceptstate_ok;
    bool show_access = false;

    friend bool operator==(const TFolderCheck&, const TFolderCheck&) = default;
};

/// Writes a test file into an existing folder, so it may take a while: call it off the main thread.
[[nodiscard]] TFolderCheck check_writable_folder(std::string_view text);

}  // namespace zorv
