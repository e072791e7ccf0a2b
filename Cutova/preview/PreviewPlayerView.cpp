/*
 * Switches the preview's picture area between a child video surface and a painted placeholder,
 * depending on whether the view model has a player. A change of player or trim image runs sync(),
 * which sets the surface's visibility and overlay together and asks for a repaint. Separately,
 * resize, show and hide events tell the feed how many pixels this view needs.
 */
#include "preview/PreviewPlayerView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "playback/PreviewViewModel.h"
#include "preview/PreviewFrameFeed.h"
#include "preview/VideoSurface.h"

#include <QPainter>

namespace cutova {

PreviewPlayerView::PreviewPlayerView(PreviewViewModel& previewVM, PreviewFrameFeed& feed, QWidget* parent)
    : QWidget(parent), previewVM_(previewVM), feed_(feed), surface_(new VideoSurface(this)) {
    setObjectName(QStringLiteral("previewPlayerView"));
    // Qt no longer erases the background, so the empty state must fill the whole rect itself
    // before drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    surface_->setFeed(&feed);
    previewVM_.publishedPlayer.subscribe(this, [this](Player*) { sync(); });
    previewVM_.trimPreviewImage.subscribe(this, [this](const QImage&) { sync(); });
    sync();
}

bool PreviewPlayerView::isShowingEmptyState() const {
    return previewVM_.player() == nullptr;
}

void PreviewPlayerView::sync() {
    const bool hasPlayer = previewVM_.player() != nullptr;
    surface_->setVisible(hasPlayer);
    // The trim frame shows only over a player.
    surface_->setOverlayImage(hasPlayer ? previewVM_.trimPreviewImage.get() : QImage());
    update();
}

void PreviewPlayerView::resizeEvent(QResizeEvent*) {
    surface_->setGeometry(rect());
    reportSize();
}

void PreviewPlayerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reportSize();
}

void PreviewPlayerView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reportSize();
}

void PreviewPlayerView::reportSize() {
    // Device pixels, not logical ones: 640 × 360 at ratio 2 reports 1280 × 720. A hidden view
    // reports an empty size, so show and hide must call this too.
    feed_.setSurfaceSize(this, isVisible() ? size() * devicePixelRatioF() : QSize());
}

void PreviewPlayerView::paintEvent(QPaintEvent*) {
    if (!isShowingEmptyState()) return; // the surface covers everything
    QPainter painter(this);
    painter.fillRect(rect(), CutovaColors::background());
    const QFont font = CutovaTypography::bodySmall();
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("Select media to preview");
    const int iconSize = 48;
    const int total = iconSize + 12 + metrics.height();
    // Icon, gap and text are centred as one block: a 16 px text line makes total 76, so in a 300
    // px high view the icon starts at 112.
    const int top = (height() - total) / 2;
    IconRegistry::paint(painter, QRectF((width() - iconSize) / 2.0, top, iconSize, iconSize),
                        u"play.rectangle", CutovaColors::textTertiary(), iconSize, QFont::ExtraLight);
    painter.setFont(font);
    painter.setPen(CutovaColors::textTertiary());
    painter.drawText(QRect(0, top + iconSize + 12, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text);
}

} // namespace cutova
