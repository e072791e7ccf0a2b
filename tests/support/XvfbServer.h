// A private X server (Xvfb) for the screen-capture tests and benches: started on a display number
// Xvfb picks itself among the free ones, with one screen of the given size, and stopped when the
// object goes. $DISPLAY is pointed at it while it runs and restored afterwards. Tests skip with
// unavailableReason() when Xvfb is not installed or does not start (and fail where every service
// is required: RequiredServices.h).
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>

class QProcess;

namespace cutova::testing {

class XvfbServer {
  public:
    explicit XvfbServer(QSize screenSize, int depth = 24);
    // One X screen per size (":N.0", ":N.1", ...), for tests of displays beyond the first.
    explicit XvfbServer(const QList<QSize>& screenSizes, int depth = 24);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const;
    const QString& unavailableReason() const { return reason_; }
    const QString& display() const { return display_; } // ":N"
    qint64 processId() const; // the server's, 0 when it is not running

  private:
    std::unique_ptr<QProcess> process_;
    QString display_;
    QString reason_;
    QByteArray previousDisplay_;
    bool hadDisplay_ = false;
};

} // namespace cutova::testing
