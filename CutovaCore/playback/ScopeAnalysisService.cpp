/*
 * Samples the picture of an attached player item and turns it into scope data away from the main
 * thread. Each timer tick asks the item's output for a new frame and puts it in a single pending
 * slot; a worker empties that slot, analyses the frame and posts the result back, where the
 * published fields are replaced. The mutex guards what both threads touch: the slot, the draining
 * flag and the analysis counter.
 */
#include "playback/ScopeAnalysisService.h"

#include <QPointer>

#include <algorithm>

namespace cutova {

ScopeAnalysisService::ScopeAnalysisService(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {
    worker_.setMaxThreadCount(1);
    worker_.setObjectName(QStringLiteral("com.cutova.scopeAnalysis"));
}

ScopeAnalysisService::~ScopeAnalysisService() {
    {
        // Emptying the slot lets the worker stop after the analysis it is on. The wait that
        // follows is needed because drain still uses the mutex and the scheduler through this
        // object.
        std::lock_guard lock(mutex_);
        pending_ = QImage();
    }
    worker_.waitForDone();
    detach();
}

void ScopeAnalysisService::attach(const std::shared_ptr<PlayerItem>& item) {
    detach();
    // Attaching null therefore just detaches. Below, the output has to be set before the timer is
    // started, since startAnalysisTimer does nothing without one.
    if (!item) return;
    videoOutput_ = std::make_shared<PlayerFrameOutput>();
    item->addOutput(videoOutput_);
    playerItem_ = item;
    startAnalysisTimer();
}

void ScopeAnalysisService::detach() {
    timer_.cancel();
    // Has to run before the two resets, which drop the pointers needed to take the output off the
    // item.
    if (videoOutput_ && playerItem_) playerItem_->removeOutput(videoOutput_);
    videoOutput_.reset();
    playerItem_.reset();
}

void ScopeAnalysisService::startAnalysisTimer() {
    // Both conditions are checked here so that attach and toggleActive may come in either order:
    // whichever completes the pair starts the timer.
    if (!isActive.get() || !videoOutput_) return;
    timer_ = scheduler_.every(
        sampleInterval, [this] { captureCurrentFrame(); }, this);
}

void ScopeAnalysisService::stopAnalysisTimer() {
    timer_.cancel();
}

void ScopeAnalysisService::toggleActive() {
    // Switching off stops only the ticks. The output stays on the item, so switching on again
    // resumes without a new attach.
    isActive = !isActive.get();
    if (isActive.get())
        startAnalysisTimer();
    else
        timer_.cancel();
}

void ScopeAnalysisService::captureCurrentFrame() {
    if (!videoOutput_) return;
    // The output maps host time in seconds to item time, so the scheduler's clock is converted
    // first.
    const double host = std::chrono::duration<double>(scheduler_.now()).count();
    const MediaTime itemTime = videoOutput_->itemTimeForHostTime(host);
    if (!itemTime.isValid()) return;
    if (!videoOutput_->hasNewFrame(itemTime)) return;
    QImage frame = videoOutput_->copyFrame(itemTime);
    if (!frame.isNull()) submit(std::move(frame));
}

void ScopeAnalysisService::submit(QImage frame) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(frame); // a frame still waiting is superseded
    // The flag changes under the same lock as the slot. A running drain will thus either find this
    // frame or has already cleared the flag, in which case a new drain starts here; no frame is
    // left stranded.
    if (draining_) return;
    draining_ = true;
    worker_.start([this] { drain(); });
}

void ScopeAnalysisService::drain() {
    for (;;) {
        QImage frame;
        {
            std::lock_guard lock(mutex_);
            if (pending_.isNull()) {
                draining_ = false;
                return;
            }
            frame = std::exchange(pending_, QImage());
        }
        // Runs without the lock, so submit on the main thread never waits for an analysis.
        auto result = std::make_shared<ScopeAnalysis>(analyze(frame));
        {
            std::lock_guard lock(mutex_);
            ++analysesRun_;
        }
        scheduler_.post(
            [this, result] {
                histogramR = std::move(result->histogramR);
                histogramG = std::move(result->histogramG);
                histogramB = std::move(result->histogramB);
                histogramLuma = std::move(result->histogramLuma);
                waveformColumns = std::move(result->waveformColumns);
                vectorscopePoints = std::move(result->vectorscopePoints);
            },
            this);
    }
}

int ScopeAnalysisService::analysesRun() const {
    std::lock_guard lock(mutex_);
    return analysesRun_;
}

ScopeAnalysis ScopeAnalysisService::analyze(const QImage& frame) {
    ScopeAnalysis out;
    out.histogramR.assign(256, 0.0f);
    out.histogramG.assign(256, 0.0f);
    out.histogramB.assign(256, 0.0f);
    out.histogramLuma.assign(256, 0.0f);
    const int w = frame.width();
    const int h = frame.height();
    // A 1920 × 1080 picture gets steps of 6 and 6, so 320 columns of 180 samples. Integer division
    // makes the grid approximate: 639 pixels across still give step 1 and 639 columns.
    const int sx = w >= 320 ? w / 320 : 1;
    const int sy = std::max(h / 180, 1);
    const int columns = sx > 0 ? w / sx : 0;
    out.waveformColumns.assign(size_t(std::max(columns, 1)), {});
    for (auto& column : out.waveformColumns)
        column.reserve(size_t(h / sy + 1));
    out.vectorscopePoints.reserve(size_t(columns) * size_t(h / sy) / 4);
    const uchar* base = frame.constBits();
    // A null picture returns here with all-zero histograms and one empty waveform column.
    if (!base || w <= 0 || h <= 0) return out;
    const qsizetype stride = frame.bytesPerLine();
    for (int y = 0; y < h; y += sy) {
        const uchar* row = base + qsizetype(y) * stride;
        for (int x = 0; x < w; x += sx) {
            const uchar* p = row + 4 * x;
            const float b = p[0] / 255.0f;
            const float g = p[1] / 255.0f;
            const float r = p[2] / 255.0f;
            const float luma = (0.587f * g + 0.299f * r) + 0.114f * b;
            out.histogramR[p[2]] += 1;
            out.histogramG[p[1]] += 1;
            out.histogramB[p[0]] += 1;
            // Truncates to a bin: pure green has luma 0.587, or 149.7 of 255, and lands in bin
            // 149. The minimum guards the last index against rounding.
            out.histogramLuma[size_t(std::min(int(luma * 255.0f), 255))] += 1;
            const int c = x / sx;
            // The last sample can fall past the final column: at width 1000 the step is 3 and
            // there are 333 columns, but x = 999 gives column 333. It still counts in the
            // histograms.
            if (c < std::max(columns, 1)) out.waveformColumns[size_t(c)].push_back(luma);
            if (x % (2 * sx) == 0 && y % (2 * sy) == 0) {
                // The weights of each row add up to zero, so greys sit at the centre (0, 0); pure
                // red lands at (-0.169, 0.5).
                const float cb = -0.169f * r - 0.331f * g + 0.5f * b;
                const float cr = 0.5f * r - 0.419f * g - 0.081f * b;
                out.vectorscopePoints.emplace_back(cb, cr);
            }
        }
    }
    // One maximum for all four keeps their heights comparable: with a tallest bin of 400 in luma,
    // a red bin of 100 becomes 0.25.
    float m = 0;
    for (const auto* hist : {&out.histogramR, &out.histogramG, &out.histogramB, &out.histogramLuma})
        m = std::max(m, *std::max_element(hist->begin(), hist->end()));
    if (m > 0)
        for (auto* hist : {&out.histogramR, &out.histogramG, &out.histogramB, &out.histogramLuma})
            for (float& v : *hist)
                v /= m;
    return out;
}

} // namespace cutova
