#include "app/MainWindow.h"

#include "app/MenuCommands.h"
#include "app/SheetPresenter.h"
#include "foundation/UserDefaults.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "editor/EditorView.h"
#include "preview/PreviewFrameFeed.h"
#include "recording/RecordingService.h"
#include "start/NewProjectSheet.h"
#include "start/ProjectBrowserView.h"
#include "start/RecoveredRecordingOffer.h"
#include "state/AppState.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <utility>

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
    // The few native controls (pickers, dialog buttons, scroll bars) drawn like the kit's own: flat
    // fills with rounded corners, and thin scroll bars without arrow buttons. A widget's own style
    // sheet still wins over these.
    app.setStyleSheet(
        QStringLiteral(
            "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }"
            "QComboBox:hover { background: %4; }"
            "QComboBox::drop-down { border: none; background: transparent; width: 20px; }"
            "QComboBox::down-arrow { image: url(:/design/chevron-down.svg); width: 10px; height: 6px; }"
            "QComboBox QAbstractItemView { background: %5; color: %2; border: 1px solid %3;"
            " selection-background-color: %6; selection-color: white; outline: none; }"
            "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 5px 12px; }"
            "QPushButton:hover { background: %4; }"
            "QPushButton:pressed { background: %7; }"
            "QPushButton:disabled { color: %8; }"
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
            "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
            "QScrollBar::handle { background: %9; border-radius: 3px; margin: 2px; }"
            "QScrollBar::handle:vertical { min-height: 28px; }"
            "QScrollBar::handle:horizontal { min-width: 28px; }"
            "QScrollBar::handle:hover { background: %10; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(cssColor(CutovaColors::surface()), cssColor(CutovaColors::textPrimary()),
                 cssColor(CutovaColors::border()), cssColor(CutovaColors::surfaceHover()),
                 cssColor(CutovaColors::backgroundElevated()), cssColor(CutovaColors::accent()),
                 cssColor(CutovaColors::surfacePressed()), cssColor(CutovaColors::textMuted()),
                 cssColor(QColor(255, 255, 255, 56)))
            .arg(cssColor(QColor(255, 255, 255, 96))));
}

MainWindow::MainWindow(AppState& appState, MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), appState_(appState), services_(services) {
    setWindowTitle(QStringLiteral("Cutova"));
    defaults_ = services_.defaults ? services_.defaults : &UserDefaults::standard();
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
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
    shareSheet_ = editorSheet(isShowingShareSheet, services_.shareSheet);

    MenuCommandServices menu;
    menu.defaults = defaults_;
    menu.notifications = services_.editor.notifications;
    menu.importer = services_.importer;
    menu.updater = services_.updater;
    menu.hasExportSheet = bool(services_.exportSheet);
    menu.hasPublishSheet = bool(services_.publishSheet);
    menu.hasRecordSheet = bool(services_.editor.panels.recordSheet);
    if (services_.shareSheet) menu.showShareSheet = [this] { isShowingShareSheet = true; };
    menu.editor = [this] { return editor_.data(); };
    menu.sync = services_.editor.sync;
    menuCommands_ = new MenuCommands(*menuBar(), appState_, std::move(menu), this);
    // The screen built before the menu existed gives up the keys the menu now carries.
    menuCommands_->claimShortcuts(screens_->currentWidget());
    // Quit holds over the sheets too (SheetPresenter gives them the window's own actions).
    if (QAction* quit = menuCommands_->action(QStringLiteral("Quit"))) addAction(quit);
    restoreGeometryFromDefaults();
}

// The stored geometry is the window's own area (its client area, without a window manager's
// frame), "x,y,width,height" in screen coordinates, then ",maximized" or ",fullScreen" when it
// was. The area is set back as it was: a frame's position restored as the client's would move the
// window down by a title bar's height at every launch where no frame exists.
QString windowGeometryText(const QRect& normal, Qt::WindowStates states) {
    QString text = QStringLiteral("%1,%2,%3,%4").arg(normal.x()).arg(normal.y()).arg(normal.width()).arg(normal.height());
    if (states & Qt::WindowFullScreen)
        text += QStringLiteral(",fullScreen");
    else if (states & Qt::WindowMaximized)
        text += QStringLiteral(",maximized");
    return text;
}

std::optional<std::pair<QRect, Qt::WindowStates>> parseWindowGeometry(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4 && parts.size() != 5) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    Qt::WindowStates states = Qt::WindowNoState;
    if (parts.size() == 5) {
        if (parts[4] == QLatin1String("maximized")) states = Qt::WindowMaximized;
        else if (parts[4] == QLatin1String("fullScreen")) states = Qt::WindowFullScreen;
        else return std::nullopt;
    }
    const QRect area(values[0], values[1], values[2], values[3]);
    if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
    return std::pair{area, states};
}

QRect fittedWindowArea(const QRect& area, const QMargins& frame, const QList<QRect>& screens) {
    if (screens.isEmpty()) return area;
    const QRect outer = area.marginsAdded(frame);
    for (const QRect& screen : screens)
        if (screen.contains(outer)) return area;
    QRect target = screens.front();
    qint64 mostShown = 0;
    for (const QRect& screen : screens) {
        const QRect shown = screen.intersected(outer);
        const qint64 shownArea = qint64(shown.width()) * shown.height();
        if (shownArea > mostShown) {
            mostShown = shownArea;
            target = screen;
        }
    }
    QRect fitted(outer.topLeft(), outer.size().boundedTo(target.size()));
    fitted.moveTo(std::clamp(fitted.x(), target.x(), target.x() + target.width() - fitted.width()),
                  std::clamp(fitted.y(), target.y(), target.y() + target.height() - fitted.height()));
    return fitted.marginsRemoved(frame);
}

namespace {

// The screens' available areas, the primary screen's first.
QList<QRect> availableScreenAreas() {
    QList<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas << screen->availableGeometry();
    return areas;
}

} // namespace

// The stored area is set back where it still lies wholly on a screen; a screen gone, made smaller
// or arranged otherwise since (a laptop taken off its monitor) moves and shrinks it onto the one
// that shows most of it, so that every control is in reach. Maximised and full-screen windows
// get the same for the area they return to.
void MainWindow::restoreGeometryFromDefaults() {
    const std::optional<QString> stored = defaults_->string(geometryKey);
    const auto parsed = stored ? parseWindowGeometry(*stored) : std::nullopt;
    const QList<QRect> screens = availableScreenAreas();
    if (!parsed) {
        // Placed by the system, in the first size where the screen has room for it.
        QSize size(defaultWidth, defaultHeight);
        if (!screens.isEmpty()) size = size.boundedTo(screens.front().size());
        setMinimumSize(minimumSize().boundedTo(size));
        resize(size);
        fitFrameWhenExposed_ = true;
        return;
    }
    const QRect area = fittedWindowArea(parsed->first, QMargins(), screens);
    setMinimumSize(minimumSize().boundedTo(area.size()));
    setGeometry(area);
    // Maximised or full screen once the frame has been fitted too: the area a window manager
    // gives back when the window is made a normal one is the one it had before.
    stateWhenExposed_ = parsed->second;
    fitFrameWhenExposed_ = true;
}

// A window manager puts its frame around the window only once it shows. Where the frame then
// reaches off the screens (a title bar above the top edge, a border beyond the bottom one), the
// window moves and shrinks so that the frame is on a screen too.
void MainWindow::fitFrameOntoScreens() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const QRect area = geometry();
    const QRect frame = frameGeometry();
    const QMargins margins(area.left() - frame.left(), area.top() - frame.top(), frame.right() - area.right(),
                           frame.bottom() - area.bottom());
    if (margins.isNull()) return;
    const QRect fitted = fittedWindowArea(area, margins, availableScreenAreas());
    if (fitted == area) return;
    setMinimumSize(minimumSize().boundedTo(fitted.size()));
    setGeometry(fitted);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QWindow* window = windowHandle(); window && fitFrameWhenExposed_) window->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // First shown: the window manager has framed the window before it maps it.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() &&
        std::exchange(fitFrameWhenExposed_, false)) {
        watched->removeEventFilter(this);
        fitFrameOntoScreens();
        const Qt::WindowStates state = std::exchange(stateWhenExposed_, Qt::WindowNoState);
        if (state != Qt::WindowNoState) setWindowState(state);
    }
    return QMainWindow::eventFilter(watched, event);
}

namespace {

// Says (at debug level, "com.cutova.app.Launch") when a screen first paints, once per screen
// kind, so a launch can be timed from outside until the user sees the screen.
class FirstPaintNote : public QObject {
  public:
    FirstPaintNote(QWidget* screen, const char* name) : QObject(screen), screen_(screen), name_(name) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != screen_ && !screen_->isAncestorOf(widget)) return false;
        qApp->removeEventFilter(this);
        static const Logger log(QStringLiteral("Launch"));
        log.debug("First paint of the %s", name_);
        deleteLater();
        return false;
    }

  private:
    QWidget* screen_;
    const char* name_;
};

// Says (at debug level, "com.cutova.app.Launch") when the editor is first drawn with its media:
// its preview showing a picture, and a paint of the whole timeline in which every clip drawn had
// its filmstrip and waveform. What a launch is timed to, beside the first paint.
class MediaDrawnNote : public QObject {
  public:
    explicit MediaDrawnNote(EditorView* editor) : QObject(editor), feed_(editor->frameFeed()) {
        connect(&feed_, &PreviewFrameFeed::frameChanged, this, [this] { check(); });
        if (auto* lanes = editor->findChild<TrackLanesView*>())
            connect(lanes, &TrackLanesView::wholeViewPainted, this, [this](bool withMedia) {
                lanesDrawnWithMedia_ = withMedia;
                check();
            });
    }

  private:
    void check() {
        if (done_ || !lanesDrawnWithMedia_ || feed_.frame().isNull()) return;
        done_ = true;
        static const Logger log(QStringLiteral("Launch"));
        log.debug("The editor is drawn with its media");
        deleteLater();
    }

    PreviewFrameFeed& feed_;
    bool lanesDrawnWithMedia_ = false;
    bool done_ = false;
};

} // namespace

void MainWindow::noteFirstPaint(QWidget* screen, const char* name) {
    static bool noted[2] = {false, false};
    bool& done = noted[std::strcmp(name, "editor") == 0 ? 1 : 0];
    if (done || !screen) return;
    done = true;
    new FirstPaintNote(screen, name);
    if (auto* editor = qobject_cast<EditorView*>(screen)) new MediaDrawnNote(editor);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A window closed before it was first shown keeps the state it was to take.
    defaults_->set(geometryKey, windowGeometryText(normalGeometry().isValid() ? normalGeometry() : geometry(),
                                                   windowState() | stateWhenExposed_));
    QMainWindow::closeEvent(event);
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
        // A recording an earlier run left unfinished (main() found it) is offered here, before
        // any project is open.
        if (appState_.isShowingRecordSheet.get())
            new RecoveredRecordingOffer(appState_, RecordingService::shared(), startScreen_);
    } else {
        EditorServices editorServices = services_.editor;
        editorServices.hasExportSheet = bool(services_.exportSheet);
        editorServices.hasPublishSheet = bool(services_.publishSheet);
        // One importer for the window: the menu's imports run through the editor's library.
        if (!editorServices.importer) editorServices.importer = services_.importer;
        editor_ = new EditorView(appState_, editorServices, screens_);
        screens_->addWidget(editor_);
    }
    screens_->setCurrentIndex(0);
    noteFirstPaint(screens_->currentWidget(), browser ? "start screen" : "editor");
    if (menuCommands_) menuCommands_->claimShortcuts(screens_->currentWidget());
    for (SheetPresenter* sheet : {exportSheet_, publishSheet_, shareSheet_})
        if (sheet) sheet->setActive(editor_ != nullptr);
}

} // namespace cutova
