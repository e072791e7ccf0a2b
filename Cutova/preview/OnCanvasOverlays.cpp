/*
 * Draws and edits text boxes and a clip's shape mask directly on the preview picture. The text and
 * mask layers read the app state afresh, turn stored fractions of the canvas into rectangles for
 * painting and hit tests, and turn mouse travel back into fractions written through the timeline
 * view model. An edit saves an undo state first, then sends live updates, then calls
 * finishLiveEdit. Typing happens in a child widget flanked by two width grips, which sync()
 * creates, places and removes. An observer calls sync() and repaints when the project, selection,
 * playhead, editing flag or overlay size changes.
 */
#include "preview/OnCanvasOverlays.h"
#include "preview/OnCanvasPainting.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "rendering/TextRenderService.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace cutova {

using namespace canvas;

// ======== text boxes

QSizeF TextBoxMeasurer::measure(const TextOverlay& o, QSizeF canvasPixels, const QRectF& canvas) {
    // An empty size on either side gives an empty result, which also keeps the division by the
    // pixel height below from meeting zero.
    if (canvasPixels.isEmpty() || canvas.isEmpty()) return {};
    const QString text = boxText(o);
    // The key joins the text, the font settings, the wrap width and the pixel size, with a control
    // character between the parts. A box without a wrap width is keyed as -1, so it does not share
    // an entry with one that has a real width. The on-screen canvas is left out on purpose:
    // resizing the preview only changes the scale applied at the end.
    const QString key = QStringLiteral("%1\x1f%2\x1f%3\x1f%4\x1f%5\x1f%6\x1f%7\x1f%8\x1f%9")
                            .arg(text, o.fontFamily)
                            .arg(int(o.fontWeight))
                            .arg(o.isItalic)
                            .arg(o.renderFontSize(), 0, 'g', 12)
                            .arg(o.letterSpacing, 0, 'g', 12)
                            .arg(o.lineHeightMultiple, 0, 'g', 12)
                            .arg(o.textBoxWidth ? *o.textBoxWidth : -1.0, 0, 'g', 12)
                            .arg(QStringLiteral("%1x%2").arg(canvasPixels.width()).arg(canvasPixels.height()));
    auto it = cache_.constFind(key);
    QSizeF laidOut;
    if (it != cache_.constEnd()) {
        laidOut = *it;
    } else {
        // A small bound: the boxes of one frame, and the sizes passed through while typing.
        if (cache_.size() >= 512) cache_.clear();
        laidOut = TextRenderService::layoutSize(o, text, canvasPixels.width(), canvasPixels.height());
        cache_.insert(key, laidOut);
    }
    // Layout happens in project pixels and is scaled to the screen afterwards. With a canvas 540
    // high on screen for 1080 pixels, k is 0.5, so a 400 x 100 layout comes back as 200 x 50.
    const double k = canvas.height() / canvasPixels.height();
    return laidOut * k;
}

TextBoxesLayer::TextBoxesLayer(AppState& appState, TimelineViewModel& timelineVM)
    : appState_(appState), timelineVM_(timelineVM) {}

// The widgets are children of the overlay but hold references to this layer or to the state it was
// given, so they must not outlive it. Deleting a null pointer does nothing, so widgets that were
// not created need no check.
TextBoxesLayer::~TextBoxesLayer() {
    delete editor_.data();
    delete leftGrip_.data();
    delete rightGrip_.data();
}

// Where the picture lies on screen, in overlay coordinates. Without an overlay it is empty, and
// the callers take an empty canvas as nothing to show or edit.
QRectF TextBoxesLayer::canvas() const {
    return overlay() ? overlay()->canvasRect() : QRectF();
}

// The project's own pixel size, not the size on screen. The measurer needs both to convert between
// them.
QSizeF TextBoxesLayer::canvasPixels() const {
    return overlay() ? overlay()->canvasSize() : QSizeF();
}

// Builds the boxes on each call rather than storing them, so painting, hit tests and editor
// placement work from the same rules. The result keeps the timeline's overlay order, which boxAt
// relies on.
std::vector<TextBoxesLayer::Box> TextBoxesLayer::boxes(const QRectF& c) const {
    std::vector<Box> out;
    const auto& project = appState_.currentProject.get();
    if (!project || c.isEmpty()) return out;
    const double t = appState_.currentTime();
    const UuidSet& selected = appState_.selectedTextOverlayIDs.get();
    const bool editing = appState_.isEditingTextOverlay.get();
    for (const TextOverlay& o : project->timeline.allTextOverlays()) {
        if (!isVisibleAt(o, t)) continue;
        Box box;
        box.overlay = o;
        box.centre = textBoxCentre(o, c);
        QSizeF measured = measurer_.measure(o, canvasPixels(), c);
        box.selected = selected.contains(o.id);
        // The editing flag belongs to the whole app, so it counts for a box only while that box is
        // selected.
        box.editing = box.selected && editing;
        std::optional<double> width = o.textBoxWidth;
        // During a grip drag the width under the pointer replaces the stored one. The override is
        // in screen units and textBoxSize takes a fraction, so 300 on a canvas 600 wide becomes
        // 0.5.
        if (box.editing && widthOverride_) width = *widthOverride_ / c.width();
        box.size = textBoxSize(measured, width, c);
        out.push_back(std::move(box));
    }
    return out;
}

std::optional<TextBoxesLayer::Box> TextBoxesLayer::boxAt(const QPointF& point) const {
    // Searches from the last box to the first, so where boxes overlap the one painted later wins.
    // The box being edited is passed over, because its editor widget handles the mouse there.
    const std::vector<Box> all = boxes(canvas());
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!it->editing && it->rect().contains(point)) return *it;
    return std::nullopt;
}

// Finds the box that the inline editor belongs to. Since boxes() drops overlays that are not
// visible at the current time, this is also empty when the playhead leaves the overlay, and sync()
// then closes the editor although the editing flag stays on.
std::optional<TextBoxesLayer::Box> TextBoxesLayer::editedBox(const QRectF& c) const {
    if (!appState_.isEditingTextOverlay.get()) return std::nullopt;
    const auto id = appState_.selectedTextOverlayID();
    if (!id) return std::nullopt;
    for (Box& box : boxes(c))
        if (box.overlay.id == *id) return box;
    return std::nullopt;
}

bool TextBoxesLayer::hitTest(const QPointF& point) const {
    return boxAt(point).has_value();
}

// A selected box counts as a handle over its whole area. Only the topmost box is asked, so an
// unselected box lying over a selected one gives false.
bool TextBoxesLayer::hitTestHandle(const QPointF& point) const {
    const auto box = boxAt(point);
    return box && box->selected;
}

std::optional<QCursor> TextBoxesLayer::cursorAt(const QPointF& point) const {
    if (boxAt(point)) return QCursor(Qt::OpenHandCursor);
    return std::nullopt;
}

void TextBoxesLayer::paint(QPainter& p, const QRectF& c) {
    for (const Box& box : boxes(c)) {
        if (box.editing) {
            // The editor's outline; the field itself is a child widget above.
            const QSizeF size = editorSize(box.size, c);
            const QRectF frame(box.centre - QPointF(size.width() / 2, size.height() / 2), size);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(withOpacity(CutovaColors::accent(), 0.7), 1.5));
            // Half the 1.5 pen width is taken off each side, which keeps the whole stroke inside
            // the frame.
            p.drawRoundedRect(frame.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
            for (const QRectF grip : {QRectF(frame.left(), frame.top(), kEditorGripWidth, frame.height()),
                                      QRectF(frame.right() - kEditorGripWidth, frame.top(), kEditorGripWidth,
                                             frame.height())}) {
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(CutovaColors::accent(), 0.6));
                // The visible bar is 3 x 24 and centred in the strip; the area that takes the
                // mouse is the full strip, covered by the grip widget.
                p.drawRoundedRect(QRectF(grip.center() - QPointF(1.5, 12), QSizeF(3, 24)), 2, 2);
            }
            continue;
        }
        if (!box.selected) continue;
        p.setBrush(Qt::NoBrush);
        p.setPen(dashedPen(Qt::white, 1.5));
        p.drawRoundedRect(box.rect().adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    if (moving_) {
        if (snappedX_) drawGuide(p, {c.center().x(), c.top()}, {c.center().x(), c.bottom()}, kGuideYellow, 1);
        if (snappedY_) drawGuide(p, {c.left(), c.center().y()}, {c.right(), c.center().y()}, kGuideYellow, 1);
    }
    // A full-width snap touches both canvas edges, so it passes both tests below and draws two
    // guides.
    if (resizing_ && resizeEdge_ != ResizeSnapEdge::none) {
        if (resizeEdge_ == ResizeSnapEdge::leftEdge || resizeEdge_ == ResizeSnapEdge::fullWidth)
            drawGuide(p, c.topLeft(), c.bottomLeft(), kGuideGreen, 1);
        if (resizeEdge_ == ResizeSnapEdge::rightEdge || resizeEdge_ == ResizeSnapEdge::fullWidth)
            drawGuide(p, c.topRight(), c.bottomRight(), kGuideGreen, 1);
    }
}

// A press only remembers what lies under the pointer. Whether it becomes a move or a click is
// settled by mouseMove and mouseRelease, so the selection does not change here.
void TextBoxesLayer::mousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto box = boxAt(event->position());
    pressedID_ = box ? std::optional<Uuid>(box->overlay.id) : std::nullopt;
    drag_.press(event->position());
}

void TextBoxesLayer::mouseMove(QMouseEvent* event) {
    if (!pressedID_ || !drag_.isPressed) return;
    // Only a selected, unlocked box moves (the whole selection); another box only takes clicks.
    const auto& project = appState_.currentProject.get();
    if (!appState_.selectedTextOverlayIDs->contains(*pressedID_)) return;
    // Only the overlay's own lock stops the drag at this point. Locks that come from a track are
    // checked for each overlay in moveTo, so the unlocked part of the selection can still follow
    // the pointer.
    if (project)
        for (const TextOverlay& o : project->timeline.allTextOverlays())
            if (o.id == *pressedID_ && o.isLocked) return;
    if (!drag_.reached(event->position(), kHandleDragStart)) return;
    moveTo(event->position());
}

// Moves the selection to its start positions plus the whole pointer travel since the press.
// Working from the start rather than from the last step keeps snapping from adding up and lets a
// box leave a snap again. On a canvas 800 wide, 80 to the right is a dx of 0.1, so a box that
// began at 0.3 aims for 0.4 before snapping.
void TextBoxesLayer::moveTo(const QPointF& position) {
    const UuidSet ids = appState_.selectedTextOverlayIDs.get();
    const QRectF c = canvas();
    if (ids.empty() || c.isEmpty() || !isFinitePoint(position)) return;
    // The first step opens the gesture. The undo state has to be saved before any position is
    // written, or undo would return to a half-moved selection.
    if (!moving_) {
        moving_ = true;
        timelineVM_.saveUndoState(kChangeEffect);
        startPositions_.clear();
        if (const auto& project = appState_.currentProject.get())
            for (const TextOverlay& o : project->timeline.allTextOverlays())
                if (ids.contains(o.id)) startPositions_[o.id] = QPointF(o.positionX, o.positionY);
    }
    const QPointF moved = position - drag_.pressPosition;
    const double dx = moved.x() / c.width(), dy = moved.y() / c.height();
    std::map<Uuid, QPointF> targets;
    // The first overlay may switch a guide on or off, while later ones may only switch it on. A
    // guide therefore shows if one box of the selection snaps, even when the boxes after it do
    // not.
    bool first = true;
    for (const Uuid& id : ids) {
        const auto start = startPositions_.find(id);
        // An overlay without a recorded start, such as one selected after the drag began, has
        // nothing to be moved from and is left out.
        if (start == startPositions_.end()) {
            first = false;
            continue;
        }
        const SnappedValue x = snappedTextPosition(start->second.x() + dx);
        const SnappedValue y = snappedTextPosition(start->second.y() + dy);
        if (x.snapped) snappedX_ = true;
        else if (first) snappedX_ = false;
        if (y.snapped) snappedY_ = true;
        else if (first) snappedY_ = false;
        first = false;
        // Locked overlays (by their own flag or their track's) keep their place.
        if (!timelineVM_.isTextOverlayLocked(id)) targets[id] = QPointF(x.value, y.value);
    }
    if (targets.empty()) return;
    UuidSet moving;
    for (const auto& [id, target] : targets) moving.insert(id);
    // One live step for the whole selection: one refresh of the picture per pointer change.
    timelineVM_.updateTextOverlays(moving, [&targets](TextOverlay& o) {
        const auto it = targets.find(o.id);
        if (it == targets.end()) return;
        o.positionX = it->second.x();
        o.positionY = it->second.y();
    });
}

// Ends a move for both a release and a cancel. The boxes stay where the last step put them;
// nothing is rolled back.
void TextBoxesLayer::endMove() {
    // Remembered before the state is cleared, because only a drag that really began has an edit to
    // finish.
    const bool moved = moving_;
    moving_ = false;
    snappedX_ = snappedY_ = false;
    startPositions_.clear();
    drag_.reset();
    pressedID_.reset();
    // The save asked for at the end carries the final position, however long the drag took.
    if (moved) timelineVM_.finishLiveEdit();
    if (overlay()) overlay()->update();
}

void TextBoxesLayer::mouseRelease(QMouseEvent* event) {
    // Once the drag threshold has been passed the release is not a click, even if moveTo returned
    // before it started a move.
    if (moving_ || drag_.hasStarted) {
        endMove();
        return;
    }
    const auto id = pressedID_;
    // An unselected or locked box leaves mouseMove before the drag can start, so hasStarted cannot
    // tell a click from a long pull there. The distance from the press point decides instead.
    const bool clicked = drag_.isPressed && QLineF(drag_.pressPosition, event->position()).length() < kClipMoveDragStart;
    drag_.reset();
    pressedID_.reset();
    if (id && clicked)
        appState_.selectTextOverlay(*id, event->modifiers().testFlag(Qt::ControlModifier),
                                    event->modifiers().testFlag(Qt::ShiftModifier));
}

void TextBoxesLayer::mouseDoubleClick(QMouseEvent* event) {
    const auto box = boxAt(event->position());
    // Forgetting the press keeps the release that follows a double click from counting as one more
    // click and changing the selection.
    drag_.reset();
    pressedID_.reset();
    if (!box) return;
    // The selection must come before the flag: setting the flag runs sync(), which looks for the
    // editor's box through the selected overlay. A locked box is selected but not opened.
    appState_.selectTextOverlay(box->overlay.id, false, false);
    if (!box->overlay.isLocked) appState_.isEditingTextOverlay = true;
}

void TextBoxesLayer::cancelGesture() {
    if (moving_) endMove();
    drag_.reset();
    pressedID_.reset();
}

// The two strips on the editor's edges that change the text box width.
class TextWidthGrip : public QWidget {
  public:
    TextWidthGrip(TextBoxesLayer& layer, bool right, QWidget* parent) : QWidget(parent), layer_(layer), right_(right) {
        setObjectName(right ? QStringLiteral("rightWidthGrip") : QStringLiteral("leftWidthGrip"));
        setCursor(Qt::SizeHorCursor);
        // Leaves the strip unfilled, so the bar that the overlay paints beneath it stays visible.
        setAttribute(Qt::WA_NoSystemBackground);
        setFixedWidth(int(kEditorGripWidth));
    }

  protected:
    // The grip moves along with the edge it drags, so positions in its own coordinates would shift
    // during the gesture. The parent's coordinates stay still and give the true pointer travel.
    QPointF overlayPosition(QMouseEvent* e) const { return mapToParent(e->position()); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) layer_.gripPressed(right_, overlayPosition(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override { layer_.gripMoved(overlayPosition(e)); }
    void mouseReleaseEvent(QMouseEvent*) override { layer_.gripReleased(); }
    void mouseDoubleClickEvent(QMouseEvent*) override { layer_.gripDoubleClicked(); }

  private:
    TextBoxesLayer& layer_;
    bool right_;
};

// The grips are made once, on first use, and afterwards only shown and hidden. The overlay is
// their parent, so without one there is nothing to create.
void TextBoxesLayer::ensureWidgets() {
    if (!overlay()) return;
    if (!leftGrip_) leftGrip_ = new TextWidthGrip(*this, false, overlay());
    if (!rightGrip_) rightGrip_ = new TextWidthGrip(*this, true, overlay());
}

// Brings the editor and the grips in line with the current state. It can be called at any time and
// as often as needed: it creates what is missing, restyles and places what exists, and puts
// everything away when no unlocked box is being edited.
void TextBoxesLayer::sync() {
    if (!overlay()) return;
    const QRectF c = canvas();
    const auto box = editedBox(c);
    if (!box || box->overlay.isLocked) {
        if (editor_) {
            editor_->hide();
            // Deletion is deferred because this can run inside the editor's own key handler:
            // Escape clears the editing flag, and the observer calls sync() before that handler
            // has returned.
            editor_->deleteLater();
        }
        editor_ = nullptr;
        if (leftGrip_) leftGrip_->hide();
        if (rightGrip_) rightGrip_->hide();
        // If editing ends in the middle of a resize, the drag is closed here. gripReleased calls
        // sync() again, but it clears resizing_ first, so the second pass does not come back to
        // this call.
        if (resizing_) gripReleased();
        return;
    }
    const double s = previewScale(c);
    // An editor is tied to one overlay for its whole life, so a change of selection needs a new
    // one rather than a reload.
    if (editor_ && editor_->overlayID() != box->overlay.id) {
        editor_->hide();
        editor_->deleteLater();
        editor_ = nullptr;
    }
    if (!editor_) {
        editor_ = new InlineTextEditor(appState_, timelineVM_, box->overlay, s, overlay());
        editor_->setObjectName(QStringLiteral("inlineTextEditor"));
    } else {
        // Only the style is refreshed. The text is left alone, because the editor is where it is
        // being typed and replacing it would disturb the cursor.
        editor_->applyStyle(box->overlay, s);
    }
    ensureWidgets();
    const QSizeF size = editorSize(box->size, c);
    const QRectF frame(box->centre - QPointF(size.width() / 2, size.height() / 2), size);
    // Widgets need whole pixels, so the frame is widened to the smallest integer rectangle that
    // contains it.
    const QRect whole = frame.toAlignedRect();
    editor_->setGeometry(whole);
    // Needs the new height, so it has to follow setGeometry.
    editor_->centreVertically();
    editor_->show();
    leftGrip_->setGeometry(whole.left(), whole.top(), int(kEditorGripWidth), whole.height());
    // QRect::right() is left + width - 1, hence the + 1. For a frame at 100 with width 200,
    // right() is 299, and the strip ends exactly at 300.
    rightGrip_->setGeometry(whole.right() + 1 - int(kEditorGripWidth), whole.top(), int(kEditorGripWidth),
                            whole.height());
    for (QWidget* grip : {leftGrip_.data(), rightGrip_.data()}) {
        grip->show();
        // A newly created editor lies above older siblings, so the grips are raised again each
        // time to keep receiving the mouse at the edges.
        grip->raise();
    }
}

void TextBoxesLayer::gripPressed(bool right, QPointF position) {
    gripRight_ = right;
    gripDrag_.press(position);
}

void TextBoxesLayer::gripMoved(QPointF position) {
    // The travel must pass the drag threshold first, so a plain click or a double click on a grip
    // does not alter the width.
    if (!gripDrag_.isPressed || !gripDrag_.reached(position, kHandleDragStart)) return;
    const QRectF c = canvas();
    const auto box = editedBox(c);
    if (!box || !isFinitePoint(position)) return;
    // Runs once per drag: it saves the undo state before the first width is written and fixes the
    // width that later steps are measured from.
    if (!resizing_) {
        resizing_ = true;
        timelineVM_.saveUndoState(kEditText);
        // From the stored wrap width (or the text's own width when it has none), never from the
        // editor's, which is wider: each new grab starts where the last one left the text.
        const QSizeF measured = measurer_.measure(box->overlay, canvasPixels(), c);
        startWidth_ = box->overlay.textBoxWidth ? *box->overlay.textBoxWidth * c.width() : measured.width();
    }
    // Pulling outward widens the box on either side. A move of -30 on the left grip becomes +30,
    // and so does a move of +30 on the right one.
    const double delta = (position - gripDrag_.pressPosition).x() * (gripRight_ ? 1 : -1);
    const SnappedWidth snapped = snappedTextWidth(startWidth_, delta, box->centre.x(), c);
    resizeEdge_ = snapped.edge;
    // Kept besides the stored fraction, so that boxes() shows this width while the drag lasts.
    widthOverride_ = snapped.width;
    if (const auto fraction = textBoxWidthFraction(snapped.width, c))
        timelineVM_.updateTextOverlay(box->overlay.id, [&](TextOverlay& o) { o.textBoxWidth = *fraction; });
    sync();
    // No null check is needed here: a box was found, so the canvas was not empty, which requires
    // an overlay.
    overlay()->update();
}

// Ends a resize, or does little more than resynchronise when the grip was only clicked. The width
// is copied out and the drag state cleared before anything is written, because the updates below
// can lead back into sync().
void TextBoxesLayer::gripReleased() {
    const bool wasResizing = resizing_;
    const auto width = widthOverride_;
    gripDrag_.reset();
    resizing_ = false;
    widthOverride_.reset();
    resizeEdge_ = ResizeSnapEdge::none;
    if (wasResizing) {
        const QRectF c = canvas();
        const auto id = appState_.selectedTextOverlayID();
        if (width && id)
            if (const auto fraction = textBoxWidthFraction(*width, c))
                timelineVM_.updateTextOverlay(*id, [&](TextOverlay& o) { o.textBoxWidth = *fraction; });
        // Called only after a real resize, so that it pairs with the undo state saved in
        // gripMoved.
        timelineVM_.finishLiveEdit();
    }
    if (overlay()) {
        sync();
        overlay()->update();
    }
}

// Removes the wrap width, so the box goes back to the size of its own text. This is a complete
// edit with its own undo step, separate from dragging.
void TextBoxesLayer::gripDoubleClicked() {
    gripDrag_.reset();
    const auto id = appState_.selectedTextOverlayID();
    if (!id || timelineVM_.isTextOverlayLocked(*id)) return;
    timelineVM_.saveUndoState(kEditText);
    timelineVM_.updateTextOverlay(*id, [](TextOverlay& o) { o.textBoxWidth = std::nullopt; });
    timelineVM_.finishLiveEdit();
}

// ======== inline text editor

InlineTextEditor::InlineTextEditor(AppState& appState, TimelineViewModel& timelineVM, const TextOverlay& overlay,
                                   double scaleFactor, QWidget* parent)
    : QTextEdit(parent), appState_(appState), timelineVM_(timelineVM), overlayID_(overlay.id) {
    setAcceptRichText(false);
    setFrameStyle(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // With no margin in the document itself, the viewport margins alone decide how far the text
    // sits from the frame.
    document()->setDocumentMargin(0);
    setViewportMargins(8, 4, 8, 4);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    applyStyle(overlay, scaleFactor);
    setPlainText(overlay.text);
    // Records what the overlay already holds, so that textWasChanged can tell real typing from a
    // signal that leaves the text the same.
    written_ = overlay.text;
    moveCursor(QTextCursor::End);
    loading_ = false;
    // Connected after the text is loaded, so filling the editor is not taken for typing and makes
    // no undo step.
    connect(this, &QTextEdit::textChanged, this, &InlineTextEditor::textWasChanged);
    // After the selection's own focus reset, which runs on the next turn.
    QTimer::singleShot(50, this, [this] { setFocus(Qt::OtherFocusReason); });
}

QFont InlineTextEditor::editorFont(const TextOverlay& overlay, double scaleFactor) {
    // The font size follows the preview scale but does not go below 12, so small text stays
    // readable while typing. 40 at a scale of 0.5 gives 20, and 40 at 0.2 would give 8 and is
    // raised to 12. A product that is not finite counts as 0 and also ends at 12.
    const double size = std::max(std::isfinite(overlay.fontSize * scaleFactor) ? overlay.fontSize * scaleFactor : 0.0, 12.0);
    if (QFontDatabase::hasFamily(overlay.fontFamily)) {
        QFont font(overlay.fontFamily);
        font.setPixelSize(std::max(1, int(std::lround(size))));
        return font;
    }
    // Indexed directly by the overlay's weight value, so the order and number of entries must
    // match that enum.
    static const QFont::Weight weights[] = {QFont::Thin,     QFont::Light, QFont::Normal,     QFont::Medium,
                                            QFont::DemiBold, QFont::Bold,  QFont::ExtraBold, QFont::Black};
    return CutovaTypography::systemFont(size, weights[int(overlay.fontWeight)]);
}

void InlineTextEditor::applyStyle(const TextOverlay& overlay, double scaleFactor) {
    const QFont font = editorFont(overlay, scaleFactor);
    // sync() runs on each playhead change, so the font is set only when it differs, which avoids
    // needless layout work. The alignment below is guarded in the same way.
    if (this->font() != font) setFont(font);
    QPalette p = palette();
    // Limits colour parts to 0 to 1. A value that is not finite becomes 1, because clamping would
    // let NaN through.
    const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; };
    p.setColor(QPalette::Text, QColor::fromRgbF(float(unit(overlay.colorRed)), float(unit(overlay.colorGreen)),
                                                float(unit(overlay.colorBlue)), float(unit(overlay.colorAlpha))));
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    const Qt::Alignment alignment = overlay.alignment == TextAlignment::left    ? Qt::AlignLeft
                                    : overlay.alignment == TextAlignment::right ? Qt::AlignRight
                                                                                : Qt::AlignHCenter;
    QTextOption option = document()->defaultTextOption();
    if (option.alignment() != alignment) {
        option.setAlignment(alignment);
        document()->setDefaultTextOption(option);
    }
}

void InlineTextEditor::centreVertically() {
    // The text stays where the picture showed it: as much room above it as below, 4 at least.
    const double text = document()->size().height();
    // In an editor 100 high, text 60 high gets 20 above it. Text 96 high would get 2 and is held
    // at 4.
    const int top = std::max(4, int(std::floor((height() - text) / 2)));
    if (viewportMargins().top() != top) setViewportMargins(8, top, 8, 4);
}

// Runs on each document change and passes real edits on to the overlay. Centring comes first
// because it is needed whatever the later checks decide.
void InlineTextEditor::textWasChanged() {
    centreVertically();
    if (loading_) return;
    const QString text = toPlainText();
    // QTextEdit also emits this signal for formatting changes. Without the comparison, a restyle
    // could be saved as an edit.
    if (text == written_) return;
    written_ = text;
    // A locked overlay keeps its text: nothing to undo, nothing changed.
    if (timelineVM_.isTextOverlayLocked(overlayID_)) return;
    // The undo state is saved before the first change only, so a run of typing is undone as one
    // step rather than letter by letter.
    if (!recordedStep_) {
        recordedStep_ = true;
        timelineVM_.saveUndoState(kEditText);
    }
    timelineVM_.updateTextOverlay(overlayID_, [&text](TextOverlay& o) { o.text = text; });
    // Every keystroke is a change the save must carry.
    timelineVM_.finishLiveEdit();
}

void InlineTextEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Only the flag is cleared; the observer reacts to it and sync() takes the editor away.
        // The text needs no saving here, since each change was written as it was typed.
        appState_.isEditingTextOverlay = false;
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// ======== shape mask

MaskLayer::MaskLayer(AppState& appState, TimelineViewModel& timelineVM)
    : appState_(appState), timelineVM_(timelineVM) {}

QRectF MaskLayer::canvas() const {
    return overlay() ? overlay()->canvasRect() : QRectF();
}

// The mask being edited is the first enabled shape mask of the selected clip. The effect is
// returned as a copy together with the lock state, so callers get both from one reading.
std::optional<MaskLayer::Edited> MaskLayer::edited() const {
    const auto clip = appState_.selectedClip();
    if (!clip) return std::nullopt;
    const Effect* mask = firstEnabledEffect(*clip, EffectType::shapeMask);
    if (!mask) return std::nullopt;
    return Edited{clip->id, *mask, appState_.hasSelectedClipOnLockedTrack()};
}

std::optional<TurnedBox> MaskLayer::maskBox(const QRectF& c) const {
    const auto e = edited();
    if (!e) return std::nullopt;
    // The namespace has to be spelled out, because the member function of the same name hides the
    // free one.
    return canvas::maskBox(c, maskShape(e->effect));
}

// Tests the parts from top to bottom as they are painted: the rotation handle, then the resize
// handles in reverse order, then the inside. The handle in the result has a meaning only for a
// resize; elsewhere topLeft just fills the place. A locked mask offers nothing to grab.
std::pair<MaskLayer::Element, MaskHandle> MaskLayer::elementAt(const QPointF& point) const {
    const auto e = edited();
    if (!e || e->locked) return {Element::none, MaskHandle::topLeft};
    const TurnedBox box = canvas::maskBox(canvas(), maskShape(e->effect));
    const double w = box.size.width(), h = box.size.height();
    if (QLineF(box.up(h / 2 + kMaskRotationHandleOffset), point).length() <= kMaskHandleHitSize / 2)
        return {Element::rotate, MaskHandle::topLeft};
    for (auto it = std::rbegin(kMaskHandles); it != std::rend(kMaskHandles); ++it)
        if (QLineF(box.map(maskHandleOffset(*it, w, h)), point).length() <= kMaskHandleHitSize / 2)
            return {Element::resize, *it};
    TurnedBox region = box;
    // The area for moving is drawn in by 10 on each side to keep it clear of the edges, but it
    // stays at least 10 wide and high. A 100 x 60 mask gives 80 x 40, and one 25 wide gives 10
    // rather than 5.
    region.size = QSizeF(std::max(w - 20, 10.0), std::max(h - 20, 10.0));
    if (region.contains(point)) return {Element::move, MaskHandle::topLeft};
    return {Element::none, MaskHandle::topLeft};
}

std::optional<QCursor> MaskLayer::cursorAt(const QPointF& point) const {
    switch (elementAt(point).first) {
    case Element::move: return QCursor(Qt::OpenHandCursor);
    case Element::resize: return QCursor(Qt::CrossCursor);
    case Element::rotate: return QCursor(Qt::PointingHandCursor);
    default: return std::nullopt;
    }
}

void MaskLayer::paint(QPainter& p, const QRectF& c) {
    const auto e = edited();
    if (!e) return;
    const MaskShape shape = maskShape(e->effect);
    const TurnedBox box = canvas::maskBox(c, shape);
    const double w = box.size.width(), h = box.size.height();
    if (gesture_ == Element::move && drag_.hasStarted) {
        if (snappedX_) drawGuide(p, {c.center().x(), c.top()}, {c.center().x(), c.bottom()}, kGuideYellow, 0.5);
        if (snappedY_) drawGuide(p, {c.left(), c.center().y()}, {c.right(), c.center().y()}, kGuideYellow, 0.5);
    }
    drawTurnedOutline(p, box, dashedPen(CutovaColors::accent(), 1.5), shape.ellipse, false);
    // A locked mask still shows its outline, but without handles, which matches elementAt finding
    // nothing on it.
    if (e->locked) return;
    for (MaskHandle handle : kMaskHandles)
        drawHandle(p, box.map(maskHandleOffset(handle, w, h)), kMaskHandleSize, Qt::white, std::nullopt, 1);
    drawHandle(p, box.up(h / 2 + kMaskRotationHandleOffset), kMaskHandleSize, Qt::white, std::nullopt, 1);
    p.setPen(QPen(withOpacity(CutovaColors::accent(), 0.6), 1));
    p.drawLine(box.up(h / 2 + 2), box.up(h / 2 + 20));
}

void MaskLayer::mousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    std::tie(gesture_, handle_) = elementAt(event->position());
    drag_.press(event->position());
}

void MaskLayer::mouseMove(QMouseEvent* event) {
    if (gesture_ == Element::none || !drag_.isPressed) return;
    const bool wasStarted = drag_.hasStarted;
    if (!drag_.reached(event->position(), kMaskDragStart)) return;
    // begin() runs once, on the move that crosses the threshold. If it refuses, the started mark
    // is taken back, so a release does not try to finish an edit that was never opened.
    if (!wasStarted && !begin()) {
        drag_.hasStarted = false;
        return;
    }
    change(event->position());
    if (overlay()) overlay()->update();
}

// The event is not used, which is what allows cancelGesture to pass null. A cancel therefore keeps
// the changes made so far, just as a release does.
void MaskLayer::mouseRelease(QMouseEvent*) {
    if (drag_.hasStarted)
        end();
    else
        drag_.reset();
    gesture_ = Element::none;
}

void MaskLayer::cancelGesture() {
    mouseRelease(nullptr);
}

// Takes the snapshot that change() measures from: the shape, its centre and the pointer's angle at
// the press. The checks come before the undo state is saved, so a refused gesture leaves no empty
// undo step.
bool MaskLayer::begin() {
    const auto e = edited();
    const QRectF c = canvas();
    if (!appState_.selectedClipID() || !e || e->locked || c.isEmpty()) return false;
    effectID_ = e->effect.id;
    start_ = maskShape(e->effect);
    centre_ = canvas::maskBox(c, start_).centre;
    startAngle_ = lastAngle_ = angleAbout(centre_, drag_.pressPosition);
    timelineVM_.saveUndoState(kChangeEffect);
    return true;
}

// Computes new values from the starting shape and the whole travel, so calling it twice with the
// same move or resize position gives the same result.
void MaskLayer::change(const QPointF& position) {
    const auto clipID = appState_.selectedClipID();
    const QRectF c = canvas();
    if (!clipID || !effectID_ || c.isEmpty() || !isFinitePoint(position)) return;
    const QPointF moved = position - drag_.pressPosition;
    const double dx = moved.x() / c.width(), dy = moved.y() / c.height();
    std::vector<std::pair<QString, double>> values;
    switch (gesture_) {
    case Element::move: {
        const auto [x, y] = movedMaskCentre(start_.centreX, start_.centreY, dx, dy);
        snappedX_ = x.snapped;
        snappedY_ = y.snapped;
        values = {{QStringLiteral("maskCenterX"), x.value}, {QStringLiteral("maskCenterY"), y.value}};
        break;
    }
    case Element::resize: {
        const MaskShape m = resizedMask(start_, handle_, dx, dy);
        // Size and centre are sent together, so the picture does not show a new size around the
        // old centre.
        values = {{QStringLiteral("maskWidth"), m.width},
                  {QStringLiteral("maskHeight"), m.height},
                  {QStringLiteral("maskCenterX"), m.centreX},
                  {QStringLiteral("maskCenterY"), m.centreY}};
        break;
    }
    case Element::rotate: {
        // The angle is carried on from the last reading, so a pointer that circles the centre does
        // not make the mask jump where the measured angle wraps round. A mask that began at 10 and
        // a pointer that has turned by 30 give 40 before snapping.
        lastAngle_ = unwrapped(lastAngle_, angleAbout(centre_, position));
        // The pointer turning clockwise turns the mask clockwise with it.
        values = {{QStringLiteral("maskRotation"), snappedMaskRotation(start_.rotation + (lastAngle_ - startAngle_))}};
        break;
    }
    default:
        return;
    }
    timelineVM_.updateEffectParameters(*effectID_, *clipID, values);
}

void MaskLayer::end() {
    // The effect id is set only by a successful begin(), so it tells whether an edit is open and
    // has to be finished.
    const bool wrote = effectID_.has_value();
    drag_.reset();
    effectID_.reset();
    snappedX_ = snappedY_ = false;
    if (wrote) timelineVM_.finishLiveEdit();
    if (overlay()) overlay()->update();
}

// ======== installing

namespace {

// Keeps the layers in step with the app state: repaints on every change they show, places the
// inline editor, and gives the preview a fresh picture when in-place editing starts or stops.
class OnCanvasObserver : public QObject {
  public:
    // The overlay is the parent, so the observer goes away with the widget it watches.
    OnCanvasObserver(PreviewOverlay& overlay, AppState& appState, TimelineViewModel& timelineVM, TextBoxesLayer& text)
        : QObject(&overlay), overlay_(overlay), timelineVM_(timelineVM), text_(text),
          wasEditing_(appState.isEditingTextOverlay.get()) {
        overlay.installEventFilter(this);
        const auto refresh = [this] { changed(); };
        appState.currentProject.subscribe(this, [refresh](const auto&) { refresh(); });
        appState.selectedClipIDs.subscribe(this, [refresh](const auto&) { refresh(); });
        appState.selectedTextOverlayIDs.subscribe(this, [refresh](const auto&) { refresh(); });
        appState.playheadClock.time.subscribe(this, [refresh](const auto&) { refresh(); });
        appState.isEditingTextOverlay.subscribe(this, [this, refresh](bool editing) {
            // A new picture is requested only when the flag really changes. It is asked for before
            // refresh() places or removes the editor.
            if (editing != wasEditing_) {
                wasEditing_ = editing;
                timelineVM_.refreshOverlays();
            }
            refresh();
        });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &overlay_ && event->type() == QEvent::Resize) changed();
        // Returning false lets the overlay handle the resize itself afterwards; the filter only
        // looks on.
        return false;
    }

  private:
    void changed() {
        text_.sync();
        overlay_.update();
        // Once more after the other observers of the same change (the canvas size among them).
        if (syncQueued_) return;
        // Several changes in one turn of the event loop share a single queued sync. The flag is
        // cleared before that sync runs, so a change it causes can queue another.
        syncQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            syncQueued_ = false;
            text_.sync();
        });
    }

    PreviewOverlay& overlay_;
    TimelineViewModel& timelineVM_;
    TextBoxesLayer& text_;
    bool wasEditing_;
    bool syncQueued_ = false;
};

} // namespace

void installOnCanvasOverlays(PreviewOverlay& overlay, AppState& appState, TimelineViewModel& timelineVM) {
    overlay.addLayer(std::make_unique<ClipHandlesLayer>(appState, timelineVM));
    // The overlay takes ownership of the layer. The plain pointer is kept so that the observer can
    // call sync() on it.
    auto* text = static_cast<TextBoxesLayer*>(overlay.addLayer(std::make_unique<TextBoxesLayer>(appState, timelineVM)));
    overlay.addLayer(std::make_unique<MaskLayer>(appState, timelineVM));
    new OnCanvasObserver(overlay, appState, timelineVM, *text);
    // Places the editor at once if editing is already on, since the observer reacts only to later
    // changes.
    text->sync();
}

} // namespace cutova
