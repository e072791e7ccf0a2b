// The start screen's "Rename Project" sheet: a name field opened on the project's current name,
// "Cancel" (Escape) and "Rename" (Return, disabled while the name is blank). Committing hands the
// trimmed name to the callback and closes the sheet; a blank name commits nothing. Window-modal
// over the start screen, which owns it; main thread only.
#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace cutova {

class RenameProjectSheet : public QDialog {
    Q_OBJECT
  public:
    RenameProjectSheet(QString currentName, std::function<void(const QString&)> onRename, QWidget* parent);

    QLineEdit* nameField() const { return field_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Trims blanks (not line breaks); with something left, renames and closes. Returns whether it
    // renamed.
    bool commitRename();

  private:
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* rename_;
    std::function<void(const QString&)> onRename_;
};

} // namespace cutova
