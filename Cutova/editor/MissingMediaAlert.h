// The editor's "Missing Media Files" alert: shown (window-modal) while the app state lists
// inaccessible media names, with "Auto Locate..." and "OK" (the cancel button, also Escape).
// Either button closes it and empties the list, which keeps it closed. "Auto Locate..." takes
// the names before the list is emptied and hands exactly those to the folder search, so the
// search has something to look for. Owned by the editor window; main thread only.
#pragma once

#include <QMessageBox>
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
    QMessageBox* box() const { return box_; }
    QPushButton* autoLocateButton() const;
    QPushButton* okButton() const;

  private:
    void sync();
    void finish(bool autoLocate);

    AppState& appState_;
    QWidget* host_;
    QPointer<QMessageBox> box_;
    bool closing_ = false;
};

} // namespace cutova
