/*
 * Paints the media library as a scrolling grid and wraps it in a panel that searches, filters,
 * imports and removes items. Library, search text and type filter live in the shared state and
 * view model; the panel subscribes to them and hands the grid a fresh filtered list when one
 * changes. The grid does its own layout and hit testing and reports clicks, drags, menus and
 * deletes through callbacks that the panel turns into model calls. A drop is first sorted into
 * accepted and refused files, then imported, and the refusals are shown once the import flag
 * falls.
 */
#include "sidebar/MediaBrowserView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "editor/EditorShortcuts.h"
#include "model/TimeFormatter.h"
#include "playback/MediaFileImporter.h"
#include "playback/MediaLibraryViewModel.h"
#include "state/AppState.h"
#include "state/ThumbnailService.h"
#include "timeline/TimelineViewModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace cutova {

namespace {

// Picks the icon for an item without a thumbnail and for the cursor image of a drag. The switch
// has no default, and the return after it covers a value outside the three cases.
QString placeholderSymbol(MediaType type) {
    switch (type) {
    case MediaType::video: return QStringLiteral("film");
    case MediaType::audio: return QStringLiteral("waveform");
    case MediaType::image: return QStringLiteral("photo");
    }
    return QStringLiteral("film");
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    return line;
}

} // namespace

// ---------------------------------------------------------------- grid

MediaGridView::MediaGridView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The column arithmetic fits the columns to the viewport width, so there is nothing to scroll
    // to sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and the hover enlargement
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    setObjectName(QStringLiteral("mediaGrid"));
    // Delete and Backspace remove the selected item while the grid has the focus.
    EditorShortcuts::setTakesDeleteKey(this);
}

// Replaces the whole list. The hovered and pressed values are indices into the old vector, so they
// are cleared before anything can use them on a shorter or reordered one.
void MediaGridView::setItems(std::vector<MediaReference> items) {
    items_ = std::move(items);
    hovered_ = pressed_ = -1;
    relayout();
}

void MediaGridView::setSelectedID(std::optional<Uuid> id) {
    selectedID_ = id;
    viewport()->update();
}

// The pointer is not owned and may be null. Thumbnails are requested only for items that newly
// come into view, so the service belongs in place before the first setItems, as the browser's
// constructor does it.
void MediaGridView::setThumbnailService(ThumbnailService* service) {
    thumbnails_ = service;
    refreshLiveItems();
}

int MediaGridView::columnCount() const {
    const int available = viewport()->width() - 2 * padding;
    // n columns need n * 100 + (n - 1) * 8 px, so one spacing is added before dividing by 108. A
    // viewport 260 px wide leaves 236 px, and 244 / 108 gives 2 columns. The lower bound of 1
    // keeps the divisions by this count valid when the viewport is narrower than its padding.
    return std::max(1, (available + spacing) / (minColumnWidth + spacing));
}

// Shares the width left after padding and gaps among the columns: at 260 px, (236 - 8) / 2 = 114
// px each. The cap of 140 matters when few columns fit, and the floor of 1 keeps the rectangle
// valid in a tiny viewport.
int MediaGridView::columnWidth() const {
    const int n = columnCount();
    const int available = viewport()->width() - 2 * padding - spacing * (n - 1);
    return std::clamp(available / n, 1, maxColumnWidth);
}

// The single source of item geometry: painting, hit testing and the choice of live items all go
// through it, so they agree. The scroll value is already subtracted from the top edge.
QRect MediaGridView::itemRect(int index) const {
    const int n = columnCount();
    const int w = columnWidth();
    const int used = n * w + (n - 1) * spacing;
    // Centres the columns when the width cap leaves room over. At 231 px there is one column of
    // 140 px in 207 px, so it starts at 12 + 33 = 45.
    const int left = padding + std::max(0, (viewport()->width() - 2 * padding - used) / 2);
    const int row = index / n, column = index % n;
    return QRect(left + column * (w + spacing), padding + row * (itemHeight + spacing) - verticalScrollBar()->value(),
                 w, itemHeight);
}

int MediaGridView::indexAt(const QPoint& pos) const {
    if (items_.empty()) return -1;
    const int n = columnCount();
    // Back to content coordinates, so the row follows from one division and only that row's
    // columns need testing. At y = 90 the row is 0, but items are 88 px tall, so the rectangle
    // test fails and a point in the gap yields -1.
    const int y = pos.y() + verticalScrollBar()->value() - padding;
    if (y < 0) return -1;
    const int row = y / (itemHeight + spacing);
    for (int column = 0; column < n; ++column) {
        const int index = row * n + column;
        if (index >= int(items_.size())) break;
        if (itemRect(index).contains(pos)) return index;
    }
    return -1;
}

// Brings the item's row to 12 px below the top edge, the same padding the first row has at rest.
// The scroll bar clamps the value, so rows near the end stop lower in the view.
void MediaGridView::scrollToIndex(int index) {
    const int row = index / columnCount();
    verticalScrollBar()->setValue(row * (itemHeight + spacing));
}

int MediaGridView::loadedThumbnailCount() const {
    return int(std::count_if(live_.begin(), live_.end(), [](const auto& e) { return e.second.thumbnail.has_value(); }));
}

// Recomputes the scroll range and live items; it has to run whenever the item list or the viewport
// size changes.
void MediaGridView::relayout() {
    const int n = columnCount();
    // Rounds up so a part-filled last row counts: 5 items in 2 columns give (5 + 1) / 2 = 3 rows.
    // Their content height is 24 + 3 * 88 + 2 * 8 = 304 px, so a viewport 200 px high scrolls from
    // 0 to 104.
    const int rows = (int(items_.size()) + n - 1) / n;
    const int content = rows == 0 ? 0 : 2 * padding + rows * itemHeight + (rows - 1) * spacing;
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(itemHeight / 2);
    // Called directly because setRange moves the scroll value, and so reaches scrollContentsBy,
    // only when the old value falls outside the new range.
    refreshLiveItems();
    viewport()->update();
}

// Items that came into view get state and ask for their thumbnail; items that left it lose
// theirs, and a thumbnail answered after that is dropped.
void MediaGridView::refreshLiveItems() {
    // The new set is built beside the old one: entries still in view are moved across, and
    // whatever remains in live_ is what has left the view.
    std::map<Uuid, LiveItem> next;
    std::vector<MediaReference> arrived;
    const QRect view = viewport()->rect();
    if (!items_.empty() && view.height() > 0) {
        const int n = columnCount();
        // Skips the rows above the view without visiting their items. At scroll value 290, (290 -
        // 12) / 96 = 2, and row 2 spans -86 to 1, so its last pixels still show. Values below the
        // padding are raised to row 0.
        const int firstRow = std::max(0, (verticalScrollBar()->value() - padding) / (itemHeight + spacing));
        for (int index = firstRow * n; index < int(items_.size()); ++index) {
            const QRect r = itemRect(index);
            if (r.top() > view.bottom()) break;
            if (!r.intersects(view)) continue;
            const MediaReference& item = items_[size_t(index)];
            auto found = live_.find(item.id);
            // An item whose id now names another file (relinked, another version of the project)
            // shows that file's thumbnail, not the one kept for its id.
            if (found != live_.end() && found->second.url == item.url) {
                // Moving the entry carries its alive token along, so a request still under way for
                // this item stays valid.
                next.emplace(item.id, std::move(found->second));
                live_.erase(found);
            } else {
                LiveItem fresh;
                fresh.url = item.url;
                next.emplace(item.id, std::move(fresh));
                arrived.push_back(item);
            }
        }
    }
    live_ = std::move(next); // what is left behind is dropped with its image
    // This comes after live_ is replaced, so an answer that arrives during the request itself
    // already finds its entry.
    if (!thumbnails_) return;
    for (const MediaReference& item : arrived) {
        if (item.mediaType == MediaType::audio) continue; // the service makes none
        auto it = live_.find(item.id);
        if (it == live_.end()) continue;
        // The entry holds the only strong reference, so the token expires when the entry is
        // destroyed; its lifetime is what counts, not the bool's value. An item that leaves and
        // returns, or is relinked, gets a new token, and so an answer to the earlier request is
        // dropped even though the id is present again.
        std::weak_ptr<bool> alive = it->second.alive;
        // The answer may come after the grid is gone, so the callbacks hold a guarded pointer and
        // test it before touching any member.
        QPointer<MediaGridView> self = this;
        const Uuid id = item.id;
        thumbnails_->thumbnailWhileWanted(
            item,
            [self, alive, id](std::optional<QImage> image) {
                if (!self || alive.expired() || !image) return;
                // The entry is looked up again by id instead of being captured, because entries
                // move between maps on each refresh.
                auto found = self->live_.find(id);
                if (found == self->live_.end()) return;
                found->second.thumbnail = std::move(image);
                self->viewport()->update();
            },
            [self, alive] { return self && !alive.expired(); }); // an item scrolled away is not made
    }
}

void MediaGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Nothing is shifted by the deltas: itemRect reads the scroll value itself, so a full repaint puts
// the items in their new places. The live set is updated first so that the repaint works from
// current entries.
void MediaGridView::scrollContentsBy(int, int) {
    refreshLiveItems();
    viewport()->update();
}

void MediaGridView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect view = viewport()->rect();
    for (int index = 0; index < int(items_.size()); ++index) {
        const QRect r = itemRect(index);
        // Items run in row order, so the first one below the view ends the loop.
        if (r.top() > view.bottom()) break;
        if (r.intersects(view)) paintItem(painter, index);
    }
}

// Draws from the live entry alone and requests nothing; an item whose thumbnail has not arrived
// shows its type icon. The outer save and restore confine the hover scaling, and the inner pair
// confines the rounded clip.
void MediaGridView::paintItem(QPainter& painter, int index) {
    const MediaReference& item = items_[size_t(index)];
    const QRectF r = itemRect(index);
    painter.save();
    if (index == hovered_) { // enlarged by 1.02 about its centre
        painter.translate(r.center());
        painter.scale(1.02, 1.02);
        painter.translate(-r.center());
    }
    const QRectF box(r.left(), r.top(), r.width(), thumbnailHeight);
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    painter.save();
    painter.setClipPath(clip);
    auto live = live_.find(item.id);
    if (live != live_.end() && live->second.thumbnail) {
        const QImage& image = *live->second.thumbnail;
        // Scales the image to cover the box, and the clip cuts off the excess. A 1920 x 1080 image
        // in a 114 x 70 box is drawn about 124 x 70, losing some 5 px on each side.
        const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                                 scaled.width(), scaled.height()),
                          image);
    } else {
        painter.fillRect(box, CutovaColors::surface());
        IconRegistry::paint(painter, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24),
                            placeholderSymbol(item.mediaType), CutovaColors::textTertiary(), 20, QFont::Light);
    }
    // A still image has no running time to show. The badge is sized from the text in the same font
    // it is drawn with, plus 4 px at each side, and sits 4 px from the lower right corner.
    if (item.mediaType != MediaType::image) {
        const QString text = TimeFormatter::formatTime(item.duration);
        const QFontMetricsF metrics(CutovaTypography::monoSmall());
        const QSizeF badge(metrics.horizontalAdvance(text) + 8, metrics.height() + 4);
        const QRectF badgeRect(box.right() - 4 - badge.width(), box.bottom() - 4 - badge.height(), badge.width(),
                               badge.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 153));
        painter.drawRoundedRect(badgeRect, 3, 3);
        painter.setFont(CutovaTypography::monoSmall());
        painter.setPen(Qt::white);
        painter.drawText(badgeRect, Qt::AlignCenter, text);
    }
    // Drops the clip before the selection ring and the name, since the name lies below the clipped
    // box.
    painter.restore();
    if (selectedID_ && *selectedID_ == item.id) {
        painter.setPen(QPen(CutovaColors::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen reaches 1 px to either side of its path, so moving the path in by 1 px keeps
        // the ring within the box. The radius shrinks from 6 to 5 to stay parallel to the corner.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
    }
    painter.setFont(CutovaTypography::labelSmall());
    painter.setPen(CutovaColors::textSecondary());
    const QRectF nameRect(r.left(), box.bottom() + 4, r.width(), r.bottom() - box.bottom() - 4);
    // Eliding in the middle keeps both the start of a long name and its file extension readable.
    painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetricsF(CutovaTypography::labelSmall()).elidedText(item.fileName, Qt::ElideMiddle, r.width()));
    painter.restore();
}

void MediaGridView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // Remembers the item as a candidate for a click or a drag. Another button, or a press between
    // items, clears the candidate.
    pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : -1;
    pressPos_ = event->position().toPoint();
}

void MediaGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void MediaGridView::mouseMoveEvent(QMouseEvent* event) {
    const int over = indexAt(event->position().toPoint());
    if (over != hovered_) {
        hovered_ = over;
        viewport()->update();
    }
    if (pressed_ >= 0 && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Taken by value because the handler may run a whole drag, with its own event loop, during
        // which setItems can replace the vector.
        const MediaReference item = items_[size_t(pressed_)];
        // Cleared before the handler runs, so one press starts at most one drag and the release
        // after it does not count as a click.
        pressed_ = -1;
        if (onDragStart) onDragStart(item);
    }
}

void MediaGridView::mouseReleaseEvent(QMouseEvent* event) {
    const int index = indexAt(event->position().toPoint());
    // A click needs press and release on the same item; pressing one and letting go over its
    // neighbour does nothing.
    if (event->button() == Qt::LeftButton && index >= 0 && index == pressed_ && onClick) onClick(items_[size_t(index)]);
    pressed_ = -1;
}

void MediaGridView::contextMenuEvent(QContextMenuEvent* event) {
    const int index = indexAt(event->pos());
    if (index >= 0 && onContextMenu) onContextMenu(items_[size_t(index)], event->globalPos());
}

void MediaGridView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (onDelete) onDelete();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void MediaGridView::leaveEvent(QEvent* event) {
    hovered_ = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

// ---------------------------------------------------------------- browser

MediaBrowserView::MediaBrowserView(AppState& appState, MediaLibraryViewModel& viewModel,
                                   TimelineViewModel& timelineVM, ThumbnailService* thumbnails, QWidget* parent)
    : QWidget(parent), appState_(appState), viewModel_(viewModel), timelineVM_(timelineVM) {
    setObjectName(QStringLiteral("mediaBrowser"));
    setAcceptDrops(true);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    setPalette(palette);
    // The lambda shares ownership of the timer, so the clock lasts as long as some copy of the
    // function does.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    now_ = [clock] { return double(clock->nsecsElapsed()) / 1e9; };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->addWidget(makeLabel(QStringLiteral("Media"), CutovaTypography::headline(), CutovaColors::textPrimary(), this));
    header->addStretch(1);
    auto* importButton = new PlainButton({.symbol = QStringLiteral("plus"), .symbolSize = 14,
                                          .foreground = CutovaColors::textSecondary(), .padding = {4, 2, 4, 2}},
                                         this);
    importButton->setObjectName(QStringLiteral("importButton"));
    importButton->setToolTip(QStringLiteral("Import Media"));
    connect(importButton, &QAbstractButton::clicked, this, [this] { viewModel_.importMedia(appState_); });
    importButton_ = importButton;
    header->addWidget(importButton);
    column->addLayout(header);
    column->addWidget(divider(this));

    auto* searchBox = new SearchBox({.name = QStringLiteral("searchBox"),
                                     .placeholder = QStringLiteral("Search media..."),
                                     .font = CutovaTypography::caption()},
                                    this);
    search_ = searchBox->field();
    search_->setObjectName(QStringLiteral("mediaSearch"));
    // Set before the signal is connected, so showing the current text does not write it back to
    // the view model.
    search_->setText(*viewModel_.searchText);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { viewModel_.searchText = text; });
    auto* searchOuter = new QHBoxLayout;
    searchOuter->setContentsMargins(12, 8, 12, 8);
    searchOuter->addWidget(searchBox);
    column->addLayout(searchOuter);

    // The chips scroll sideways when the sidebar is narrower than they are.
    using Filter = MediaLibraryViewModel::MediaTypeFilter;
    // The chips are stored in this order, and the filterType subscription pairs them by position
    // with an array in the same order. A new filter has to be added to both at the same place.
    for (Filter filter : {Filter::all, Filter::video, Filter::audio, Filter::image}) {
        auto* chip = new OptionChip(rawValue(filter), *viewModel_.filterType == filter, this);
        chip->setObjectName(QStringLiteral("filterChip_") + rawValue(filter));
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { viewModel_.filterType = filter; });
        chips_.push_back(chip);
    }
    column->addWidget(makeChipStrip({chips_.begin(), chips_.end()}, {12, 0, 12, 8}, 6, this));

    progressRow_ = new QWidget(this);
    auto* progressLayout = new QVBoxLayout(progressRow_);
    progressLayout->setContentsMargins(12, 0, 12, 8);
    progressLayout->setSpacing(4);
    progressLabel_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textSecondary(), progressRow_);
    progress_ = new QProgressBar(progressRow_);
    progress_->setRange(0, 0); // busy: the importer reports no fraction
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progressLayout->addWidget(progressLabel_);
    progressLayout->addWidget(progress_);
    progressRow_->hide();
    column->addWidget(progressRow_);

    status_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::warning(), this);
    status_->setObjectName(QStringLiteral("importStatus"));
    status_->setWordWrap(true);
    status_->setContentsMargins(12, 0, 12, 8);
    status_->hide();
    column->addWidget(status_);

    // The grid and the empty state take the same stretch, and refresh() shows exactly one of them,
    // so they fill the same space in turn.
    grid_ = new MediaGridView(this);
    grid_->setThumbnailService(thumbnails);
    grid_->onClick = [this](const MediaReference& item) { clickItem(item); };
    grid_->onContextMenu = [this](const MediaReference& item, const QPoint& at) {
        QMenu* menu = buildContextMenu(item, this);
        // popup() returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    };
    grid_->onDragStart = [this](const MediaReference& item) { startDrag(item); };
    grid_->onDelete = [this] { deleteSelected(); };
    column->addWidget(grid_, 1);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("mediaEmptyState"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new QLabel(empty_);
    emptyIcon->setPixmap(IconRegistry::pixmap(u"photo.on.rectangle.angled", 32, CutovaColors::textTertiary(), QFont::Light));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    emptyTitle_ = makeLabel(QStringLiteral("No media imported"), CutovaTypography::bodySmall(),
                            CutovaColors::textTertiary(), empty_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setWordWrap(true);
    emptyColumn->addWidget(emptyTitle_);
    emptyHint_ = makeLabel(QStringLiteral("Click + or drag files here"), CutovaTypography::caption(),
                           CutovaColors::textMuted(), empty_);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyColumn->addWidget(emptyHint_);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    subscriptions_.push_back(appState_.mediaReferences.subscribe(this, [this](const auto&) { refresh(); }));
    subscriptions_.push_back(appState_.selectedMediaReference.subscribe(this, [this](const auto& selected) {
        grid_->setSelectedID(selected ? std::optional<Uuid>(selected->id) : std::nullopt);
    }, Delivery::currentThenChanges));
    subscriptions_.push_back(viewModel_.searchText.subscribe(this, [this](const QString& text) {
        // The field and the view model feed each other. Writing only a differing text ends the
        // loop and keeps the cursor in place while the user types, since setText moves it to the
        // end.
        if (search_->text() != text) search_->setText(text);
        refresh();
    }));
    subscriptions_.push_back(viewModel_.filterType.subscribe(this, [this](Filter filter) {
        const Filter all[] = {Filter::all, Filter::video, Filter::audio, Filter::image};
        for (size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(all[i] == filter);
        refresh();
    }));
    subscriptions_.push_back(viewModel_.isImporting.subscribe(this, [this](bool importing) {
        if (importing) {
            // Only a drop leaves a pending record, so its count is known here: 3 accepted files
            // read "Importing 3 files…". An import begun with the button shows the wording without
            // a number.
            const int count = pendingDrop_ ? int(pendingDrop_->imported.size()) : 0;
            progressLabel_->setText(count > 0 ? QStringLiteral("Importing %1 %2…").arg(count).arg(count == 1 ? "file" : "files")
                                              : QStringLiteral("Importing…"));
            progressRow_->show();
            status_->hide();
        } else {
            progressRow_->hide();
            finishImport();
        }
    }, Delivery::currentThenChanges));
    // Fills the grid or the empty state from the library as it stands now, without waiting for a
    // change.
    refresh();
}

MediaBrowserView::~MediaBrowserView() = default;

// Rebuilds the visible list from the library, the search text and the type filter, and picks the
// wording when nothing is left. If both search and chip narrow the list, the search is the one
// named.
void MediaBrowserView::refresh() {
    std::vector<MediaReference> items = viewModel_.filteredMedia(*appState_.mediaReferences);
    // Read before the list is moved into the grid, which leaves the local vector unspecified.
    const bool isEmpty = items.empty();
    grid_->setItems(std::move(items));
    grid_->setVisible(!isEmpty);
    empty_->setVisible(isEmpty);
    if (!isEmpty) return;
    // A library that holds items but shows none is narrowed by the search or the type chips.
    const QString& search = viewModel_.searchText.get();
    if (appState_.mediaReferences->empty()) {
        emptyTitle_->setText(QStringLiteral("No media imported"));
        emptyHint_->setText(QStringLiteral("Click + or drag files here"));
    } else if (!search.isEmpty()) {
        emptyTitle_->setText(QStringLiteral("No item matches \u201C%1\u201D").arg(search));
        emptyHint_->setText(QStringLiteral("Clear the search to see all media"));
    } else {
        emptyTitle_->setText(QStringLiteral("No item of this kind"));
        emptyHint_->setText(QStringLiteral("Choose All to see all media"));
    }
}

void MediaBrowserView::clickItem(const MediaReference& item) {
    const double now = now_();
    // Clicks on one item at 10.00 and 10.20 s add it to the timeline. The record is then cleared,
    // so a third at 10.30 s counts as a first click again and only selects. A second click at
    // 10.40 s, or on another item, selects and starts a new window.
    if (lastClickedID_ && *lastClickedID_ == item.id && lastClickTime_ && now - *lastClickTime_ < doubleClickWindow) {
        lastClickedID_.reset();
        lastClickTime_.reset();
        timelineVM_.addMediaToTimeline(item);
        return;
    }
    appState_.selectedMediaReference = item;
    lastClickedID_ = item.id;
    lastClickTime_ = now;
}

// The actions copy what they need from the item, because the library can change while the menu is
// open. The menu may hang on another parent and outlive the browser, hence the guarded pointer.
QMenu* MediaBrowserView::buildContextMenu(const MediaReference& item, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<MediaBrowserView> self = this;
    menu->addAction(QStringLiteral("Add to Timeline"), menu, [self, item] {
        if (self) self->timelineVM_.addMediaToTimeline(item);
    });
    menu->addAction(QStringLiteral("Add to New Track"), menu, [self, item] {
        if (self) self->timelineVM_.addClipAtPlayhead(item);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(IconRegistry::icon(u"trash", 14, CutovaColors::error()),
                                      QStringLiteral("Remove from Library"), menu, [self, id = item.id] {
                                          if (self) self->appState_.removeMediaReferences(id);
                                      });
    remove->setObjectName(QStringLiteral("removeFromLibrary"));
    return menu;
}

void MediaBrowserView::deleteSelected() {
    if (const auto& selected = *appState_.selectedMediaReference) appState_.removeMediaReferences(selected->id);
}

QMimeData* MediaBrowserView::dragPayload(const MediaReference& item) {
    auto* data = new QMimeData;
    data->setUrls({item.url});
    return data;
}

// The dragged type is published before the drag starts, so that a drop target can read it while
// the pointer moves, and withdrawn when the drag is over.
void MediaBrowserView::startDrag(const MediaReference& item) {
    appState_.draggingMediaType = item.mediaType;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the payload.
    drag->setMimeData(dragPayload(item));
    drag->setPixmap(IconRegistry::pixmap(placeholderSymbol(item.mediaType), 32, Qt::white));
    // Running the drag spins an event loop in which the browser can be destroyed. After it,
    // members may be touched only if this pointer still holds; the drag is a child of the browser
    // and goes with it, so it is deleted here only in the other case.
    QPointer<MediaBrowserView> self = this;
    if (runDrag) runDrag(*drag);
    else drag->exec(Qt::CopyAction);
    // However the drag ended (on the timeline, elsewhere, cancelled), no media is coming any more.
    if (self && appState_.draggingMediaType->has_value()) appState_.draggingMediaType = std::nullopt;
    if (self) drag->deleteLater();
}

// Sorts the URLs, then starts the import. With three supported files and a folder, three go to the
// importer, and the folder is kept with its reason until finishImport() reports it.
void MediaBrowserView::importDroppedURLs(const std::vector<QUrl>& urls) {
    PendingDrop drop;
    for (const QUrl& url : urls) {
        const QFileInfo info(url.toLocalFile());
        // A URL that is not local gives an empty path and thus no file name; the full URL then
        // stands in, so the message still names something.
        const QString name = info.fileName().isEmpty() ? url.toString() : info.fileName();
        if (!url.isLocalFile()) {
            drop.refused.emplace_back(name, QStringLiteral("not a local file"));
        } else if (info.isDir()) {
            drop.refused.emplace_back(name, QStringLiteral("a folder"));
        } else if (!MediaFileImporter::isSupportedFile(url)) {
            drop.refused.emplace_back(name, QStringLiteral("not a supported media type"));
        } else {
            drop.imported.push_back(url);
        }
    }
    status_->hide();
    if (drop.imported.empty()) {
        // Nothing goes to the importer: an earlier import's refusals are not this drop's.
        viewModel_.refusals = std::vector<QString>{};
        pendingDrop_ = std::move(drop);
        // No import starts, so no change of the importing flag would bring the report; it is made
        // directly.
        finishImport();
        return;
    }
    // The importer gets its own copy, because finishImport() discards the pending record when the
    // importing flag falls. The record is stored before the call so that the progress text can
    // already read its count.
    std::vector<QUrl> list = drop.imported;
    pendingDrop_ = std::move(drop);
    viewModel_.importFiles(list, appState_);
}

// Says which dropped or chosen files did not make it into the library, and why.
void MediaBrowserView::finishImport() {
    QStringList lines;
    if (pendingDrop_) {
        // Both values go into one arg() call, so a file name that itself contains %2 is not filled
        // in a second time.
        for (const auto& [name, reason] : pendingDrop_->refused) lines << QStringLiteral("%1: %2").arg(name, reason);
        // Each drop is reported once; a later import from the button must not repeat its refusals.
        pendingDrop_.reset();
    }
    for (const QString& refusal : viewModel_.refusals.get()) lines << refusal;
    if (lines.isEmpty()) {
        status_->hide();
        return;
    }
    status_->setText(QStringLiteral("Not imported:\n") + lines.join('\n'));
    status_->show();
}

void MediaBrowserView::dragEnterEvent(QDragEnterEvent* event) {
    // source() is null only for a drag from another application. Items dragged out of the grid
    // carry file URLs too, and this test keeps them from being imported back into the library.
    if (event->mimeData()->hasUrls() && event->source() == nullptr) event->acceptProposedAction();
}

void MediaBrowserView::dragMoveEvent(QDragMoveEvent* event) {
    // Repeats the test of the enter event, since each move is answered anew.
    if (event->mimeData()->hasUrls() && event->source() == nullptr) event->acceptProposedAction();
}

void MediaBrowserView::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return;
    const QList<QUrl> urls = event->mimeData()->urls();
    event->acceptProposedAction();
    importDroppedURLs(std::vector<QUrl>(urls.begin(), urls.end()));
}

} // namespace cutova
