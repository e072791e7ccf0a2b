// The editor's "Missing Media Files" alert: the kit's alert sheet, shown (window-modal) while the
// app state lists inaccessible media names, with "Auto Locate..." and "OK" (the cancel button,
// also Escape and closing). Either button closes it and empties the list, which keeps it closed.
// "Auto Locate..." takes the names before the list is emptied and hands exactly those to the
// folder search, so the search has something to look for. A list emptied elsewhere closes it
// without either action. Owned by the editor window; main thread only.
#pragma once

#include "design/AlertSheet.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QPushButton;
class QWidget;

namespace cutova {

class AppState;

// The alert's message: the fixed sentence, an empty line, the first five names one per line and,
// beyond five, "...and N more".
QString missingMediaMessage(const std::vector<QString>& names);

class MissingMediaAlert : public QObject {
    Q_OBJECT
  public:
    MissingMediaAlert(AppState& appState, QWidget* host);
    ~MissingMediaAlert() override;

    // The alert while shown, else null.
    AlertSheet* box() const { return box_; }
    QPushButton* autoLocateButton() const;
    QPushButton* okButton() const;

  private:
    void sync();
    void finish(bool autoLocate);

    enum : int { autoLocateIndex = 0, okIndex = 1 };

    AppState& appState_;
    QWidget* host_;
    QPointer<AlertSheet> box_;
};

} // namespace cutova
