// One effect applied to a clip, as a card of the effects list: a header (enable toggle, name,
// expand or collapse, remove), while expanded the controls of the effect's kind, and a context
// menu with copy, paste and delete. It reads only the effect it is handed; every change is an
// engine operation with its own undo step. Its controls stay while the effect is handed again, so
// a drag in progress survives the live updates it causes. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "model/Effect.h"

#include <QWidget>

#include <vector>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace cutova {

class AppState;
class ColorEditorBase;
class KeyframeableParameterRow;
class PlainButton;
class TimelineViewModel;

class EffectRowView : public QWidget {
    Q_OBJECT
  public:
    EffectRowView(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID, Effect effect,
                  QWidget* parent = nullptr);

    void setEffect(Effect effect);
    // The values and diamonds again, for a new playhead time.
    void refreshAtPlayhead();
    const Effect& effect() const { return effect_; }
    bool isExpanded() const { return isExpanded_; }
    void setExpanded(bool expanded);

    // The context menu's entries for an effect of a clip.
    static void fillMenu(QMenu& menu, TimelineViewModel& timelineVM, const Uuid& effectID, const Uuid& clipID);

    PlainButton* enableButton() const { return enableButton_; }
    PlainButton* expandButton() const { return expandButton_; }
    PlainButton* removeButton() const { return removeButton_; }
    QWidget* controls() const { return controls_; }
    const std::vector<KeyframeableParameterRow*>& parameterRows() const { return rows_; }
    // The colour-grading editor of a colour tool's row, else null.
    ColorEditorBase* colorEditor() const { return colorEditor_; }
    std::vector<PlainButton*> modeSegments() const { return modeSegments_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void updateHeader();
    void buildControls();
    void updateControls();

    AppState& appState_;
    TimelineViewModel& timelineVM_;
    Uuid clipID_;
    Effect effect_;
    bool isExpanded_ = true;
    PlainButton* enableButton_ = nullptr;
    QLabel* name_ = nullptr;
    PlainButton* expandButton_ = nullptr;
    PlainButton* removeButton_ = nullptr;
    QWidget* controls_ = nullptr;
    QVBoxLayout* controlsLayout_ = nullptr;
    std::vector<KeyframeableParameterRow*> rows_;
    std::vector<PlainButton*> modeSegments_;
    QLabel* pitchReadout_ = nullptr;
    ColorEditorBase* colorEditor_ = nullptr;
    std::vector<QString> builtKeys_;
    int headerShown_ = -1;
};

} // namespace cutova
