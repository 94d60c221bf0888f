#pragma once

// The main-thread executor of the windows: calls posted from any thread run on Qt's event loop in the order they
// were posted.

#include <chrono>
#include <functional>
#include <memory>

#include "downloader/gui/logic/gui.main_thread.hpp"

class QObject;

namespace zorv {

/// Makes an executor bound to the thread that runs QApplication and installs it, with `QCoreApplication::exit` as
/// the way out of the event loop, and the active modal dialog (else the active window) as the form that the action
/// "formclose" answers. Call right after QApplication
/// exists; calls posted after the application is gone are dropped.
std::shared_ptr<IMainThreadExecutor> install_qt_main_thread();

/// Makes the queue through which `post_to` hands calls to the application's thread; `install_qt_main_thread` calls
/// it. Call on that thread, once the application exists.
void install_main_thread_mailbox();

/// Runs `call` on a later turn of the event loop of `context`'s thread, unless `context` is destroyed first. Safe from
/// any thread.
void post_to(QObject& context, std::function<void()> call);
/// The same once `delay` has passed; only from `context`'s own thread.
void post_to(QObject& context, std::chrono::milliseconds delay, std::function<void()> call);

}  // namespace zorv
