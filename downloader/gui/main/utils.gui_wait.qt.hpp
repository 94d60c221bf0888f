#pragma once

// The windows' message processor for GUI-reactive waits: it runs Qt's events of the calling thread, and a completion
// wakes it from any thread.

#include <memory>

#include "downloader/gui/logic/utils.gui_wait.hpp"

namespace zorv {

/// A processor over the event loop of the calling thread; null when that thread has none.
[[nodiscard]] std::shared_ptr<IGuiMessagePump> new_qt_message_pump();
/// Makes the Qt processor the default of GUI-reactive waits. Call once QApplication exists.
void install_qt_message_pump();

}  // namespace zorv
