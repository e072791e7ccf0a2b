/*
 * Turns the undo and redo histories into a scrolling list of painted, clickable rows, or an
 * empty-state page when both are empty. Changes in the undo manager reach scheduleRebuild(), which
 * folds a burst of them into one rebuild() on the next turn of the event loop. rebuild() reads
 * both histories afresh, makes a new list widget and hands it to the scroll area, which drops the
 * old one. A click travels from the row through a callback to a deferred jump in AppState; the
 * stack changes that follow bring the next rebuild.
 */
#include "sidebar/SidebarHistoryPanel.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "state/AppState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace cutova {

// The rules run from top to bottom and the first hit wins, so their order carries meaning. The
// test is for substrings of the lower-cased name: "Add Text Clip" stops at the first rule and
// never reaches "text", and "Ripple Delete" gets the trash, not the ripple arrow.
QString historyIconName(const QString& actionName) {
    const QString name = actionName.toLower();
    auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return name.contains(QLatin1String(w)); });
    };
    if (name.contains(u"add") && name.contains(u"clip")) return QStringLiteral("plus.rectangle");
    // Has to stay above the "move" rule, because "remove" contains "move" and would otherwise get
    // the move arrows.
    if (any({"delete", "remove"})) return QStringLiteral("trash");
    if (any({"move"})) return QStringLiteral("arrow.up.and.down.and.arrow.left.and.right");
    if (any({"split"})) return QStringLiteral("scissors");
    if (any({"trim"})) return QStringLiteral("crop");
    if (any({"effect"})) return QStringLiteral("sparkles");
    if (any({"preset"})) return QStringLiteral("wand.and.stars");
    if (any({"transition"})) return QStringLiteral("rectangle.connected.to.line.below");
    if (any({"text"})) return QStringLiteral("textformat");
    if (any({"volume"})) return QStringLiteral("speaker.wave.2");
    if (any({"speed"})) return QStringLiteral("gauge.with.dots.needle.bottom.50percent");
    if (any({"keyframe"})) return QStringLiteral("diamond");
    if (any({"audio"})) return QStringLiteral("waveform");
    if (any({"track"})) return QStringLiteral("rectangle.3.group");
    if (any({"canvas", "ratio"})) return QStringLiteral("aspectratio");
    if (any({"duplicate", "copy", "paste"})) return QStringLiteral("doc.on.doc");
    if (any({"ripple"})) return QStringLiteral("arrow.right.to.line");
    return QStringLiteral("pencil");
}

namespace {

// One history row: dot, symbol, action name and, for a redo row, the "redo" badge.
class HistoryRow : public QWidget {
  public:
    HistoryRow(HistoryEntry entry, std::function<void(const HistoryEntry&)> onClick, QWidget* parent)
        : QWidget(parent), entry_(std::move(entry)), onClick_(std::move(onClick)) {
        // The row paints its own text, so no layout gives it a height; it is one line of the
        // 11-point font plus 12 pixels of air.
        setFixedHeight(QFontMetrics(CutovaTypography::systemFont(11)).height() + 12);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The opacity holds for everything painted after it, so the dot, symbol, badge and name of
        // a redo row are all dimmed, on top of their paler colours.
        p.setOpacity(entry_.isRedo ? 0.6 : 1.0);
        const QColor dot = entry_.isRedo ? CutovaColors::textTertiary() : CutovaColors::textSecondary();
        const double cy = height() / 2.0;
        // x walks from left to right: the dot takes 12 to 18, the symbol 26 to 40, and the name
        // starts at 48.
        double x = 12;
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        p.drawEllipse(QRectF(x, cy - 3, 6, 6));
        x += 6 + 8;
        IconRegistry::paint(p, QRectF(x, cy - 7, 14, 14), historyIconName(entry_.actionName), dot, 10);
        x += 14 + 8;
        // The right limit of the name. A redo row moves it to 8 pixels left of its badge, so the
        // badge is measured and painted before the name is elided. In a 240 pixel wide undo row
        // the name gets 228 - 48 = 180 pixels.
        double right = width() - 12;
        if (entry_.isRedo) {
            const QFont badgeFont = CutovaTypography::systemFont(9);
            const QFontMetricsF m(badgeFont);
            const QRectF badge(right - m.horizontalAdvance(QStringLiteral("redo")) - 8, cy - m.height() / 2 - 2,
                               m.horizontalAdvance(QStringLiteral("redo")) + 8, m.height() + 4);
            p.setBrush(CutovaColors::surface());
            p.drawRoundedRect(badge, 3, 3);
            p.setFont(badgeFont);
            p.setPen(CutovaColors::textTertiary());
            p.drawText(badge, Qt::AlignCenter, QStringLiteral("redo"));
            right = badge.left() - 8;
        }
        p.setFont(CutovaTypography::systemFont(11));
        p.setPen(entry_.isRedo ? CutovaColors::textTertiary() : CutovaColors::textPrimary());
        p.drawText(QRectF(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(entry_.actionName, Qt::ElideRight, right - x));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release and only while the pointer is still inside the row, so a press can be
        // taken back by dragging off it.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_(entry_);
    }

  private:
    HistoryEntry entry_;
    std::function<void(const HistoryEntry&)> onClick_;
};

QWidget* line(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(1);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    return w;
}

} // namespace

SidebarHistoryPanel::SidebarHistoryPanel(AppState& appState, QWidget* parent) : QWidget(parent), appState_(appState) {
    setObjectName(QStringLiteral("historyPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->addWidget(makeLabel(QStringLiteral("Edit History"), CutovaTypography::headline(), CutovaColors::textPrimary(), this));
    header->addStretch(1);
    count_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textTertiary(), this);
    count_->setObjectName(QStringLiteral("historyCount"));
    header->addWidget(count_);
    column->addLayout(header);
    column->addWidget(line(this));

    // The empty page and the scroll area share the column with equal stretch; rebuild() shows
    // exactly one of them, which then takes the whole height.
    empty_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* icon = new QLabel(empty_);
    icon->setPixmap(IconRegistry::pixmap(u"clock.arrow.circlepath", 32, CutovaColors::textTertiary(), QFont::Light));
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    auto* title = makeLabel(QStringLiteral("No edit history yet"), CutovaTypography::bodySmall(), CutovaColors::textSecondary(), empty_);
    title->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(title);
    auto* hint = makeLabel(QStringLiteral("Your actions will appear here as you edit."), CutovaTypography::labelSmall(),
                           CutovaColors::textTertiary(), empty_);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(scroll_, 1);

    // One edit may fire more than one of these three signals, which is why they go through
    // scheduleRebuild() and not straight to rebuild().
    auto& manager = appState_.undoRedoManager;
    manager.canUndo.subscribe(this, [this](bool) { scheduleRebuild(); });
    manager.canRedo.subscribe(this, [this](bool) { scheduleRebuild(); });
    appState_.undoRedoTrigger.subscribe(this, [this](const auto&) { scheduleRebuild(); });
    // Called directly so that the panel is filled from the start and does not wait for a first
    // change.
    rebuild();
}

void SidebarHistoryPanel::scheduleRebuild() {
    // The flag stays set from the first request until rebuild() clears it, so further requests in
    // the same turn add no timer. The panel is the timer's context object, so a panel destroyed
    // meanwhile is not called.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

void SidebarHistoryPanel::rebuild() {
    rebuildPending_ = false;
    const auto& manager = appState_.undoRedoManager;
    const std::vector<HistoryEntry> undo = manager.undoHistory();
    const std::vector<HistoryEntry> redo = manager.redoHistory();
    const std::size_t total = undo.size() + redo.size();
    count_->setText(total > 0 ? QStringLiteral("%1 actions").arg(qlonglong(total)) : QString());
    count_->setVisible(total > 0);
    empty_->setVisible(total == 0);
    scroll_->setVisible(total > 0);

    // These hold plain pointers to widgets of the old list, which dies at the end of this method;
    // both vectors are emptied together and refilled by addRow.
    rows_.clear();
    rowWidgets_.clear();
    // Made without a parent; setWidget() below takes ownership.
    list_ = new QWidget;
    list_->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    // Guards the click and the deferred jump, since the panel may be gone by the time either runs.
    // The entry is captured by value because the row that holds it may be deleted before the jump.
    QPointer<SidebarHistoryPanel> self = this;
    auto jump = [self](const HistoryEntry& entry) {
        if (!self) return;
        // The jump changes the stacks this row belongs to; run it after the click is delivered.
        QTimer::singleShot(0, self, [self, entry] {
            if (!self) return;
            if (entry.isRedo) self->appState_.jumpToRedoHistoryEntry(entry.id);
            else self->appState_.jumpToUndoHistoryEntry(entry.id);
        });
    };
    // Appends to the layout, rows_ and rowWidgets_ in one step, so an index means the same row in
    // all three orders. With redo {D, E} and undo {A, B, C}, rows() ends up as D, E, C, B, A.
    auto addRow = [&](const HistoryEntry& entry) {
        auto* row = new HistoryRow(entry, jump, list_);
        row->setObjectName(QStringLiteral("historyRow"));
        column->addWidget(row);
        rows_.push_back(entry);
        rowWidgets_.push_back(row);
    };
    // The divider belongs to the redo part. With nothing to redo it is left out and the list opens
    // with the "Current State" bar.
    if (!redo.empty()) {
        for (const HistoryEntry& entry : redo) addRow(entry);
        auto* current = new QHBoxLayout;
        current->setContentsMargins(8, 6, 8, 6);
        current->setSpacing(0);
        current->addWidget(line(list_), 1);
        auto* word = makeLabel(QStringLiteral("Current"), CutovaTypography::systemFont(9, QFont::Medium),
                               CutovaColors::textTertiary(), list_);
        word->setContentsMargins(6, 0, 6, 0);
        current->addWidget(word);
        current->addWidget(line(list_), 1);
        column->addLayout(current);
    }
    if (!undo.empty()) {
        auto* present = new QWidget(list_);
        present->setObjectName(QStringLiteral("currentState"));
        present->setAttribute(Qt::WA_StyledBackground);
        // The id selector keeps the tint on the bar itself; a bare background rule would also
        // reach the labels inside it.
        present->setStyleSheet(QStringLiteral("#currentState { background: %1; }")
                                   .arg(cssColor(withOpacity(CutovaColors::accent(), 0.1))));
        auto* row = new QHBoxLayout(present);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        auto* dot = new QLabel(present);
        // Drawn at 16 by 16 device pixels and then marked as ratio 2, which shows as a crisp 8 by
        // 8 dot. The ratio is set after painting so that the coordinates above it are plain
        // pixels, and the inner block ends the painter before the pixmap is used.
        QPixmap circle(16, 16);
        circle.fill(Qt::transparent);
        {
            QPainter p(&circle);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(CutovaColors::accent());
            p.drawEllipse(QRectF(0, 0, 16, 16));
        }
        circle.setDevicePixelRatio(2);
        dot->setPixmap(circle);
        row->addWidget(dot);
        row->addWidget(makeLabel(QStringLiteral("Current State"), CutovaTypography::systemFont(11, QFont::DemiBold),
                                 CutovaColors::accent(), present));
        row->addStretch(1);
        column->addWidget(present);
        // The undo history is stored oldest first, so it is walked backwards to put the latest
        // action next to the present state.
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) addRow(*it);
    }
    // Takes up the spare height, so a short list stays at the top and its rows are not spread out.
    column->addStretch(1);
    scroll_->setWidget(list_); // deletes the previous list
}

} // namespace cutova
