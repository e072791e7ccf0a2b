/*
 * Builds the small widgets and menu entries that a track header is assembled from, and runs its
 * two pieces of behaviour, the rename in place and the fade. The make functions return parts
 * parented to the header, and the show functions only restyle a button from the flags passed in,
 * so the caller calls them again after a change. Menu entries end in one helper that binds a
 * callback to the life of the menu. HeaderNameEditor watches its header, and where Escape cancels
 * also its field, through an event filter, with one editing flag guarding the start, commit and
 * end of an edit.
 */
#include "timeline/frame/TrackHeaderControls.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "timeline/frame/LaneColors.h"

#include <QAction>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace cutova {

namespace {

// The one-line plain field a header renames its track in, hidden until editing starts.
QLineEdit* makeHeaderNameField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("trackNameField"));
    field->setAccessibleName(QStringLiteral("Track name"));
    field->setFrame(false);
    field->setFont(CutovaTypography::labelSmall());
    field->setPlaceholderText(QString());
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border-radius: 2px; padding: 0 2px; }")
                             .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary())));
    field->setFixedHeight(14);
    // An explicitly hidden child stays hidden when the header itself is shown, so the field
    // appears only when an edit starts.
    field->hide();
    return field;
}

// Plain text keeps a name that contains markup from being rendered as rich text. The small minimum
// width lets the layout squeeze a long name; without it the label would ask for the width of its
// whole text.
QLabel* makeHeaderNameLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("trackName"));
    label->setFont(CutovaTypography::labelSmall());
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(10);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, CutovaColors::textSecondary());
    label->setPalette(palette);
    return label;
}

} // namespace

// Installs the stack as the header's own layout, so the header must not have one yet. Adding the
// rows to the stack hands over their ownership, and the returned pointers are only for filling
// them. The equal stretches above and below share the spare height and so keep the pair centred.
HeaderRows makeHeaderRows(QWidget* header) {
    auto* stack = new QVBoxLayout(header);
    stack->setContentsMargins(8, 2, 8, 2);
    stack->setSpacing(2);
    HeaderRows rows;
    rows.name = new QHBoxLayout;
    rows.name->setSpacing(2);
    rows.buttons = new QHBoxLayout;
    rows.buttons->setSpacing(6);
    stack->addStretch(1);
    stack->addLayout(rows.name);
    stack->addLayout(rows.buttons);
    stack->addStretch(1);
    return rows;
}

// The fixed size makes the name start at the same place whichever picture is set.
QLabel* makeHeaderSymbol(QWidget* parent) {
    auto* symbol = new QLabel(parent);
    symbol->setFixedSize(10, 12);
    symbol->setAlignment(Qt::AlignCenter);
    return symbol;
}

PlainButton* makeHeaderRowButton(QWidget* parent) {
    PlainButtonStyle style;
    style.symbolSize = 10;
    style.fixedSize = QSize(14, 14);
    auto* button = new PlainButton(style, parent);
    // A click leaves the keyboard focus where it was, for example in a name field that is being
    // edited.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void setHeaderButton(PlainButton* button, const char* symbol, const QColor& color, const QString& help) {
    button->setSymbol(QString::fromLatin1(symbol));
    button->setForeground(color);
    button->setToolTip(help);
}

// The symbol tells the present state while the tooltip tells what a click does: a hidden video
// track shows the slashed eye with "Show track".
void showHeaderHideState(PlainButton* button, bool isHidden, const QString& what, bool isAudio) {
    if (isHidden)
        setHeaderButton(button, isAudio ? "speaker.slash.fill" : "eye.slash.fill", CutovaColors::textMuted(),
                        QStringLiteral("Show ") + what);
    else
        setHeaderButton(button, isAudio ? "speaker.wave.2.fill" : "eye.fill", CutovaColors::textTertiary(),
                        QStringLiteral("Hide ") + what);
}

void showHeaderLockState(PlainButton* button, bool isLocked, const QString& what) {
    if (isLocked)
        setHeaderButton(button, "lock.fill", CutovaColors::accent(), QStringLiteral("Unlock ") + what);
    else
        setHeaderButton(button, "lock.open.fill", CutovaColors::textTertiary(), QStringLiteral("Lock ") + what);
}

QColor headerFill(std::optional<TimelineColor> tag) {
    return tag ? tagDisplayColor(*tag, 0.15) : CutovaColors::backgroundSecondary();
}

void paintHeaderBackground(QPainter& painter, const QRect& rect, const QColor& fill) {
    painter.fillRect(rect, fill);
    // QRect::bottom() is the last row inside the rectangle, so with top 0 and height 60 the
    // divider covers row 59. It is painted after the fill, which would otherwise cover it.
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), CutovaColors::divider());
}

QAction* addHeaderMenuEntry(QMenu& menu, const char* symbol, const QString& text, std::function<void()> action) {
    QAction* item = symbol && *symbol
                        ? menu.addAction(IconRegistry::icon(QString::fromLatin1(symbol), 14, CutovaColors::textSecondary()), text)
                        : menu.addAction(text);
    // The menu is the context of the connection, so the stored callback goes away with the menu.
    // An empty callback is allowed and makes the entry do nothing.
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] {
        if (action) action();
    });
    return item;
}

// Replaces the icon the entry was created with by one in the error colour. An entry without a
// symbol gets only the property.
void makeDestructive(QAction* entry, const char* symbol) {
    if (symbol && *symbol) entry->setIcon(IconRegistry::icon(QString::fromLatin1(symbol), 14, CutovaColors::error()));
    entry->setProperty("destructive", true);
}

void addHeaderColorItems(QMenu& menu, std::optional<TimelineColor> color, ColorSelection onSetColor,
                         std::function<void()> onAssignToClips) {
    QMenu* colors = menu.addMenu(IconRegistry::icon(u"paintpalette", 14, CutovaColors::textSecondary()),
                                 QStringLiteral("Track Color"));
    addColorPaletteItems(*colors, color, [onSetColor = std::move(onSetColor)](std::optional<TimelineColor> c) {
        if (onSetColor) onSetColor(c);
    });
    QAction* assign =
        addHeaderMenuEntry(menu, "paintbrush", QStringLiteral("Assign Track Color to Clips"), std::move(onAssignToClips));
    // Decided once, while the menu is built, so a menu has to be built afresh to follow a later
    // change of colour.
    assign->setEnabled(color.has_value());
}

// Both wordings of a pair run the same toggle; the flags choose only the text and symbol.
void addHeaderHideLockItems(QMenu& menu, bool isHidden, bool isLocked, std::function<void()> onToggleHidden,
                            std::function<void()> onToggleLock) {
    if (isHidden)
        addHeaderMenuEntry(menu, "eye.fill", QStringLiteral("Show Track"), std::move(onToggleHidden));
    else
        addHeaderMenuEntry(menu, "eye.slash.fill", QStringLiteral("Hide Track"), std::move(onToggleHidden));
    if (isLocked)
        addHeaderMenuEntry(menu, "lock.open.fill", QStringLiteral("Unlock Track"), std::move(onToggleLock));
    else
        addHeaderMenuEntry(menu, "lock.fill", QStringLiteral("Lock Track"), std::move(onToggleLock));
}

QAction* addHeaderDeleteItem(QMenu& menu, const char* symbol, std::function<void()> onDelete) {
    QAction* entry = addHeaderMenuEntry(menu, symbol, QStringLiteral("Delete Track"), std::move(onDelete));
    makeDestructive(entry, symbol);
    return entry;
}

// popup() returns at once while the menu is still open, so the menu must live on the heap, and the
// caller must not keep the pointer past its closing.
void popUpHeaderMenu(QMenu* menu, const QPoint& globalPos) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// The label and field become children of the header, but the caller must still place them in a
// layout. The editor is a child of the header too, so all three go together.
HeaderNameEditor::HeaderNameEditor(QWidget* header, Escape escape, std::function<void(const QString&)> commit)
    : QObject(header), header_(header), escape_(escape), commit_(std::move(commit)),
      label_(makeHeaderNameLabel(header)), field_(makeHeaderNameField(header)) {
    header->installEventFilter(this);
    // With passesOn the field is not watched at all, so the Escape branch of the filter cannot
    // run.
    if (escape_ == Escape::cancels) field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, &HeaderNameEditor::commit);
}

// Writes the label alone, so a refresh during an edit leaves the typed text untouched.
void HeaderNameEditor::showName(const QString& name) {
    label_->setText(name);
}

// The field is shown before it is given the focus, since a hidden widget cannot hold it. Calling
// this during an edit starts over from the shown name.
void HeaderNameEditor::start() {
    field_->setText(label_->text());
    isEditing_ = true;
    label_->setVisible(false);
    field_->setVisible(true);
    field_->setFocus(Qt::OtherFocusReason);
    field_->selectAll();
}

// The label's geometry is in header coordinates, as is the event position. A label whose left edge
// is at 20 is hit from 18 on. It keeps its geometry while hidden, so the editing check is what
// stops a double click near the field from restarting the edit.
bool HeaderNameEditor::startOnDoubleClick(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || isEditing_ ||
        !label_->geometry().adjusted(-2, -2, 2, 2).contains(event.position().toPoint()))
        return false;
    start();
    return true;
}

void HeaderNameEditor::commit() {
    if (!isEditing_) return;
    const QString typed = field_->text();
    // Editing ends first: the rename refreshes the header with the new name.
    end();
    if (commit_) commit_(typed);
}

void HeaderNameEditor::end() {
    isEditing_ = false;
    // Read before the field is hidden, because hiding a focused widget moves the focus away. If
    // the focus is already elsewhere it stays there.
    const bool hadFocus = field_->hasFocus();
    label_->setVisible(true);
    field_->setVisible(false);
    if (hadFocus) header_->setFocus(Qt::OtherFocusReason);
}

// Returning true keeps the event from its receiver. A double click that starts no edit falls
// through to the header.
bool HeaderNameEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonDblClick &&
        startOnDoubleClick(*static_cast<QMouseEvent*>(event))) {
        event->accept();
        return true;
    }
    if (watched == field_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape belongs to the field while it edits: claimed before the window's shortcuts see it.
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepting the override makes Qt deliver the same Escape as an ordinary key press,
            // and that second event ends the edit.
            event->accept();
        } else if (isEditing_) {
            end();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Starts hidden at opacity 0, matching the initial shown_. The target owns the effect, and both
// the animation and setShown() use it later, so it must not be replaced on the target.
HeaderFade::HeaderFade(QWidget* target) : QObject(target), target_(target) {
    auto* opacity = new QGraphicsOpacityEffect(target);
    opacity->setOpacity(0);
    target->setGraphicsEffect(opacity);
    target->hide();
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(int(CutovaAnimations::fast.duration().count()));
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [opacity](const QVariant& value) { opacity->setOpacity(value.toDouble()); });
    // Only an animation that runs to its end emits finished; stop() does not. A fade-out
    // interrupted by a new fade-in therefore never hides the target.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) target_->hide();
    });
}

void HeaderFade::setShown(bool shown) {
    // Callers may repeat the same state on every refresh without restarting the fade.
    if (shown == shown_) return;
    shown_ = shown;
    auto* opacity = static_cast<QGraphicsOpacityEffect*>(target_->graphicsEffect());
    if (shown) target_->show();
    animation_->stop();
    // Starting from the current opacity avoids a jump on reversal: a fade-in turned back at 0.4
    // runs from 0.4 to 0.
    animation_->setStartValue(opacity->opacity());
    animation_->setEndValue(shown ? 1.0 : 0.0);
    animation_->start();
}

} // namespace cutova
