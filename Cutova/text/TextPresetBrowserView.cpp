/*
 * Lets the user pick a built-in text look and copies it onto one overlay. A category chip or a
 * change in the search field leads to refresh(), which filters the registry's presets and replaces
 * the tiles, or shows a note when none match. Each tile draws its preset's name with the text
 * renderer and keeps that picture between paints. A click goes through applyPreset(), which
 * commits the style as an engine edit and then dismisses the panel.
 */
#include "text/TextPresetBrowserView.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "design/Popover.h"
#include "image/ImageContext.h"
#include "model/TextOverlay.h"
#include "rendering/TextRenderService.h"
#include "text/TextInspectorControls.h"
#include "timeline/TimelineViewModel.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {

std::vector<TextStylePreset> filterTextPresets(TextPresetCategory category, const QString& search) {
    // A local copy, so erasing the names that do not match leaves the registry's list as it was.
    std::vector<TextStylePreset> presets = TextStylePresetRegistry::shared().presets(category);
    if (search.isEmpty()) return presets;
    // Only case is evened out. Spaces count, so a search for "bold " with a trailing space does
    // not find a preset named "Bold".
    const QString needle = search.toLower();
    std::erase_if(presets, [&](const TextStylePreset& p) { return !p.name.toLower().contains(needle); });
    return presets;
}

// --- tile

TextPresetTile::TextPresetTile(TextStylePreset preset, QWidget* parent)
    : QAbstractButton(parent), preset_(std::move(preset)) {
    setCursor(Qt::PointingHandCursor);
    // Reads the member, as the parameter has been moved from by now.
    setToolTip(preset_.name);
    setAccessibleName(preset_.name);
    // The width stretches with the grid column while the height stays at the 62 of sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(120);
}

QColor TextPresetTile::fillColor() const {
    // The style decides, not the colour: a preset without a background still has colour
    // components, which are ignored here.
    if (preset_.backgroundColor == TextBackgroundStyle::none) return CutovaColors::surface();
    return QColor::fromRgbF(float(preset_.bgColorRed), float(preset_.bgColorGreen),
                            float(preset_.bgColorBlue), 0.5f);
}

QImage TextPresetTile::namePicture(QSize size, qreal ratio) const {
    // From here on sizes are in device pixels: a box of 162 by 28 points at ratio 2 becomes 324 by
    // 56.
    const double W = size.width() * ratio, H = size.height() * ratio;
    if (W < 1 || H < 1) return {};
    // The renderer sizes text in points of a frame 1080 pixels high; this puts the name's em at
    // kNamePixels on screen whatever size the preset is made for.
    constexpr double kNamePixels = 14;
    TextOverlay overlay;
    // Applied first, so that the size, box width and text set below replace whatever the preset
    // brings.
    preset_.apply(overlay);
    // With a box 28 points high at ratio 2, H is 56 and the size is 14 * 2 * 1080 / 56 = 540. The
    // renderer scales that by 56 / 1080 to 28 device pixels, which is 14 on screen. At ratio 1 the
    // result is 540 again.
    overlay.fontSize = kNamePixels * ratio * 1080 / H;
    overlay.textBoxWidth = 1;
    // One line: the name is shortened to the box in the face the renderer will pick.
    const QFont face = TextRenderService::resolveFont(overlay.fontFamily, overlay.fontWeight, overlay.isItalic,
                                                      kNamePixels * ratio);
    // Measured at the size the name is drawn at, in device pixels like W. In a picture 324 pixels
    // wide the name may take 259.2 before it is cut with an ellipsis.
    overlay.text = QFontMetricsF(face).elidedText(preset_.name, Qt::ElideRight, 0.8 * W);
    const std::optional<Image> text = TextRenderService::renderTextImage(overlay, std::nullopt, W, H);
    if (!text) return {};
    QImage picture = ImageContext().render(*text, ImageRect{0, 0, W, H}, QImage::Format_RGBA8888_Premultiplied);
    // Makes the painter treat the picture as its size in points. Without it, a picture made at
    // ratio 2 would be drawn twice as wide and high as its box.
    picture.setDevicePixelRatio(ratio);
    return picture;
}

void TextPresetTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, fillColor());
    if (isDown()) painter.fillPath(shape, QColor(255, 255, 255, 20));
    painter.setPen(QPen(CutovaColors::divider(), 1));
    painter.drawPath(shape);
    // Set after the border is drawn, because the clip runs along the border's centre line and
    // would cut off its outer half. From here it keeps the name's picture inside the rounded
    // corners.
    painter.setClipPath(shape);
    const QRectF inner = QRectF(rect()).adjusted(6, 8, -6, -8);
    // The name as the renderer draws the preset on the canvas: face, colour, stroke, shadow and
    // background box. Kept until the tile's size changes.
    const QRect nameRect = QRectF(inner.left(), inner.top(), inner.width(), 28).toAlignedRect();
    const qreal ratio = devicePixelRatioF();
    // The ratio is part of the key, so a move to a screen with another scale renders the name
    // anew. The key is stored even for a null picture, so a name with nothing to show is not
    // rendered at every paint.
    if (nameSize_ != nameRect.size() || nameRatio_ != ratio) {
        namePicture_ = namePicture(nameRect.size(), ratio);
        nameSize_ = nameRect.size();
        nameRatio_ = ratio;
    }
    if (!namePicture_.isNull()) painter.drawImage(nameRect.topLeft(), namePicture_);
    const QFont familyFont = CutovaTypography::systemFont(9);
    painter.setFont(familyFont);
    painter.setPen(CutovaColors::textTertiary());
    // QRect::bottom() is top + height - 1, so the family name starts at 8 + 28 - 1 + 4 = 39 in a
    // tile 62 high.
    const QRectF familyRect(inner.left(), nameRect.bottom() + 4, inner.width(),
                            QFontMetrics(familyFont).height());
    painter.drawText(
        familyRect, Qt::AlignCenter,
        QFontMetrics(familyFont).elidedText(preset_.fontFamily, Qt::ElideRight, int(familyRect.width())));
}

// --- the panel

TextPresetBrowserView::TextPresetBrowserView(AppState& appState, TimelineViewModel& timelineVM,
                                             const Uuid& overlayID, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), overlayID_(overlayID) {
    setFixedSize(380, 440);
    setObjectName(QStringLiteral("textPresetBrowser"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute. The
    // selector names this object, so the child widgets do not take the colour.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#textPresetBrowser { background: %1; }")
                      .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(
        makeLabel(tr("Text Presets"), CutovaTypography::headline(), CutovaColors::textPrimary(), this));
    header->addStretch(1);
    PlainButtonStyle doneStyle;
    doneStyle.title = tr("Done");
    doneStyle.font = CutovaTypography::caption();
    doneStyle.foreground = CutovaColors::accent();
    done_ = new PlainButton(doneStyle, this);
    done_->setToolTip(tr("Close the presets"));
    connect(done_, &QAbstractButton::clicked, this, &TextPresetBrowserView::dismiss);
    header->addWidget(done_);
    column->addLayout(header);

    SearchBox* searchBox = makeTextPickerSearchBox(QStringLiteral("presetSearch"), tr("Search presets..."), this);
    search_ = searchBox->field();
    clear_ = searchBox->clearButton();
    // Connected to a slot without parameters: refresh() reads the search field itself through
    // filteredPresets().
    connect(search_, &QLineEdit::textChanged, this, &TextPresetBrowserView::refresh);
    auto* searchPad = new QHBoxLayout;
    searchPad->setContentsMargins(12, 0, 12, 8);
    searchPad->addWidget(searchBox);
    column->addLayout(searchPad);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(12, 0, 12, 8);
    chips->setSpacing(8);
    // Chips are stored in the order of allCases(), and refresh() pairs them with the categories by
    // position. Both loops must keep the same order and count.
    for (const auto& entry : allCases<TextPresetCategory>()) {
        auto* chip = new OptionChip(QString::fromUtf8(entry.raw), entry.value == category_, this);
        const TextPresetCategory category = entry.value;
        connect(chip, &QAbstractButton::clicked, this, [this, category] { selectCategory(category); });
        chips->addWidget(chip);
        chips_.push_back(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    column->addWidget(makeTextInspectorDivider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > "
                                         "QWidget { background: transparent; }"));
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    // The note and the grid share one column, and refresh() shows one of them at a time.
    empty_ =
        makeLabel(tr("No presets found"), CutovaTypography::caption(), CutovaColors::textTertiary(), content);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 16, 0, 16);
    contentColumn->addWidget(empty_);
    grid_ = new QWidget(content);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(12, 12, 12, 12);
    gridLayout_->setHorizontalSpacing(8);
    gridLayout_->setVerticalSpacing(8);
    contentColumn->addWidget(grid_);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // Comes last, as it uses the chips, the search field, the note and the grid layout without
    // null checks.
    refresh();
}

// The search text is kept, so it narrows the newly chosen category as well.
void TextPresetBrowserView::selectCategory(TextPresetCategory category) {
    category_ = category;
    refresh();
}

std::vector<TextStylePreset> TextPresetBrowserView::filteredPresets() const {
    return filterTextPresets(category_, search_->text());
}

// Returns a separate list in the order the tiles were added, which lets refresh() take tiles out
// of the layout while it walks the result.
std::vector<TextPresetTile*> TextPresetBrowserView::tiles() const {
    std::vector<TextPresetTile*> tiles;
    for (int i = 0; i < gridLayout_->count(); ++i)
        if (auto* tile = qobject_cast<TextPresetTile*>(gridLayout_->itemAt(i)->widget()))
            tiles.push_back(tile);
    return tiles;
}

void TextPresetBrowserView::refresh() {
    std::size_t index = 0;
    for (const auto& entry : allCases<TextPresetCategory>())
        chips_[index++]->setSelected(entry.value == category_);
    for (TextPresetTile* tile : tiles()) {
        // Taken out of the layout at once, though the tile itself lives until the event loop
        // deletes it. tiles() therefore reports just the new tiles after a refresh.
        gridLayout_->removeWidget(tile);
        tile->deleteLater();
    }
    const auto presets = filteredPresets();
    empty_->setVisible(presets.empty());
    grid_->setVisible(!presets.empty());
    // Two columns of at least 120 px fit the panel's width.
    constexpr int kColumns = 2;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        auto* tile = new TextPresetTile(presets[i], grid_);
        // The preset is captured by value, since the local list ends with this function while the
        // tile stays clickable.
        connect(tile, &QAbstractButton::clicked, this, [this, preset = presets[i]] { applyPreset(preset); });
        // Fills row by row: index 3 lands in row 1, column 1, and index 4 in row 2, column 0.
        gridLayout_->addWidget(tile, int(i) / kColumns, int(i) % kColumns);
    }
}

// The preset may be the copy held by the clicked tile's connection, so it is used before dismiss()
// and not after. The panel closes whether or not the overlay took the edit.
void TextPresetBrowserView::applyPreset(const TextStylePreset& preset) {
    // Recorded only when the overlay takes the edit, so a locked overlay leaves no empty step.
    timelineVM_.commitTextOverlayEdit(overlayID_, [&preset](TextOverlay& overlay) { preset.apply(overlay); });
    dismiss();
}

void TextPresetBrowserView::dismiss() {
    // Sent before the close, while the panel and its popover are still intact for the listeners.
    emit dismissed();
    if (auto* popover = qobject_cast<Popover*>(window())) popover->close();
}

} // namespace cutova
