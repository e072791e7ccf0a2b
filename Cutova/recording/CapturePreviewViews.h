// What a recording captures, shown small: `CameraPreviewSession`, a camera running for its live
// picture only (the record sheet's camera tab); `CameraPreviewView`, that picture filling the view
// (cropped, not stretched) in a rounded frame; `ScreenCapturePreviewView`, the newest frame of a
// screen recording's preview sink, letterboxed; and `RecordingLevelMeterView`, a microphone level
// in dB as a bar in three colour zones. The views neither start nor stop what they show.
// Main thread only; frames arrive on capture threads and are picked up by a ~15 Hz refresh.
#pragma once

#include "capture/CaptureDevice.h"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class QTimer;

namespace cutova {

class CaptureSession;
class CaptureSource;
class ScreenPreviewSink;

class CameraPreviewSession : public QObject {
    Q_OBJECT
  public:
    // Opens the camera at a small mode and starts it; check isRunning().
    explicit CameraPreviewSession(const CaptureDevice& camera, QObject* parent = nullptr);
    // Shows the frames of a session already running `camera` (a recording of it): most cameras
    // serve one reader at a time. Running until stopRunning(); the session must outlive that.
    CameraPreviewSession(CaptureSession& running, const CaptureDevice& camera, QObject* parent = nullptr);
    ~CameraPreviewSession() override; // stops

    const CaptureDevice& camera() const { return camera_; }
    // The running session shown, if this one shows another's frames.
    CaptureSession* tappedSession() const { return tapped_; }
    // That session is gone already: nothing is left to detach from.
    void forgetTappedSession() { tapped_ = nullptr; }
    bool isRunning() const;
    // Why the camera did not start, if it did not.
    const std::optional<QString>& failure() const { return failure_; }
    void stopRunning();
    QImage latestFrame() const;
    int64_t framesShown() const;

  private:
    struct Frames {
        mutable std::mutex mutex;
        QImage frame;
        int64_t count = 0;
    };
    CaptureDevice camera_;
    std::unique_ptr<CaptureSource> source_;
    CaptureSession* tapped_ = nullptr; // the running session whose frames are shown, if any
    std::shared_ptr<Frames> frames_ = std::make_shared<Frames>();
    std::optional<QString> failure_;
};

class CameraPreviewView : public QWidget {
    Q_OBJECT
  public:
    explicit CameraPreviewView(QWidget* parent = nullptr);
    // Switches to another session (or none) without making a new view.
    void setSession(CameraPreviewSession* session);
    CameraPreviewSession* session() const { return session_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CameraPreviewSession* session_ = nullptr;
    QTimer* refresh_;
    int64_t shown_ = -1;
};

class ScreenCapturePreviewView : public QWidget {
    Q_OBJECT
  public:
    explicit ScreenCapturePreviewView(std::shared_ptr<ScreenPreviewSink> sink, QWidget* parent = nullptr);
    const std::shared_ptr<ScreenPreviewSink>& sink() const { return sink_; }
    // Corner radius of the rounded clip (0: none).
    void setCornerRadius(double radius) { radius_ = radius; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<ScreenPreviewSink> sink_;
    QTimer* refresh_;
    int64_t shown_ = -1;
    double radius_ = 0;
};

class RecordingLevelMeterView : public QWidget {
    Q_OBJECT
  public:
    explicit RecordingLevelMeterView(QWidget* parent = nullptr);
    void setLevelDB(float levelDB);
    float levelDB() const { return levelDB_; }
    QSize sizeHint() const override { return {300, 8}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    float levelDB_ = -50.0f;
};

} // namespace cutova
