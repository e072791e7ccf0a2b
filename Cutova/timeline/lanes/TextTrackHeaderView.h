// The header of one text track in the track header column: the text symbol and the track's name
// (renamed in place by a double click or "Rename Track": Return stores the name exactly as typed,
// spaces and an empty name included), the hide and lock buttons showing the track's present state,
// the delete button while the pointer is over the header, and a context menu with the same
// commands plus the track colour. Every command is one engine operation on the track's id; the
// header keeps only the rename field and the hover. It follows the open project by itself (the
// column makes one per text track and drops it with the track). Main thread only.
#pragma once

#include "model/TextTrack.h"
#include "timeline/frame/TrackHeaderControls.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;

namespace cutova {

class AppState;
class HeaderFade;
class PlainButton;
class TimelineViewModel;

class TextTrackHeaderView : public QWidget {
    Q_OBJECT
  public:
    TextTrackHeaderView(const Uuid& trackID, AppState& appState, TimelineViewModel& viewModel,
                        QWidget* parent = nullptr);

    // The track as shown: its id, name, lock, hidden flag and colour (not its overlays).
    const TextTrack& track() const { return track_; }
    void startRename() { nameEditor_->start(); }
    bool isEditing() const { return nameEditor_->isEditing(); }
    bool isHovered() const { return isHovered_; }
    bool isDeleteShown() const;
    QLabel* nameLabel() const { return nameEditor_->label(); }
    QLineEdit* nameField() const { return nameEditor_->field(); }
    PlainButton* hideButton() const { return hideButton_; }
    PlainButton* lockButton() const { return lockButton_; }
    PlainButton* deleteButton() const { return deleteButton_; }

    // A fresh context menu built from the track as shown, owned by the caller.
    QMenu* buildContextMenu(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void projectChanged();
    void refresh();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    TextTrack track_;
    bool shown_ = false;
    bool isHovered_ = false;
    HeaderNameEditor* nameEditor_ = nullptr;
    PlainButton* hideButton_ = nullptr;
    PlainButton* lockButton_ = nullptr;
    PlainButton* deleteButton_ = nullptr;
    HeaderFade* deleteFade_ = nullptr;
};

} // namespace cutova
