// The first-run tour over the editor: five tips, one at a time, each beside one region of the
// editor (timeline, preview, media browser, toolbar, export button). The editor is darkened but
// for a rounded window 6 px larger than the region, an accent ring pulses around that window,
// and a card beside it holds the tip's symbol, title and text, "Skip", five progress dots and
// "Next" ("Done" on the last tip). The tour's state is the app state's (onboardingStep,
// isShowingOnboarding, the stored hasCompletedOnboarding); the editor registers the regions and
// hosts this overlay as its topmost layer while the tour shows.
//
// The regions are read from the editor afresh whenever its layout changes, so the window follows
// a moved split or a resized window. A region that is not on screen (the sidebar hidden) leaves
// no window and no ring; its card is then shown in the middle, so the tour can still be stepped
// through or skipped (the overlay takes every click meant for the editor).
// Main thread only.
#pragma once

#include "editor/EditorPanels.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QVariantAnimation;

namespace cutova {

class AppState;
class PlainButton;

struct OnboardingTip {
    const char* targetID;
    const char* symbol;
    const char* title;
    const char* text;
    enum class Placement { above, below, right } placement;
};

// The five tips in tour order.
extern const std::array<OnboardingTip, 5> onboardingTips;
// The tip of a step; a step outside 0 to 4 is step 0.
const OnboardingTip& onboardingTip(std::int64_t step);

// Where the card's centre goes for a step, given the target's frame and the overlay's size:
// 96 px above, 96 px below or 176 px right of the target, then clamped into the overlay with 176 px
// from the left and right edges and 96 px from the top and bottom (the lower bounds win when the
// overlay is too small for both).
QPointF onboardingCardPosition(std::int64_t step, const QRectF& target, const QSizeF& overlay);

class OnboardingOverlayView : public QWidget {
    Q_OBJECT
  public:
    using AnchorSource = std::function<OnboardingAnchors(QWidget* space)>;

    static constexpr int cardWidth = 320;
    static constexpr double peakPulseScale = 1.06;

    OnboardingOverlayView(AppState& appState, AnchorSource anchors, QWidget* parent = nullptr);
    ~OnboardingOverlayView() override;

    // The targets' frames in this overlay's coordinates, as last read.
    const OnboardingAnchors& anchors() const { return anchors_; }
    // The current step's target frame; empty while that target is not on screen.
    QRectF currentAnchorRect() const;
    // The card's centre for the current step in an overlay of `size`.
    QPointF cardPosition(const QSizeF& size) const;
    double pulseScale() const { return pulseScale_; }

    QWidget* card() const { return card_; }
    PlainButton* skipButton() const { return skip_; }
    PlainButton* nextButton() const { return next_; }
    QLabel* titleLabel() const { return title_; }

    // "Next" and "Done": the next tip, or the end of the tour after the last.
    void advance();
    // "Skip", and "Done" on the last tip: stores completion and hides the tour.
    void completeOnboarding();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildCard();
    void refreshAnchors();
    void showStep();
    void placeCard();
    void startPulse();

    AppState& appState_;
    AnchorSource anchorSource_;
    OnboardingAnchors anchors_;
    // The frame drawn now: it moves to the next target with the design's slow animation.
    QRectF shownRect_;
    QVariantAnimation* motion_ = nullptr;
    QVariantAnimation* pulse_ = nullptr;
    double pulseScale_ = 1.0;
    bool refreshQueued_ = false;

    QWidget* card_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QWidget* dots_ = nullptr;
    PlainButton* skip_ = nullptr;
    PlainButton* next_ = nullptr;
};

} // namespace cutova
