#pragma once

// The operating system's version for logs and reports, and the desktop's ways to open documents and folders and to
// show a file in its folder.

#include <functional>
#include <string>
#include <string_view>

namespace zorv {

/// The system's own name for itself (os-release's PRETTY_NAME), else the kernel's name.
[[nodiscard]] std::string os_description();
/// "<PRETTY_NAME>, Linux <release>"; computed once. False when it can't be known.
bool get_os_version_text(std::string& text);

/// Opens a document or an address with the desktop's program for it; an existing file's path is made absolute first.
void shell_open_document(std::string_view path);
/// As `shell_open_document`; false for an empty path or a failed launch.
bool shell_open(std::string_view path);
/// Shows the file selected in the file manager, or opens the folder itself (a path ending with "/" names one). Returns
/// once the request is on its way, without waiting for the file manager; its folder opens instead when it refuses.
/// False when nothing could be started.
bool show_in_explorer(std::string_view path);

/// The GUI tells how to read the Shift key; false without it.
void set_shift_state_hook(std::function<bool()> hook);
[[nodiscard]] bool is_shift_pressed();

using TControlFolderUnlockResultCB = std::function<void(bool success, const std::string& message)>;
/// This system has no controlled folder access: the callback hears so on a thread of its own.
void UnlockAccessToControlledFolderAsync(TControlFolderUnlockResultCB completionCB);

/// The "file://" address of an absolute path, every byte but letters, digits, "-._~/" percent-encoded.
[[nodiscard]] std::string file_uri(std::string_view path);

}  // namespace zorv
