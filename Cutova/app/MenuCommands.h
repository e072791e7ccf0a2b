// The main window's menu bar: File, Edit, Media, Playback, View, Timeline and Help with every
// command of the editor's application menus (Ctrl for Command, Alt for Option). Commands act on
// the one AppState; the transport commands post the five notifications the editor observes; the
// View toggles write the stored settings "showAudioMeter" and "isLoopingPlayback" (through the
// open editor, so its toolbar and meter follow). Each item is enabled exactly when it can act:
// the states are recomputed whenever the project, the selection, the undo history or the recent
// projects change, and a disabled item ignores its keys.
//
// One key does one thing in the window: a screen shown under this menu bar gives up its own
// shortcut for any key a menu item carries (claimShortcuts), and while a text field has the focus
// the keys without Ctrl or Alt (Space, the arrows, J, K, L, "?") stay in the field.
//
// Owned by the main window; main thread only.
#pragma once

#include "foundation/Subscription.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace cutova {

class AlertSheet;
class AppState;
class CloudSyncCoordinator;
class EditorView;
class MediaFileImporter;
class NotificationCenter;
class Updater;
class UserDefaults;

struct MenuCommandServices {
    UserDefaults* defaults = nullptr;            // the standard defaults when null
    NotificationCenter* notifications = nullptr; // the default centre when null
    MediaFileImporter* importer = nullptr;       // "Import Media..." is disabled without one
    Updater* updater = nullptr;                  // "Check for Updates..." is disabled without one
    // The sheets that exist; a command whose sheet does not exist is disabled.
    bool hasExportSheet = false;
    bool hasPublishSheet = false;
    bool hasRecordSheet = false;
    // Opens the open project's share sheet; none: "Share Project..." is disabled.
    std::function<void()> showShareSheet;
    // The editor while it is the shown screen, else null.
    std::function<EditorView*()> editor;
    // Switches cloud sync of the open project on and off ("Sync with Cloud"); none: disabled.
    CloudSyncCoordinator* sync = nullptr;
};

class MenuCommands : public QObject {
    Q_OBJECT
  public:
    static inline const QString audioMeterKey = QStringLiteral("showAudioMeter");
    static inline const QString loopingKey = QStringLiteral("isLoopingPlayback");

    MenuCommands(QMenuBar& bar, AppState& appState, MenuCommandServices services, QWidget* window);
    ~MenuCommands() override;

    // By title without mnemonics ("Playback"), or null.
    QMenu* menu(const QString& title) const;
    // The item of that title in any menu ("Undo", "Open Project..."), or null.
    QAction* action(const QString& title) const;
    // Every item carrying keys, in menu order.
    std::vector<QAction*> keyedActions() const;
    QMenu* openRecentMenu() const { return openRecent_; }
    // The answer of the last "Check for Updates..." while it is shown.
    AlertSheet* updateMessage() const { return updateMessage_; }

    // Takes from `screen` (and what lies inside it) every shortcut whose keys a menu item
    // carries, so that the key runs the menu's command only. Returns how many were taken.
    int claimShortcuts(QWidget* screen);

    void refreshEnabledStates();
    void refreshToggles();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* add(QMenu* menu, const QString& title, QKeySequence keys, std::function<void()> action);
    void buildFile(QMenuBar& bar);
    void buildEdit(QMenuBar& bar);
    void buildMedia(QMenuBar& bar);
    void buildPlayback(QMenuBar& bar);
    void buildViewAndTimeline(QMenuBar& bar);
    void buildHelp(QMenuBar& bar);
    void rebuildOpenRecent();
    void observe();
    void importMedia();
    void selectAll();
    void deselectAll();
    void resetTips();
    void checkForUpdates();
    void toggleCloudSync();
    void setAudioMeterShown(bool shown);
    void setLooping(bool looping);
    bool audioMeterShown() const;
    bool isLooping() const;
    EditorView* editor() const;

    AppState& appState_;
    MenuCommandServices services_;
    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    QWidget* window_;
    std::vector<QMenu*> menus_;
    std::vector<QAction*> actions_;
    QMenu* openRecent_ = nullptr;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* selectAll_ = nullptr;
    QAction* deselectAll_ = nullptr;
    std::vector<QAction*> needProject_;
    QAction* importMedia_ = nullptr;
    QAction* cloudSync_ = nullptr;
    QAction* audioMeter_ = nullptr;
    QAction* looping_ = nullptr;
    QAction* highPerformanceTrim_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QPointer<AlertSheet> updateMessage_;
    std::vector<Subscription> subscriptions_;
};

} // namespace cutova
