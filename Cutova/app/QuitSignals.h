// The editor asked to end from outside: SIGTERM (what a logout, a shutdown or `systemctl --user
// stop` sends), SIGHUP (its session or terminal went away) and SIGINT (Ctrl+C in the terminal that
// started it) end it as Quit does, so the edits not yet written reach the disk first.
//
// A signal handler may do almost nothing: it writes the signal's number to one end of a socket
// pair, and a notifier on the main thread reads it from the other end and runs `quit` there, on a
// turn of the event loop like any other. Only the first signal quits. One event often sends two
// (a terminal closing sends SIGHUP from the kernel and from its shell; a logout may signal the
// whole session twice), so a later one within kQuitGrace of the first is ignored, and the quit
// under way writes what it must; one that comes after it ends the process at once by the signal's
// default action, should quitting ever hang. One instance at a time; main thread only.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace cutova {

class QuitSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers. `quit` receives the signal's number.
    explicit QuitSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
    // Puts the handlers back as they were, unless a quit signal came (see the .cpp).
    ~QuitSignals() override;

    bool isInstalled() const { return notifier_ != nullptr; }

    // How long the first quit has before a second signal may end the process.
    static constexpr int kQuitGraceSeconds = 5;

  private:
    void readSignals();

    std::function<void(int)> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace cutova
