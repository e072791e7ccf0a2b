#include "app/MainWindow.h"

#include "app/SheetPresenter.h"
#include "foundation/NotificationCenter.h"
#include "design/DesignSystem.h"
#include "start/NewProjectSheet.h"
#include "state/AppState.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPalette>
#include <QStackedWidget>
#include <QStyleFactory>

namespace cutova {

void applyDarkPalette(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    p.setColor(QPalette::WindowText, CutovaColors::textPrimary());
    p.setColor(QPalette::Base, CutovaColors::surface());
    p.setColor(QPalette::AlternateBase, CutovaColors::backgroundTertiary());
    p.setColor(QPalette::Text, CutovaColors::textPrimary());
    p.setColor(QPalette::PlaceholderText, CutovaColors::textTertiary());
    p.setColor(QPalette::Button, CutovaColors::surface());
    p.setColor(QPalette::ButtonText, CutovaColors::textPrimary());
    p.setColor(QPalette::Light, CutovaColors::surfaceActive());
    p.setColor(QPalette::Midlight, CutovaColors::surfaceHover());
    p.setColor(QPalette::Mid, CutovaColors::border());
    p.setColor(QPalette::Dark, CutovaColors::background());
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, CutovaColors::accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, CutovaColors::accent());
    p.setColor(QPalette::ToolTipBase, CutovaColors::backgroundElevated());
    p.setColor(QPalette::ToolTipText, CutovaColors::textPrimary());
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, CutovaColors::textMuted());
    app.setPalette(p);
}

MainWindow::MainWindow(AppState& appState, MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), appState_(appState), services_(services) {
    setWindowTitle(QStringLiteral("Cutova"));
    resize(1280, 800);
    screens_ = new QStackedWidget(this);
    screens_->setObjectName(QStringLiteral("rootView"));
    setCentralWidget(screens_);
    appState_.isShowingProjectBrowser.subscribe(this, [this](bool) { syncScreen(); }, Delivery::currentThenChanges);

    const WallClock* clock = services.start.clock;
    newProjectSheet_ =
        new SheetPresenter(appState_.isShowingNewProjectSheet, this, [this, clock](QWidget* host) {
            return new NewProjectSheet(appState_, *clock, host);
        });
    feedbackSheet_ = new SheetPresenter(
        appState_.isShowingFeedbackSheet, this,
        [feedback = services.feedback](QWidget* host) { return new FeedbackView(feedback, host); });

    // Over the editor only: a flag set on the start screen presents once the editor shows.
    const auto editorSheet = [this](Published<bool>& flag, const std::function<QDialog*(AppState&, QWidget*)>& make) {
        if (!make) return static_cast<SheetPresenter*>(nullptr);
        auto* presenter = new SheetPresenter(flag, this, [this, make](QWidget* host) { return make(appState_, host); });
        presenter->setActive(editor_ != nullptr);
        return presenter;
    };
    exportSheet_ = editorSheet(appState_.isShowingExportSheet, services_.exportSheet);
    publishSheet_ = editorSheet(appState_.isShowingSocialPublishSheet, services_.publishSheet);

    // The rest of the menu bar comes with the menu commands. Playback is here already: its keys
    // start and stop the editor's preview, and its commands post what the editor observes.
    QMenu* playback = menuBar()->addMenu(QStringLiteral("&Playback"));
    const auto command = [this, playback](const QString& title, QKeySequence keys, std::function<void()> action) {
        QAction* item = playback->addAction(title);
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, std::move(action));
        return item;
    };
    NotificationCenter& center = NotificationCenter::defaultCenter();
    command(QStringLiteral("Play/Pause"), QKeySequence(Qt::Key_Space), [this] { appState_.isPlaying = !appState_.isPlaying.get(); });
    playback->addSeparator();
    command(QStringLiteral("Step Forward"), QKeySequence(Qt::Key_Right),
            [&center] { center.post(EditorView::stepForwardNotification); });
    command(QStringLiteral("Step Backward"), QKeySequence(Qt::Key_Left),
            [&center] { center.post(EditorView::stepBackwardNotification); });
    playback->addSeparator();
    command(QStringLiteral("Play Forward (L)"), QKeySequence(Qt::Key_L),
            [&center] { center.post(EditorView::playForwardNotification); });
    command(QStringLiteral("Play Backward (J)"), QKeySequence(Qt::Key_J),
            [&center] { center.post(EditorView::playBackwardNotification); });
    command(QStringLiteral("Pause (K)"), QKeySequence(Qt::Key_K), [this, &center] {
        center.post(EditorView::resetRateNotification);
        appState_.isPlaying = false;
    });

    // Feedback has no other way in.
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Send Feedback..."), this,
                    [this] { appState_.isShowingFeedbackSheet = true; });
}

void MainWindow::syncScreen() {
    const bool browser = appState_.isShowingProjectBrowser.get();
    if (browser == (startScreen_ != nullptr)) return;
    // The outgoing screen may be the sender of what brought us here (the editor's back button):
    // it leaves the stack now and is deleted once control is back in the event loop.
    if (QWidget* outgoing = screens_->currentWidget()) {
        screens_->removeWidget(outgoing);
        outgoing->hide();
        outgoing->deleteLater();
    }
    startScreen_ = nullptr;
    editor_ = nullptr;
    if (browser) {
        startScreen_ = new ProjectBrowserView(appState_, services_.start, screens_);
        screens_->addWidget(startScreen_);
    } else {
        EditorServices editorServices = services_.editor;
        editorServices.hasExportSheet = bool(services_.exportSheet);
        editorServices.hasPublishSheet = bool(services_.publishSheet);
        editor_ = new EditorView(appState_, editorServices, screens_);
        screens_->addWidget(editor_);
    }
    screens_->setCurrentIndex(0);
    for (SheetPresenter* sheet : {exportSheet_, publishSheet_})
        if (sheet) sheet->setActive(editor_ != nullptr);
}

} // namespace cutova
