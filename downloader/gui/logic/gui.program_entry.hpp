#pragma once

// What the program's entry decides before any window exists.

#include <span>
#include <string>
#include <string_view>

namespace zorv {

/// Whether the parameters (without the program's name) ask for the help or the version text, which the program prints
/// and ends without a display and without asking a running instance. Options after "--" are values.
[[nodiscard]] bool asks_for_help_or_version(std::span<const std::string> parameters) noexcept;

/// What a start that the running instance turned away prints on its standard error: that the program already runs,
/// and each address of `parameters` (without the program's name) that was therefore not added, with what to do.
[[nodiscard]] std::string already_running_text(std::span<const std::string> parameters);

/// Whether the toolkit has a display to open: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty.
[[nodiscard]] bool has_display_variable();

/// Gives the process runner the program's main thread and log: a termination notice that asks for the main thread
/// runs there through the installed executor while the runner's thread waits (on the main thread itself, or once
/// the executor is gone, it runs where it arises); what a runner's callback raises goes to the program's log, or to
/// standard error without one.
void install_gui_runapp_services();
/// The main loop has ended: the runner's calls that wait for the main thread, and all later ones, run on their own
/// threads, so that none waits for a loop that is over.
void release_runapp_main_thread();

}  // namespace zorv
