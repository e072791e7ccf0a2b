/*
 * Shows values in small text controls, reports the user's actions through optional callbacks, and
 * decides when a live edit needs an undo step. Refreshes push state in through setState, setValue
 * or setFamily; clicks and drags go out through the callbacks, whose writes can lead to another
 * refresh, so the setters are built to be called often and in the middle of a gesture.
 * TextEditGesture stands between a live control and the timeline: begin, then accept before each
 * write, then end. The font helpers settle which face can show a family's name, and FamilyButton
 * draws with the result.
 */
#include "text/TextInspectorControls.h"

#include "design/DesignSystem.h"
#include "design/EffectParameterSlider.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/OptionChip.h"
#include "design/PlainButton.h"
#include "design/SearchBox.h"
#include "inspector/KeyframeableParameterRow.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QVBoxLayout>

namespace cutova {

bool isInstalledFamily(const QString& family) {
    return !family.isEmpty() && QFontDatabase::hasFamily(family);
}

bool writesItsOwnName(const QString& family) {
    if (QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol)) return false;
    QFont font(family);
    // Without this Qt may fill missing glyphs from another font, which would hide that the family
    // lacks them.
    font.setStyleStrategy(QFont::NoFontMerging);
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid()) return false;
    for (const QChar c : family)
        if (!c.isSpace() && !raw.supportsCharacter(c)) return false;
    return true;
}

// The size is cut to a whole pixel, so 13.9 gives 13, and it must be at least 1 because Qt takes
// no pixel size of zero or below.
QFont fontForFamily(const QString& family, double pixelSize) {
    if (!isInstalledFamily(family) || !writesItsOwnName(family)) return CutovaTypography::systemFont(pixelSize);
    QFont font(family);
    font.setPixelSize(int(pixelSize));
    return font;
}

QColor storedColorAsShown(double red, double green, double blue, double alpha) {
    // Components are clamped one by one: 1.2 becomes 1 and -0.1 becomes 0. An alpha outside 0 to 1
    // would otherwise give an invalid QColor.
    const auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(red), unit(green), unit(blue), unit(alpha));
}

QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(makeLabel(label, CutovaTypography::caption(), CutovaColors::textSecondary(), row));
    control->setParent(row);
    // A picker keeps its own width; a segmented control takes the rest of the row.
    const bool fills = control->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    layout->addWidget(control, fills ? 1 : 0);
    // The empty stretch takes up the leftover width, so a control that does not expand stays next
    // to its label.
    if (!fills) layout->addStretch(1);
    return row;
}

// --- section and divider

TextInspectorSection::TextInspectorSection(const QString& title, QWidget* parent) : QWidget(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    title_ = makeLabel(title, CutovaTypography::label(), CutovaColors::textSecondary(), this);
    rows_->addWidget(title_);
}

// The section becomes the row's Qt parent and so deletes it with itself. Rows appear below the
// title in the order of the calls.
void TextInspectorSection::addRow(QWidget* row) {
    row->setParent(this);
    rows_->addWidget(row);
}

QWidget* makeTextInspectorDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(CutovaColors::divider())));
    return line;
}

SearchBox* makeTextPickerSearchBox(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* box = new SearchBox({.name = name,
                               .placeholder = placeholder,
                               .font = CutovaTypography::caption(),
                               .radius = 8,
                               .padding = {12, 8, 12, 8},
                               .spacing = 8,
                               .clearSize = 11},
                              parent);
    box->clearButton()->setToolTip(SearchBox::tr("Clear the search"));
    return box;
}

// --- the gesture

bool acceptsTextEdits(const AppState& appState, const TimelineViewModel& timelineVM, const Uuid& overlayID) {
    // The null test comes first so that a missing project is never dereferenced; with no project
    // there is no overlay to edit.
    const auto& project = appState.currentProject.get();
    if (!project || !TimelineViewModel::locateTextOverlay(overlayID, project->timeline)) return false;
    return !timelineVM.isTextOverlayLocked(overlayID);
}

// After begin(), the first accepted call saves the undo step and sets stepTaken_; later calls
// match neither branch and only return true, so a drag of 30 writes costs one step. Without
// begin() both flags are false, and every accepted call saves a step of its own.
bool TextEditGesture::accept(const UuidSet& overlayIDs) {
    // One editable overlay is enough to let the write through, even if others in the set are
    // locked. An empty set gives false.
    const bool any = std::any_of(overlayIDs.begin(), overlayIDs.end(), [&](const Uuid& id) {
        return acceptsTextEdits(appState_, timelineVM_, id);
    });
    // Returning before pending_ is touched keeps the step due: if an overlay is unlocked during
    // the drag, the next write still records it.
    if (!any) return false;
    if (pending_) {
        // Saved before the caller writes, so that undo returns to the values from before the
        // gesture.
        timelineVM_.saveUndoState(QStringLiteral("Edit Text"));
        pending_ = false;
        stepTaken_ = true;
    } else if (!stepTaken_) {
        timelineVM_.saveUndoState(QStringLiteral("Edit Text")); // a write outside a gesture
    }
    return true;
}

void TextEditGesture::end() {
    // A gesture whose writes were all refused has no live edit to finish. Both flags are reset
    // either way, so nothing carries over to the next gesture.
    if (stepTaken_) timelineVM_.finishLiveEdit();
    pending_ = false;
    stepTaken_ = false;
}

// --- pickers

namespace {

PlainButtonStyle pickerStyle() {
    PlainButtonStyle style;
    style.symbol = QStringLiteral("chevron.down");
    style.symbolSize = 10;
    style.font = CutovaTypography::caption();
    style.foreground = CutovaColors::textPrimary();
    style.symbolColor = CutovaColors::textTertiary();
    style.fill = CutovaColors::surface();
    style.radius = 6;
    style.padding = {8, 4, 8, 4};
    return style;
}

} // namespace

// The menu function is handed to the base class before entries_ and selected_ are constructed, so
// it may run only after construction. It reads both members when it is called and therefore shows
// what the last setState left.
ChoicePicker::ChoicePicker(const QString& help, QWidget* parent)
    : MenuButton(
          pickerStyle(),
          [this](QMenu& menu) {
              // Only the first entry carrying the selected value is checked ("Mixed"
              // carries its fallback while the overlays disagree).
              bool checked = false;
              for (const Entry& entry : entries_) {
                  const int value = entry.value;
                  // With entries valued 0, 0 and 1 and 0 selected, only the first gets the mark.
                  // An empty selected_ equals no value, so nothing is checked.
                  const bool isCurrent = !checked && selected_ == value;
                  checked = checked || isCurrent;
                  // The value is captured by copy, because a setState while the menu is open
                  // replaces entries_ and would leave a reference dangling.
                  addCheckedItem(menu, entry.title, isCurrent, [this, value] {
                      if (onChoose) onChoose(value);
                  });
              }
          },
          parent) {
    setToolTip(help);
    setAccessibleName(help);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ChoicePicker::setState(std::vector<Entry> entries, std::optional<int> selected, const QString& title) {
    entries_ = std::move(entries);
    selected_ = selected;
    if (buttonStyle().title != title) setTitle(title);
}

SegmentedPicker::SegmentedPicker(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
}

// Chips are kept while the titles match in number, text and order, and are rebuilt otherwise.
// Values and selection are renewed in both cases.
void SegmentedPicker::setState(const std::vector<ChoicePicker::Entry>& entries, std::optional<int> selected) {
    std::vector<int> values;
    for (const auto& entry : entries)
        values.push_back(entry.value);
    // The size test must stay first: this form of std::equal takes its length from chips_ and
    // would read past the end of a shorter entries.
    const bool sameTitles =
        chips_.size() == entries.size() &&
        std::equal(chips_.begin(), chips_.end(), entries.begin(),
                   [](OptionChip* chip, const auto& entry) { return chip->text() == entry.title; });
    if (!sameTitles) {
        // Deletion is deferred because a chip's click can lead through onChoose to a refresh that
        // ends here, while that chip is still emitting its signal.
        for (OptionChip* chip : chips_)
            chip->deleteLater();
        chips_.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto* chip = new OptionChip(entries[i].title, false, this);
            chip->setToolTip(entries[i].title);
            // The segments share the row's width, however narrow the inspector.
            chip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            chip->setMinimumWidth(24);
            // The index is captured rather than the value, so a chip that is kept reports the
            // latest values_. If the values change from 0, 1 to 2, 3 under the same titles, the
            // second chip then sends 3.
            connect(chip, &QAbstractButton::clicked, this, [this, i] {
                if (onChoose && i < values_.size()) onChoose(values_[i]);
            });
            layout()->addWidget(chip);
            chips_.push_back(chip);
        }
    }
    // Must precede the loop below, which indexes values_ by chip and relies on both having one
    // element per entry.
    values_ = std::move(values);
    // The first segment carrying the selected value is the chosen one ("Mixed" while mixed).
    bool marked = false;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const bool on = !marked && selected && values_[i] == *selected;
        marked = marked || on;
        chips_[i]->setSelected(on);
    }
}

// --- toggle

TextToggle::TextToggle(const QString& title, QWidget* parent) : QCheckBox(title, parent) {
    setFont(CutovaTypography::caption());
    setCursor(Qt::PointingHandCursor);
    setToolTip(title);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // mixed_ is already false here, but the style sheet is still empty, so this first call does
    // apply the style.
    setState(false);
    // clicked comes from the user's action and not from setChecked, so a refresh cannot come back
    // as an edit.
    connect(this, &QAbstractButton::clicked, this, [this](bool on) {
        if (onToggle) onToggle(on);
    });
}

void TextToggle::setState(bool on, bool mixed) {
    const QSignalBlocker block(this);
    setChecked(on);
    // Restyling is costly and every refresh calls this: only a change of the title colour restyles.
    if (mixed == mixed_ && !styleSheet().isEmpty()) return;
    mixed_ = mixed;
    setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; spacing: 6px; }"
                                 "QCheckBox::indicator { width: 12px; height: 12px; border-radius: 3px;"
                                 " border: 1px solid %2; background: %3; }"
                                 "QCheckBox::indicator:checked { border-color: %4; background: %4; }")
                      .arg(cssColor(mixed ? CutovaColors::textTertiary() : CutovaColors::textSecondary()),
                           cssColor(CutovaColors::textTertiary()), cssColor(CutovaColors::surface()),
                           cssColor(CutovaColors::accent())));
}

// --- slider row

TextSliderRow::TextSliderRow(const QString& label, ParameterRange range,
                             std::function<QString(double)> format, bool keyframeable, QWidget* parent)
    : QWidget(parent), range_(range), format_(std::move(format)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // diamond_ stays null for other rows, so setDiamond does nothing there and users of diamond()
    // must expect null.
    if (keyframeable) {
        diamond_ = new KeyframeDiamond(this);
        connect(diamond_, &QAbstractButton::clicked, this, [this] {
            if (onDiamond) onDiamond();
        });
        row->addWidget(diamond_, 0, Qt::AlignBottom);
    }
    // The lambdas look up onBegin, onChange and onEnd when they fire, so an owner may assign them
    // after construction or leave them empty.
    slider_ = new EffectParameterSlider(
        label, range.lower, range,
        [this] {
            if (onBegin) onBegin();
        },
        [this](double value) {
            mixed_ = false; // one movement gives every overlay the same value
            if (onChange) onChange(value);
        },
        this);
    slider_->setOnEditingEnd([this] {
        if (onEnd) onEnd();
    });
    slider_->setValueDisplay(valueDisplay());
    row->addWidget(slider_, 1);
}

void TextSliderRow::setValue(std::optional<double> value) {
    // Each write of a drag can trigger a refresh, which would otherwise move the slider under the
    // user's hand.
    if (slider_->isDragging()) return;
    mixed_ = !value;
    // Without a shared value a range of 0.5 to 60 puts the slider at 30.25. mixed_ is set first
    // because the readout function consults it.
    slider_->setValue(value.value_or((range_.lower + range_.upper) / 2));
    slider_->setValueDisplay(valueDisplay());
}

// format_ is called right here, also from the constructor, so it must not be empty. formatPercent
// turns 1 into "100%" and gives a scale of 100; formatScale gives "1.0x" and a scale of 1.
ParameterValueDisplay TextSliderRow::valueDisplay() {
    // A typed number is read in the readout's unit: a row that shows 1 as "100%" takes percent.
    const double typedScale = format_(1) == QStringLiteral("100%") ? 100 : 1;
    return {[this](double v) { return mixed_ ? QStringLiteral("--") : format_(v); }, typedScale};
}

void TextSliderRow::setDiamond(bool filled, bool keyframed) {
    if (diamond_) diamond_->setState(filled, keyframed);
}

QString TextSliderRow::readout() const {
    return slider_->valueText();
}

// --- family button

FamilyButton::FamilyButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Font family"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    font_ = CutovaTypography::systemFont(13);
}

void FamilyButton::setFamily(const std::optional<QString>& family) {
    QFont font = family ? fontForFamily(*family, 13) : CutovaTypography::systemFont(13);
    // The italic style doubles as the mark of the mixed state: paintEvent reads it back to choose
    // the quieter text colour.
    if (!family) font.setItalic(true);
    const QString shown = family ? *family : tr("Mixed");
    // Both must match, since the same name can need another font once its family is installed or
    // removed.
    if (shown == text() && font == font_) return;
    font_ = font;
    setText(shown);
    // sizeHint depends on the height of font_, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize FamilyButton::sizeHint() const {
    const QFontMetrics metrics(font_);
    // A font 15 px high counts as 16 and gives a height of 28; one of 20 px gives 32.
    return {120, std::max(metrics.height(), 16) + 12};
}

void FamilyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, isDown() ? CutovaColors::surfaceHover() : CutovaColors::surface());
    const QRectF chevron(width() - 8 - 10, 0, 10, height());
    painter.setFont(font_);
    painter.setPen(font_.italic() ? CutovaColors::textTertiary() : CutovaColors::textPrimary());
    // At a width of 200 the chevron spans 182 to 192 and the text 8 to 176, which leaves 6 px
    // between them. Longer names are elided to fit.
    const QRectF textRect(8, 0, chevron.left() - 8 - 6, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font_).elidedText(text(), Qt::ElideRight, int(textRect.width())));
    IconRegistry::paint(painter, chevron, u"chevron.down", CutovaColors::textTertiary(), 10);
}

} // namespace cutova
