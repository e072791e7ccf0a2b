// The clip inspector's colour tab for one clip: the colour-match section, then the colour-wheels,
// RGB-curves and HSL-correction sections, each with a divider before it. The sections keep no
// state of their own: they follow the clip's colorWheels, rgbCurves and hslCorrection effects in
// the open project (the first wheels and curves effect, every HSL correction as a numbered card),
// and add, remove and toggle them through the engine. Editors are kept by effect id, so a drag in
// progress survives the live updates it causes.
//
// The colour-match section picks a reference clip (the app state's pick mode, then a click on the
// timeline) and matches the inspected clip to it: one frame of each clip's media, measured and
// written into five ordinary effects as one "Match Color" step. A frame that cannot be read is
// said in words under the buttons. `makeClipColorTab` builds the tab for a host (the inspector's
// tab slot). Main thread only.
#pragma once

#include "foundation/Uuid.h"

#include <QWidget>

#include <map>
#include <vector>

class QLabel;
class QVBoxLayout;

#include "analysis/ColorMatchService.h"

namespace cutova {

class AppState;
class ColorWheelsGroupView;
class CurveEditorView;
class HSLCorrectionView;
class PlainButton;
class TimelineViewModel;

class ColorMatchSectionView : public QWidget {
    Q_OBJECT
  public:
    ColorMatchSectionView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                          QWidget* parent = nullptr);
    void refresh();
    // "Match": grabs the middle frame of the clip's and the reference's media range at once and,
    // with both, writes the match into the clip (the clip it was started for, even when this
    // section is gone by then). Nothing happens without both clips.
    void match();
    bool isMatching() const { return isMatching_; }

    PlainButton* selectButton() const { return select_; }
    PlainButton* matchButton() const { return match_; }
    QWidget* referenceRow() const { return referenceRow_; }
    QLabel* referenceName() const { return referenceName_; }
    PlainButton* clearButton() const { return clear_; }
    QWidget* progress() const { return progress_; }
    // Why the last match wrote nothing; hidden when there is nothing to say.
    QLabel* errorLine() const { return error_; }
    // What the last match could not do: nothing brought the clip closer, a green or magenta tint
    // is left, or a look it cannot undo (adjustment layers over the clip, effects of its own it
    // does not write into, the reference's) leaves the clip visibly apart from the reference, said
    // in words (darker, paler…); hidden when there is nothing to say.
    QLabel* noteLine() const { return note_; }

    // The note for a match's outcome; empty when the match did all it could.
    static QString noteFor(const ColorMatchService::Outcome& outcome);

  private:
    void setMatching(bool matching);
    void showError(const QString& message);
    void showNote(const QString& message);

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    bool isMatching_ = false;
    PlainButton* select_ = nullptr;
    QWidget* referenceRow_ = nullptr;
    QLabel* referenceName_ = nullptr;
    PlainButton* clear_ = nullptr;
    PlainButton* match_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* note_ = nullptr;
};

// The three wheel outlines of a clip without colour wheels: a click anywhere adds them.
class ColorWheelsPlaceholder : public QWidget {
    Q_OBJECT
  public:
    explicit ColorWheelsPlaceholder(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ClipColorTab : public QWidget {
    Q_OBJECT
  public:
    ClipColorTab(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, QWidget* parent = nullptr);

    void refresh();

    ColorMatchSectionView* colorMatch() const { return colorMatch_; }
    ColorWheelsPlaceholder* wheelsPlaceholder() const { return wheelsPlaceholder_; }
    ColorWheelsGroupView* wheels() const { return wheels_; }
    PlainButton* wheelsReset() const { return wheelsReset_; }
    CurveEditorView* curves() const { return curves_; }
    PlainButton* curvesRemove() const { return curvesRemove_; }
    PlainButton* addCurves() const { return addCurves_; }
    PlainButton* addHSL() const { return addHSL_; }
    struct HSLCard {
        QWidget* card = nullptr;
        QLabel* title = nullptr;
        PlainButton* enable = nullptr;
        PlainButton* remove = nullptr;
        HSLCorrectionView* editor = nullptr;
    };
    // The cards in the clip's order.
    std::vector<HSLCard> hslCards() const;

  private:
    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    ColorMatchSectionView* colorMatch_ = nullptr;
    QVBoxLayout* wheelsBody_ = nullptr;
    ColorWheelsPlaceholder* wheelsPlaceholder_ = nullptr;
    QLabel* wheelsHint_ = nullptr;
    ColorWheelsGroupView* wheels_ = nullptr;
    PlainButton* wheelsReset_ = nullptr;
    QWidget* curvesHeader_ = nullptr;
    QVBoxLayout* curvesBody_ = nullptr;
    CurveEditorView* curves_ = nullptr;
    PlainButton* curvesRemove_ = nullptr;
    PlainButton* addCurves_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    std::map<Uuid, HSLCard> cards_;
    std::vector<Uuid> cardOrder_;
    PlainButton* addHSL_ = nullptr;
};

// The colour tab of the clip, for the inspector to host.
QWidget* makeClipColorTab(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID);

} // namespace cutova
