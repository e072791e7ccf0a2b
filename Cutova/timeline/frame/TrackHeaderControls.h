// The parts every track header of the column is built from: the two rows and the symbol of the
// layout, the 10-px symbol buttons of the button row with the hide and lock states, the name that
// is renamed in place, the background, menu entries with a symbol and the entries the track menus
// share, and the fade that shows a header's delete button only while the pointer is over it. Used
// by the video and audio header and by the text and adjustment headers. Main thread only.
#pragma once

#include "design/ColorPaletteMenu.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QPainter;
class QPoint;
class QRect;
class QVariantAnimation;
class QWidget;

namespace cutova {

class PlainButton;

// A header's layout: the name row above the button row, the pair centred in the header's height.
struct HeaderRows {
    QHBoxLayout* name = nullptr;
    QHBoxLayout* buttons = nullptr;
};
HeaderRows makeHeaderRows(QWidget* header);
// The track kind's symbol at the start of the name row; the caller sets its picture.
QLabel* makeHeaderSymbol(QWidget* parent);

// A borderless button showing only its symbol at 10 px, taking no keyboard focus.
PlainButton* makeHeaderRowButton(QWidget* parent);
void setHeaderButton(PlainButton* button, const char* symbol, const QColor& color, const QString& help);
// The hide and lock buttons show the track's present state: an open eye (a speaker for audio) for
// a shown track, a closed lock in the accent for a locked one. `what` names the track in the
// help ("Hide track", "Unlock text track").
void showHeaderHideState(PlainButton* button, bool isHidden, const QString& what, bool isAudio = false);
void showHeaderLockState(PlainButton* button, bool isLocked, const QString& what);

// The fill of a header (its colour tag at 15 %, or the column's background when it has none) and
// the background painted with the divider under it.
QColor headerFill(std::optional<TimelineColor> tag);
void paintHeaderBackground(QPainter& painter, const QRect& rect, const QColor& fill);

// A menu entry with a symbol (none when `symbol` is null or empty) calling `action` when chosen.
QAction* addHeaderMenuEntry(QMenu& menu, const char* symbol, const QString& text, std::function<void()> action);
// Marks an entry destructive: it reads in the error colour, as a destructive button would.
void makeDestructive(QAction* entry, const char* symbol);
// The entries the track menus share. "Track Color" with its palette and "Assign Track Color to
// Clips", enabled once the track has a colour; "Hide Track" or "Show Track" and "Lock Track" or
// "Unlock Track", their symbols showing the state each leads to; the destructive "Delete Track".
void addHeaderColorItems(QMenu& menu, std::optional<TimelineColor> color, ColorSelection onSetColor,
                         std::function<void()> onAssignToClips);
void addHeaderHideLockItems(QMenu& menu, bool isHidden, bool isLocked, std::function<void()> onToggleHidden,
                            std::function<void()> onToggleLock);
QAction* addHeaderDeleteItem(QMenu& menu, const char* symbol, std::function<void()> onDelete);
// Opens a header's fresh context menu at the pointer; the menu deletes itself once closed.
void popUpHeaderMenu(QMenu* menu, const QPoint& globalPos);

// The track's name in a header's name row: a label, and the field that takes its place while the
// track is renamed in place, by the header's own command or by a left double click on the label
// (or just around it). Return ends the edit and hands the field's text, as typed, to the
// commit call; where Escape cancels, it ends the edit with nothing committed and is claimed
// before the window's shortcuts see it, so the editor's own Escape never runs.
class HeaderNameEditor : public QObject {
    Q_OBJECT
  public:
    enum class Escape { cancels, passesOn };
    HeaderNameEditor(QWidget* header, Escape escape, std::function<void(const QString& typed)> commit);

    QLabel* label() const { return label_; }
    QLineEdit* field() const { return field_; }
    void showName(const QString& name);
    // The field shows the name as shown, all of it selected, and takes the focus.
    void start();
    bool isEditing() const { return isEditing_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool startOnDoubleClick(const QMouseEvent& event);
    void commit();
    void end();

    QWidget* header_;
    Escape escape_;
    std::function<void(const QString&)> commit_;
    QLabel* label_;
    QLineEdit* field_;
    bool isEditing_ = false;
};

// Fades a widget in (shown) and out (hidden at the end) over the design's fast animation.
class HeaderFade : public QObject {
    Q_OBJECT
  public:
    explicit HeaderFade(QWidget* target);
    void setShown(bool shown);
    bool isShown() const { return shown_; }

  private:
    QWidget* target_;
    QVariantAnimation* animation_;
    bool shown_ = false;
};

// The text and adjustment headers keep a copy of what they show of their track: its name, lock
// and hidden flag, and its colour where the header shows one (`showsColor`). Finds the track with
// the copy's id among `tracks` and takes what it shows into the copy; false when the track is gone
// (the column drops the header with it) or nothing shown has changed since the last copy
// (`hasCopy` false: none yet), so a drag that rewrites the project at every step redraws no header.
template <class Track>
bool takeShownTrack(const std::vector<Track>& tracks, Track& copy, bool& hasCopy, bool showsColor) {
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == copy.id; });
    if (it == tracks.end()) return false;
    bool same = hasCopy && it->name == copy.name && it->isLocked == copy.isLocked && it->isHidden == copy.isHidden;
    same = same && (!showsColor || it->color == copy.color);
    if (same) return false;
    hasCopy = true;
    copy.name = it->name;
    copy.isLocked = it->isLocked;
    copy.isHidden = it->isHidden;
    if (showsColor) copy.color = it->color;
    return true;
}

// Shows the copy's name and its hide and lock states; `what` names the track in the help.
template <class Track>
void showHeaderTrack(HeaderNameEditor& name, PlainButton* hide, PlainButton* lock, const Track& copy,
                     const QString& what) {
    name.showName(copy.name);
    showHeaderHideState(hide, copy.isHidden, what);
    showHeaderLockState(lock, copy.isLocked, what);
}

} // namespace cutova
