/*
 * Shows or hides a bar over the start screen according to two observed values, the recording
 * service's state and the current project. Any change in either runs the same refresh, which
 * chooses the wording, sets visibility and, when shown, places the bar. The bar is not part of the
 * start screen's layout, so it watches its parent's events to follow its size. The two buttons act
 * on the service and the app state.
 */
#include "start/RecoveredRecordingOffer.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "recording/RecordingService.h"
#include "state/AppState.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace cutova {

RecoveredRecordingOffer::RecoveredRecordingOffer(AppState& appState, RecordingService& service, QWidget* startScreen)
    : QFrame(startScreen), appState_(appState), service_(service) {
    setObjectName(QStringLiteral("recoveredRecordingOffer"));
    setStyleSheet(QStringLiteral("#recoveredRecordingOffer { background: %1; border: 1px solid %2; border-radius: 8px; }")
                      .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::border())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(10);
    message_ = makeLabel(QStringLiteral("A recording was cut short when Cutova quit unexpectedly. What was recorded "
                                        "until then is kept."),
                         CutovaTypography::caption(), CutovaColors::textPrimary(), this);
    // Wrapping makes the row's height depend on its width, which is what place() asks for through
    // heightForWidth.
    message_->setWordWrap(true);
    row->addWidget(message_, 1);
    auto* discard = new QPushButton(QStringLiteral("Discard"), this);
    discard->setToolTip(QStringLiteral("Delete the recovered recording"));
    connect(discard, &QAbstractButton::clicked, this, &RecoveredRecordingOffer::discard);
    row->addWidget(discard);
    auto* add = new QPushButton(QStringLiteral("Add to New Project"), this);
    add->setToolTip(QStringLiteral("Open a new project and review the recording there, to add it or discard it"));
    add->setDefault(true);
    connect(add, &QAbstractButton::clicked, this, &RecoveredRecordingOffer::addToNewProject);
    row->addWidget(add);
    discard_ = discard;
    add_ = add;

    // The start screen must not be null: it is the parent, and its resize and show events position
    // the bar.
    startScreen->installEventFilter(this);
    subscriptions_.push_back(service_.state.subscribe(this, [this](const RecordingState&) { refresh(); }));
    subscriptions_.push_back(appState_.currentProject.subscribe(this, [this](const auto&) { refresh(); }));
    // Sets the first visibility and text from the current values, whether or not subscribing
    // reports them at once.
    refresh();
}

bool RecoveredRecordingOffer::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed and goes on to the start screen as usual.
    if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return QFrame::eventFilter(watched, event);
}

// Along the bottom of the start screen, above its content.
void RecoveredRecordingOffer::place() {
    const auto* screen = parentWidget();
    if (!screen) return;
    // Leaves 24 points at each side up to a width of 720: a 700-wide screen gives 652, and a
    // 1000-wide one gives 720 starting at x = 140.
    const int width = std::min(screen->width() - 48, 720);
    // heightForWidth is negative when the layout has no width-dependent height; the size hint
    // stands in then.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((screen->width() - width) / 2, screen->height() - height - 24, width, height);
    // Siblings created later would otherwise be stacked above the bar.
    raise();
}

void RecoveredRecordingOffer::refresh() {
    const RecordingState& state = service_.state.get();
    // A recovered recording has the same completed kind as an ordinary one, so the notice text
    // tells them apart. Both sides must use the service's own strings, or the bar stops appearing.
    const bool stoppedAtQuit = state.message == RecordingService::keptAtQuitNotice();
    const bool offered = state.kind == RecordingState::Kind::completed &&
                         (stoppedAtQuit || state.message == RecordingService::recoveredRecordingNotice()) &&
                         !appState_.hasProject();
    message_->setText(stoppedAtQuit ? QStringLiteral("A recording was stopped when Cutova quit. What was recorded "
                                                     "until then is kept.")
                                    : QStringLiteral("A recording was cut short when Cutova quit unexpectedly. What "
                                                     "was recorded until then is kept."));
    setVisible(offered);
    if (offered) place();
}

void RecoveredRecordingOffer::addToNewProject() {
    // The editor's record sheet reviews the recording it holds, where it is added or discarded.
    appState_.isShowingRecordSheet = true;
    appState_.createNewProject(projectName(), ProjectSettings{});
}

void RecoveredRecordingOffer::discard() {
    // Taken by value before the reset, because the file's location comes from the state being
    // reset.
    const QUrl url = service_.state.get().url;
    // A URL that is not a local file, an empty one included, deletes nothing, but the service is
    // still reset.
    if (url.isLocalFile()) QFile::remove(url.toLocalFile());
    service_.resetRecording();
    appState_.isShowingRecordSheet = false;
}

} // namespace cutova
