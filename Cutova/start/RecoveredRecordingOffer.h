// The start screen's offer of a recording an earlier run could not finish (it crashed or was
// killed): a bar along the bottom of the start screen saying what was kept, with "Add to New
// Project", which opens a new project where the record sheet reviews it (to add or discard), and
// "Discard", which deletes it. Shown while the recording service holds a recovered recording and
// no project is open; owned by the start screen it lies over. Main thread only.
#pragma once

#include "foundation/Subscription.h"

#include <QFrame>

#include <vector>

class QAbstractButton;
class QLabel;

namespace cutova {

class AppState;
class RecordingService;

class RecoveredRecordingOffer : public QFrame {
    Q_OBJECT
  public:
    RecoveredRecordingOffer(AppState& appState, RecordingService& service, QWidget* startScreen);

    static QString projectName() { return QStringLiteral("Recovered Recording"); }
    QLabel* message() const { return message_; }
    QAbstractButton* addButton() const { return add_; }
    QAbstractButton* discardButton() const { return discard_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void place();
    void addToNewProject();
    void discard();

    AppState& appState_;
    RecordingService& service_;
    QLabel* message_ = nullptr;
    QAbstractButton* add_ = nullptr;
    QAbstractButton* discard_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace cutova
