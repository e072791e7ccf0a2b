// Set-up shared by the application shell's tests: the real main window over the editor test
// environment (private store, virtual scheduler, private defaults), with a private notification
// centre, an importer over the scripted panels and the sheets the menu needs to find.
#pragma once

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/MenuCommands.h"
#include "app/Updater.h"
#include "app/editor/EditorTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "playback/MediaFileImporter.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace cutova::testing {

// A share acceptor that records the links it is handed and answers each with `failure`.
class RecordingShares : public ShareAcceptor {
  public:
    void acceptShare(const QUrl& link, std::function<void(std::optional<QString>)> done) override {
        accepted.push_back(link);
        done(failure);
    }
    std::vector<QUrl> accepted;
    std::optional<QString> failure;
};

class ShellTest : public EditorTest {
  protected:
    MainWindowServices windowServices() {
        MainWindowServices s;
        s.start = startServices();
        s.feedback.scheduler = &env.scheduler;
        s.feedback.defaults = &env.defaults;
        s.feedback.logs = &LogStore::shared();
        s.feedback.systemInfo = [] { return SystemInfo{}; };
        s.editor = editorServices();
        s.editor.notifications = &notifications;
        s.editor.panels.recordSheet = [](EditorContext&, QWidget* host) { return new QDialog(host); };
        s.exportSheet = [](AppState&, QWidget* host) { return new QDialog(host); };
        s.publishSheet = [](AppState&, QWidget* host) { return new QDialog(host); };
        s.defaults = &env.defaults;
        s.importer = &importer;
        s.updater = &updater;
        return s;
    }

    std::unique_ptr<MainWindow> makeWindow(MainWindowServices services) {
        auto window = std::make_unique<MainWindow>(app(), std::move(services));
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QApplication::processEvents();
        return window;
    }
    std::unique_ptr<MainWindow> makeWindow() { return makeWindow(windowServices()); }

    QAction* item(MainWindow& window, const char* title) {
        QAction* a = window.menuCommands().action(QString::fromUtf8(title));
        EXPECT_NE(a, nullptr) << title;
        return a;
    }

    // Lets queued work (posted completions, deferred deletes) run.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            env.scheduler.runDue();
        }
    }

    NotificationCenter notifications;
    MediaFileImporter importer{&env.panels};
    Updater updater;
};

} // namespace cutova::testing
