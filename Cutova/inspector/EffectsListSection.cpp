/*
 * Mirrors one clip's effects into a column of widgets. A project change runs refresh(), which
 * looks the clip up by id, sets the header, banner and empty text, then matches the existing rows
 * to the effects; a playhead move only asks the existing rows to update. The buttons never edit
 * the widgets themselves: they call the timeline view model, and the list follows when the project
 * publishes its change. The rows live both in rowsByID_, for lookup by effect, and in rowsLayout_,
 * which holds the order on screen, so both must change together.
 */
#include "inspector/EffectsListSection.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"
#include "inspector/ClipInspectorControls.h"
#include "inspector/EffectRowView.h"
#include "model/EffectPreset.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cutova {
namespace {

// Decides both the rows and the count. A type left out here can still sit in clip.effects, so code
// that needs the full set must walk that instead.
bool isListed(EffectType type) {
    return !TimelineViewModel::transformEffectTypes().contains(type) && type != EffectType::shapeMask;
}

// The banner's tinted rounded fill.
class BannerFrame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = CutovaColors::accent();
        fill.setAlphaF(0.08f);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

} // namespace

// The pointers point into clip.effects, so they hold only while the clip lives and its effects are
// not added to, removed or reordered. Use the result at once and do not store it.
std::vector<const Effect*> listedEffects(const Clip& clip) {
    std::vector<const Effect*> listed;
    for (const Effect& effect : clip.effects)
        if (isListed(effect.type)) listed.push_back(&effect);
    return listed;
}

EffectsListSection::EffectsListSection(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                       std::function<void()> onShowEffects, QWidget* parent)
    : QWidget(parent), appState_(appState), timelineVM_(timelineVM), clipID_(clipID),
      onShowEffects_(std::move(onShowEffects)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(makeLabel(tr("Effects"), CutovaTypography::label(), CutovaColors::textTertiary(), this));
    count_ = makeLabel(QString(), CutovaTypography::labelSmall(), CutovaColors::textMuted(), this);
    header->addWidget(count_);
    header->addStretch(1);
    copy_ = new PlainButton(symbolButtonStyle(QStringLiteral("doc.on.doc"), 11, CutovaColors::textTertiary()), this);
    copy_->setToolTip(tr("Copy Effects"));
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        timelineVM_.copyEffectsToClipboard(clipID_);
        refresh(); // the paste button shows at once
    });
    paste_ = new PlainButton(symbolButtonStyle(QStringLiteral("paintbrush"), 11, CutovaColors::accent()), this);
    paste_->setToolTip(tr("Paste Effects"));
    connect(paste_, &QAbstractButton::clicked, this, [this] { timelineVM_.pasteEffects(clipID_); });
    add_ = new PlainButton(symbolButtonStyle(QStringLiteral("plus"), 12, CutovaColors::accent()), this);
    add_->setToolTip(tr("Add Effect"));
    connect(add_, &QAbstractButton::clicked, this, [this] {
        // An empty callback is allowed; the add button then does nothing.
        if (onShowEffects_) onShowEffects_();
    });
    header->addWidget(copy_);
    header->addWidget(paste_);
    header->addWidget(add_);
    column->addLayout(header);

    banner_ = new BannerFrame(this);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(8, 8, 8, 8);
    bannerIcon_ = new QLabel(banner_);
    bannerName_ = makeLabel(QString(), CutovaTypography::caption(), CutovaColors::textPrimary(), banner_);
    PlainButtonStyle removeStyle;
    removeStyle.title = tr("Remove");
    removeStyle.font = CutovaTypography::labelSmall();
    removeStyle.foreground = CutovaColors::textTertiary();
    bannerRemove_ = new PlainButton(removeStyle, banner_);
    bannerRemove_->setToolTip(tr("Remove the preset's effects"));
    connect(bannerRemove_, &QAbstractButton::clicked, this, [this] { timelineVM_.removePreset(clipID_); });
    bannerRow->addWidget(bannerIcon_);
    bannerRow->addWidget(bannerName_);
    bannerRow->addStretch(1);
    bannerRow->addWidget(bannerRemove_);
    column->addWidget(banner_);

    empty_ = makeLabel(tr("No effects applied"), CutovaTypography::caption(), CutovaColors::textTertiary(), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 16, 0, 16);
    column->addWidget(empty_);

    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    column->addLayout(rowsLayout_);

    appState_.currentProject.subscribe(this, [this](const auto&) { refresh(); });
    // Runs on each playhead change, so it leaves the layout and the set of rows alone and just
    // lets each row reread its values.
    appState_.playheadClock.time.subscribe(this, [this](double) {
        for (auto& [id, row] : rowsByID_)
            row->refreshAtPlayhead();
    });
    // The first fill. It touches every label, the banner and rowsLayout_, so it must stay after
    // all of them are made.
    refresh();
}

// Reads the layout and not rowsByID_, because the map is sorted by id while the layout has the
// order shown on screen.
std::vector<EffectRowView*> EffectsListSection::rows() const {
    std::vector<EffectRowView*> rows;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<EffectRowView*>(rowsLayout_->itemAt(i)->widget())) rows.push_back(row);
    return rows;
}

void EffectsListSection::refresh() {
    const auto& project = appState_.currentProject.get();
    // With no open project, or once the clip is gone, clip is null and the rest runs as for an
    // empty list: the counts and banner hide and all rows are dropped.
    const Clip* clip = project ? project->timeline.findClip(clipID_) : nullptr;
    const std::vector<const Effect*> listed = clip ? listedEffects(*clip) : std::vector<const Effect*>{};

    count_->setVisible(!listed.empty());
    count_->setText(QStringLiteral("(%1)").arg(listed.size()));
    copy_->setVisible(!listed.empty());
    paste_->setVisible(timelineVM_.hasCopiedEffects());

    // Searches all effects, also the unlisted ones, so the banner can show above an empty list.
    // The first effect with a preset id decides; if the registry has no such preset, the pointer
    // stays null and the banner hides.
    const EffectPreset* preset = nullptr;
    if (clip)
        for (const Effect& effect : clip->effects)
            if (effect.presetID) {
                preset = EffectPresetRegistry::shared().preset(*effect.presetID);
                break;
            }
    banner_->setVisible(preset != nullptr);
    if (preset) {
        bannerIcon_->setPixmap(IconRegistry::pixmap(preset->iconName, 12, CutovaColors::accent()));
        bannerName_->setText(preset->name);
    }
    empty_->setVisible(listed.empty());

    // Rows by effect id: kept while listed, made for new effects, dropped for gone ones.
    std::map<Uuid, EffectRowView*> kept;
    // Each row that is still wanted moves from rowsByID_ to kept, so whatever is left in rowsByID_
    // afterwards belongs to a gone effect. With rows A and B and listed effects B and C, B moves
    // over, C is made new and A is left to be dropped.
    for (const Effect* effect : listed) {
        auto found = rowsByID_.find(effect->id);
        EffectRowView* row = nullptr;
        if (found != rowsByID_.end()) {
            row = found->second;
            rowsByID_.erase(found);
            // The row holds its own copy of the effect, so a kept row must be handed the new one
            // or it would go on showing old values.
            row->setEffect(*effect);
        } else {
            row = new EffectRowView(appState_, timelineVM_, clipID_, *effect, this);
        }
        kept.emplace(effect->id, row);
    }
    for (auto& [id, row] : rowsByID_) {
        rowsLayout_->removeWidget(row);
        // Leaving the layout does not hide a widget, and the deletion waits for the event loop;
        // without this the row would stay painted at its old place until then.
        row->hide();
        row->deleteLater(); // it may be the sender of the click that removed its effect
    }
    rowsByID_ = std::move(kept);
    // Puts the rows in effect order. After step i the places 0 to i are right, so a row already in
    // place is not touched. From A, B, C to C, A, B only C moves: it goes from 2 to 0, and A and B
    // then stand at 1 and 2. A new row has index -1, which differs from every i, so it is
    // inserted.
    for (int i = 0; i < int(listed.size()); ++i) {
        EffectRowView* row = rowsByID_.at(listed[i]->id);
        if (rowsLayout_->indexOf(row) != i) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(i, row);
        }
    }
}

// The scroll area is returned without a parent, so the caller must give it one or delete it. It
// owns the column, and the column owns the list.
QWidget* makeClipEffectsInspector(AppState& appState, TimelineViewModel& timelineVM, const Uuid& clipID,
                                  std::function<void()> onShowEffects) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("clipEffectsInspector"));
    // Lets the column take the width of the viewport; with the horizontal bar off, wider content
    // could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selectors name the scroll area and the column by object name, so the background is not
    // passed on to the rows and buttons inside. Renaming either object means changing this text
    // too.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#clipEffectsInspector, QScrollArea#clipEffectsInspector > QWidget > QWidget#clipEffectsColumn { background: %1; }")
                              .arg(cssColor(CutovaColors::backgroundSecondary())));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("clipEffectsColumn"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(16);
    column->addWidget(new EffectsListSection(appState, timelineVM, clipID, std::move(onShowEffects), content));
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

} // namespace cutova
