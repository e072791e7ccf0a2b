// The time limit of a test process, counted in the time the machine gave it rather than on the
// wall clock. A test that hangs is ended after the limit, as CTest's own timeout would; a test
// that is only starved (the machine loaded by other work, the tests run under `nice`) is not,
// since each second in which its work waited for a core counts only for what it was given.
//
// Its work is the process, every process started under it, and the processes of servers it
// started that left its tree (countAsOwnWork). Each second what other work held their threads
// back is taken off that second (RunQueueWait): the work's own threads crowding the CPUs are not
// held back, so a hang that spins many threads is ended as one that spins one.
#pragma once

#include <QString>
#include <QtGlobal>

namespace cutova::test {

// Starts watching (the test main does): once the work has had `seconds` of the machine's time,
// the process says so on stderr and ends with a failure.
void startMachineTimeLimit(double seconds);

// Counts `pid` and the processes under it as this process's work (a server that detached itself).
// When the limit ends the process, such a server is ended too (asked to stop at once, then
// killed), and `folder`, where it keeps its files, removed: a test stopped by its limit leaves no
// server running behind it.
void countAsOwnWork(qint64 pid, const QString& folder = {});
// The server stopped by itself: it is no longer this process's work (and its pid may be reused).
void stopCountingAsOwnWork(qint64 pid);

} // namespace cutova::test
