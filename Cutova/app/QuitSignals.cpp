#include "app/QuitSignals.h"

#include "foundation/Log.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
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

const Logger& signalLog() {
    static const Logger log(QStringLiteral("AppDelegate"));
    return log;
}

extern "C" void writeSignalNumber(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: with the buffer full a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &number, 1);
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
    notifier_ = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignals(); });
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // Restarted system calls, and the default action back for the next one of its kind.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(kQuitSignals[i], &action, &previousActions[i]);
    }
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &previousActions[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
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
