// The kit's alert: a small window-modal sheet drawn like the editor's other sheets (the sheet
// background, a tinted symbol of the icon registry, the title in headline type over a plain-text
// message) with a row of buttons in the given order, the first cancel button drawn as the
// prominent default with the keyboard focus. A destructive button (deleting, discarding) is
// titled in the error colour and is never the default, so neither Return nor Space destroys
// anything. Every way out chooses exactly one button: a click chooses that button, Escape and the
// window manager's close choose the cancel button (when none is marked, the last button that is
// not destructive). `buttonChosen` comes once, after the sheet has closed, so whatever the choice
// opens next (a folder panel) is not stacked over the alert. `dismiss()` closes it choosing
// nothing.
// Owned by its parent window; main thread only.
//
//   auto* alert = new AlertSheet({.symbol = "exclamationmark.triangle.fill", .title = "Missing Media Files",
//                                 .message = text}, {{"Auto Locate..."}, {"OK", AlertSheet::Role::cancel}},
//                                 host);
//   connect(alert, &AlertSheet::buttonChosen, this, [](int index) { ... });
//   alert->open();
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;

namespace cutova {

class AlertSheet : public QDialog {
    Q_OBJECT
  public:
    enum class Role { plain, cancel, destructive };
    struct Button {
        QString title;
        Role role = Role::plain;
    };
    struct Content {
        QString symbol; // a symbol name of the icon registry; empty: none
        QString title;
        QString message; // plain text; line breaks are kept
        QColor symbolColor = {}; // the symbol's tint; invalid: the warning colour
    };

    AlertSheet(Content content, std::vector<Button> buttons, QWidget* parent);

    QString title() const { return windowTitle(); }
    QString message() const;
    void setMessage(const QString& message);
    int buttonCount() const { return int(buttons_.size()); }
    QPushButton* button(int index) const;
    // The button Escape and closing choose.
    int cancelIndex() const { return cancelIndex_; }

    // Closes the sheet without choosing a button (its subject went away).
    void dismiss();

    void done(int result) override;

  signals:
    void buttonChosen(int index);

  private:
    QLabel* message_ = nullptr;
    std::vector<QPushButton*> buttons_;
    int cancelIndex_ = -1;
    int chosen_ = -1;
    bool dismissed_ = false;
    bool finished_ = false;
};

} // namespace cutova
