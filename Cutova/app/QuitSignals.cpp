#include "app/QuitSignals.h"

#include "foundation/Log.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cutova {

namespace {

constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGHUP, SIGINT};

// The socket pair's ends: the handler writes to [0], the notifier reads [1]. Plain ints, since a
// handler may touch nothing else.
int signalSockets[2] = {-1, -1};
struct sigaction previousActions[kQuitSignals.size()];
// When the first quit signal came, in nanoseconds of the monotonic clock; 0 while none has. A
// lock-free atomic, which a handler may use.
std::atomic<int64_t> firstSignalTime{0};
static_assert(std::atomic<int64_t>::is_always_lock_free);

const Logger& signalLog() {
    static const Logger log(QStringLiteral("AppDelegate"));
    return log;
}

extern "C" void writeSignalNumber(int signal) {
    const int savedErrno = errno;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowNs = std::max<int64_t>(1, int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    int64_t first = 0;
    if (firstSignalTime.compare_exchange_strong(first, nowNs)) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // Non-blocking: with the buffer full a quit is already on its way.
        [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &number, 1);
    } else if (nowNs - first >= int64_t(QuitSignals::kQuitGraceSeconds) * 1000000000) {
        // The quit has had its time: this signal ends the process as it would have without us.
        // It is blocked while its handler runs, so it is delivered, with the default action, on
        // the way out of here.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
    if (signalSockets[0] != -1) {
        signalLog().error("Quit signals are handled already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
        signalLog().error("Cannot handle quit signals: %s", QString::fromLocal8Bit(std::strerror(errno)));
        signalSockets[0] = signalSockets[1] = -1;
        return;
    }
    firstSignalTime = 0; // a new watch: no quit has begun
    notifier_ = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignals(); });
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // Restarted system calls; the handler stays for the signals that follow the first.
        action.sa_flags = SA_RESTART;
        ::sigaction(kQuitSignals[i], &action, &previousActions[i]);
    }
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    // After a quit signal the process is on its way out: the handlers stay, so the signals of the
    // same event still do not cut its last steps short (their writes go nowhere now), and one
    // after the grace still ends it.
    const bool quitting = firstSignalTime.load() != 0;
    if (!quitting)
        for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
            ::sigaction(kQuitSignals[i], &previousActions[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    const int sockets[2] = {signalSockets[0], signalSockets[1]};
    signalSockets[0] = signalSockets[1] = -1;
    ::close(sockets[0]);
    ::close(sockets[1]);
}

void QuitSignals::readSignals() {
    unsigned char numbers[16];
    const ssize_t count = ::read(signalSockets[1], numbers, sizeof numbers);
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) {
        signalLog().notice("Quitting on signal %d", int(numbers[i]));
        if (quit_) quit_(int(numbers[i]));
    }
}

} // namespace cutova
