// ScopeAnalysisService: the video scopes of the preview — red, green, blue and luma histograms,
// a waveform monitor (the luma of each sampled column, top to bottom) and a vectorscope (Cb, Cr
// of a quarter of the samples) of the picture the preview shows. While switched on and attached
// to a player item it looks at the item's newest shown frame every 0.1 s (a Scheduler task) and
// analyses a new one on a serial worker; results are published on the main thread, all six
// fields in one turn. Only the newest frame waits for the worker: a frame that arrives while
// another waits replaces it, so a slow worker never queues pictures.
//
// One per preview model. Main thread only, except the analysis itself.
#pragma once

#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "media/PlayerItem.h"

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QVector2D>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace cutova {

struct ScopeAnalysis {
    std::vector<float> histogramR, histogramG, histogramB, histogramLuma; // 256 bins each
    std::vector<std::vector<float>> waveformColumns;
    std::vector<QVector2D> vectorscopePoints; // (Cb, Cr)
};

class ScopeAnalysisService : public QObject {
    Q_OBJECT
  public:
    static constexpr Duration sampleInterval = 100ms;

    explicit ScopeAnalysisService(Scheduler& scheduler = Scheduler::main(), QObject* parent = nullptr);
    ~ScopeAnalysisService() override;

    ObjectWillChange objectWillChange;
    Published<std::vector<float>> histogramR{objectWillChange, std::vector<float>(256, 0.0f)};
    Published<std::vector<float>> histogramG{objectWillChange, std::vector<float>(256, 0.0f)};
    Published<std::vector<float>> histogramB{objectWillChange, std::vector<float>(256, 0.0f)};
    Published<std::vector<float>> histogramLuma{objectWillChange, std::vector<float>(256, 0.0f)};
    Published<std::vector<std::vector<float>>> waveformColumns{objectWillChange};
    Published<std::vector<QVector2D>> vectorscopePoints{objectWillChange};
    Published<bool> isActive{objectWillChange, false};

    // Detaches, then puts an output on the item and starts sampling when switched on.
    void attach(const std::shared_ptr<PlayerItem>& item);
    // Removes the output and stops sampling; isActive and the published values stay.
    void detach();
    void startAnalysisTimer();
    void stopAnalysisTimer();
    void toggleActive();
    // One sampling tick: a frame shown since the last tick goes to the worker.
    void captureCurrentFrame();

    // The analysis of one BGRA picture (QImage::Format_ARGB32 or its premultiplied form): a grid
    // of about 320 × 180 samples, histograms normalised together so their tallest bin is 1.
    static ScopeAnalysis analyze(const QImage& frame);

    bool hasOutput() const { return videoOutput_ != nullptr; }
    bool isTimerRunning() const { return timer_.isActive(); }
    // Analyses run so far (tests).
    int analysesRun() const;

  private:
    void submit(QImage frame);
    void drain();

    Scheduler& scheduler_;
    std::shared_ptr<PlayerFrameOutput> videoOutput_;
    std::shared_ptr<PlayerItem> playerItem_;
    ScopedTask timer_;
    QThreadPool worker_; // one thread: analyses run one at a time

    mutable std::mutex mutex_;
    QImage pending_;        // the newest frame waiting for the worker
    bool draining_ = false; // the worker is running
    int analysesRun_ = 0;
};

} // namespace cutova
