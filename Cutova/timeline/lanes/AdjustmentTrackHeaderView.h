// The header of one adjustment track in the track header column: the adjustment symbol and the
// track's name (renamed in place by a double click or "Rename Track": Return stores the name
// trimmed of spaces and tabs, a blank name keeps the old one, Escape cancels), the hide and lock
// buttons, and "+ Layer", which adds a 5-s layer at the playhead and selects it. The context menu
// offers "Rename Track", "Add Layer" and "Delete Track". Every command is one engine operation on
// the track's id; the header keeps only the rename field. It follows the open project by itself
// (the column makes one per adjustment track and drops it with the track). Main thread only.
#pragma once

#include "model/AdjustmentTrack.h"
#include "timeline/frame/TrackHeaderControls.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;

namespace cutova {

class AppState;
class PlainButton;
class TimelineViewModel;

class AdjustmentTrackHeaderView : public QWidget {
    Q_OBJECT
  public:
    AdjustmentTrackHeaderView(const Uuid& trackID, AppState& appState, TimelineViewModel& viewModel,
                              QWidget* parent = nullptr);

    // The track as shown: its id, name, lock and hidden flag (not its layers).
    const AdjustmentTrack& track() const { return track_; }
    void startRename() { nameEditor_->start(); }
    bool isEditing() const { return nameEditor_->isEditing(); }
    QLabel* nameLabel() const { return nameEditor_->label(); }
    QLineEdit* nameField() const { return nameEditor_->field(); }
    PlainButton* hideButton() const { return hideButton_; }
    PlainButton* lockButton() const { return lockButton_; }
    PlainButton* addLayerButton() const { return addButton_; }

    // A fresh context menu, owned by the caller.
    QMenu* buildContextMenu(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void projectChanged();
    void refresh();
    void addLayerAtPlayhead();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    AdjustmentTrack track_;
    bool shown_ = false;
    HeaderNameEditor* nameEditor_ = nullptr;
    PlainButton* hideButton_ = nullptr;
    PlainButton* lockButton_ = nullptr;
    PlainButton* addButton_ = nullptr;
};

} // namespace cutova
