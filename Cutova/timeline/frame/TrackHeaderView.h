// The header at the left end of one video or audio track: its kind symbol, its name (renamed in
// place by a double click or "Rename Track"), a blend-mode badge, the collaborator editing it,
// and the buttons for hide or mute, audio mute, solo, lock and (while hovered, where allowed)
// delete; a context menu for the colours, the blend mode, hiding, locking and deleting; and the
// drag handle that reorders tracks. The header changes nothing itself: each control calls the
// one callback the column hands in. Built and refreshed by the header column; main thread only.
#pragma once

#include "design/ColorPaletteMenu.h"
#include "model/Track.h"
#include "timeline/frame/TrackHeaderControls.h"

#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class QLabel;
class QLineEdit;
class QMenu;

namespace cutova {

class HeaderFade;
class PlainButton;

// What the column hands a header each time it refreshes it. An absent optional callback leaves
// its control shown and doing nothing.
struct TrackHeaderInputs {
    Track track; // its settings; the clips are left out
    bool canDelete = false;
    std::function<void()> onToggleMute;
    std::function<void()> onToggleAudioMute;
    std::function<void()> onToggleSolo;
    bool isSoloed = false;
    std::function<void()> onToggleLock;
    std::function<void(const QString&)> onRename; // given the trimmed, non-empty name
    std::function<void()> onDelete;
    ColorSelection onSetColor;
    std::function<void()> onAssignColorToClips;
    std::function<void(BlendMode)> onSetBlendMode;
    std::optional<QString> remoteEditorName;
    // The reorder drag: whether this track is the one dragged (the header dims), and the calls
    // that set the column's dragged id when a drag begins and clear the reorder state once the
    // drag has returned, dropped or not.
    bool isDragged = false;
    std::function<void()> onDragBegan;
    std::function<void()> onDragFinished;
};

// The name a rename commits: the text without leading and trailing spaces and tabs, or nothing
// when that leaves it empty.
std::optional<QString> committedTrackName(const QString& editedText);

// The header's context menu, in order: "Rename Track", the "Track Color" submenu, "Assign Track
// Color to Clips", the "Blend Mode" submenu (video only), "Hide/Show Track", "Lock/Unlock Track"
// and, where deletable, "Delete Track". Built afresh for each opening; the tests read it.
void addTrackHeaderMenuItems(QMenu& menu, const TrackHeaderInputs& inputs, const std::function<void()>& startRename);

class TrackHeaderView : public QWidget {
    Q_OBJECT
  public:
    explicit TrackHeaderView(TrackHeaderInputs inputs, QWidget* parent = nullptr);

    void setInputs(TrackHeaderInputs inputs);
    const TrackHeaderInputs& inputs() const { return inputs_; }
    const Uuid& trackID() const { return inputs_.track.id; }

    // Rename in place: the field shows the track's current name; Return commits, Escape cancels.
    void startRename() { nameEditor_->start(); }
    bool isEditing() const { return nameEditor_->isEditing(); }
    QLineEdit* nameField() const { return nameEditor_->field(); }
    QLabel* nameLabel() const { return nameEditor_->label(); }
    QLabel* blendBadge() const { return blendBadge_; }
    QLabel* remoteBadge() const { return remoteBadge_; }

    // Buttons 1 to 5 of the button row.
    PlainButton* muteButton() const { return muteButton_; }
    PlainButton* audioMuteButton() const { return audioMuteButton_; }
    PlainButton* soloButton() const { return soloButton_; }
    PlainButton* lockButton() const { return lockButton_; }
    PlainButton* deleteButton() const { return deleteButton_; }
    bool isHovered() const { return isHovered_; }
    // Whether the delete button is shown (or fading in): hovered and deletable.
    bool isDeleteShown() const;

    // A fresh context menu, owned by the caller (what a secondary click opens).
    QMenu* buildContextMenu(QWidget* parent = nullptr);

    // Runs a started reorder drag to its end; QDrag::exec by default. Tests replace it to deliver
    // their own drop events while the drag is under way.
    using DragRunner = std::function<void(QDrag& drag)>;
    void setDragRunner(DragRunner runner) { dragRunner_ = std::move(runner); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void refresh();
    void setDeleteShown(bool shown);
    void startDrag();

    TrackHeaderInputs inputs_;
    bool isHovered_ = false;
    std::optional<QPoint> pressPos_;
    DragRunner dragRunner_;

    QLabel* typeIcon_ = nullptr;
    HeaderNameEditor* nameEditor_ = nullptr;
    QLabel* blendBadge_ = nullptr;
    QLabel* remoteBadge_ = nullptr;
    PlainButton* muteButton_ = nullptr;
    PlainButton* audioMuteButton_ = nullptr;
    PlainButton* soloButton_ = nullptr;
    PlainButton* lockButton_ = nullptr;
    PlainButton* deleteButton_ = nullptr;
    HeaderFade* deleteFade_ = nullptr;
};

} // namespace cutova
