// Runs the event loop until a condition holds. The deadline only keeps a broken test from hanging
// the suite: no test depends on how long anything takes, so callers assert on the result. It is
// counted in the time the machine gave this process (MachineDeadline), so a loaded machine or
// `nice` makes the wait longer, never a failure.
#pragma once

#include "support/RunQueueWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

namespace cutova::testing {

inline bool waitFor(const std::function<bool()>& done, int deadlineMs = 120000) {
    const cutova::test::MachineDeadline deadline(deadlineMs / 1000.0);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace cutova::testing
