#pragma once

// One QApplication for a test program, made on first use on the calling thread (which must be the test's main
// thread). Without a display variable it uses Qt's offscreen platform, so GUI tests need no X server.

#include <functional>

class QApplication;
class QObject;

namespace zorv::test {

QApplication& qt_application();

/// Runs `call` on a later turn of the event loop, a modal window's own loop included, unless `context` is gone by
/// then: the way a test acts inside a window that is about to run modally.
void later(const QObject& context, std::function<void()> call);

/// Runs Qt's events until `done` answers true or `timeout_ms` passes; answers `done()` at the end.
template <class Done>
bool process_events_until(Done done, int timeout_ms);

bool process_events_for(int timeout_ms);

}  // namespace zorv::test

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace zorv::test {

template <class Done>
bool process_events_until(Done done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace zorv::test
