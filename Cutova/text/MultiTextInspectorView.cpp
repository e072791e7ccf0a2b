/*
 * Links a selection of text overlays to the shared style controls in both directions. Changes of
 * the project or of the selection run refresh(), which reads the selected overlays anew and hands
 * them to the base class to show. Edits come back through applyChoice for single steps and
 * applyLive for continuous ones, and both pass the current selection's IDs and one change function
 * to the timeline view model. The view keeps no copy of the overlays between calls.
 */
#include "text/MultiTextInspectorView.h"

#include "design/DesignSystem.h"
#include "design/PlainButton.h"
#include "design/Popover.h"
#include "state/AppState.h"
#include "text/FontBrowserView.h"
#include "timeline/TimelineViewModel.h"

#include <QLabel>
#include <QScrollArea>

namespace cutova {

MultiTextInspectorView::MultiTextInspectorView(AppState& appState, TimelineViewModel& timelineVM,
                                               UserDefaults& defaults, QWidget* parent)
    : TextStyleInspector(appState, timelineVM, defaults, QStringLiteral("multiTextInspector"), parent) {
    c_.count = headerTitle();
    c_.deleteAll = addHeaderButton(QStringLiteral("trash"));
    c_.deleteAll->setToolTip(tr("Delete all selected text overlays"));
    connect(c_.deleteAll, &QAbstractButton::clicked, this,
            [this] { timelineVM_.deleteTextOverlays(appState_.selectedTextOverlayIDs.get()); });
    c_.sections = addSections<MultiTextInspectorView>(
        {&MultiTextInspectorView::buildFontSection, &MultiTextInspectorView::buildColorSection,
         &MultiTextInspectorView::buildTransformSection, &MultiTextInspectorView::buildStyleSection,
         &MultiTextInspectorView::buildAnimationSection, &MultiTextInspectorView::buildAlignmentSection});

    // Subscribing waits until the controls exist, because refresh() uses c_.count and c_.sections
    // at once and both start out null.
    appState_.currentProject.subscribe(this, [this](const auto&) { refresh(); });
    appState_.selectedTextOverlayIDs.subscribe(this, [this](const auto&) { refresh(); });
    refresh();
}

std::vector<TextOverlay> MultiTextInspectorView::selectedOverlays() const {
    return appState_.selectedTextOverlays();
}

void MultiTextInspectorView::openFontBrowser() {
    if (fontBrowser_ && fontBrowser_->isVisible()) return; // a closed one may await its deletion
    const auto overlays = selectedOverlays();
    if (overlays.empty()) return;
    // Overlays in different families share no value, so the browser then starts from the first
    // overlay's family. The empty check above keeps front() valid.
    const QString current = commonTextValue(overlays, [](const TextOverlay& o) {
                                return o.fontFamily;
                            }).value_or(overlays.front().fontFamily);
    fontBrowser_ = new MultiFontBrowserAdapter(appState_, timelineVM_, appState_.selectedTextOverlayIDs.get(),
                                               current, defaults_);
    Popover::show(fontBrowser_, c_.family);
}

// --- write paths

void MultiTextInspectorView::applyChoice(const Change& change) {
    // The engine records "Edit Text" only when some overlay takes the edit.
    timelineVM_.commitTextOverlaysEdit(appState_.selectedTextOverlayIDs.get(), change);
}

void MultiTextInspectorView::applyLive(const Change& change) {
    // One copy of the IDs serves both calls, so the set that is tested is the set that is written.
    // accept() must come first, as it records the undo step from the state before the write.
    const UuidSet ids = appState_.selectedTextOverlayIDs.get();
    if (gesture_.accept(ids)) timelineVM_.updateTextOverlays(ids, change);
}

// No keyframes across a selection: every property is written outright.
TextSliderRow* MultiTextInspectorView::makeAnimatableRow(const QString& label, const QString&,
                                                         ParameterRange range, Format format, NumberWrite write,
                                                         QWidget* parent) {
    return makeLiveRow(label, range, std::move(format), std::move(write), parent);
}

QWidget* MultiTextInspectorView::buildAlignmentSection(QWidget* parent) {
    auto* section = new TextInspectorSection(tr("Alignment"), parent);
    section->addRow(buildAlignmentRow(section));
    return section;
}

// With nothing selected the sections are hidden, but refreshStyle still receives the empty list
// and has to cope with it.
void MultiTextInspectorView::refresh() {
    const std::vector<TextOverlay> overlays = selectedOverlays();
    c_.count->setText(tr("%1 text overlays").arg(overlays.size()));
    c_.sections->setVisible(!overlays.empty());
    refreshStyle(overlays);
}

} // namespace cutova
