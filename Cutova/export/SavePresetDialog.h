// The export sheet's "Save Export Preset" dialog: a name field, "Cancel" (Escape) and "Save"
// (Return; disabled while the name is empty or only blanks). Saving hands the name as typed to the
// callback and closes the dialog. Window-modal over the export sheet, which owns it; main thread
// only.
#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace cutova {

class SavePresetDialog : public QDialog {
    Q_OBJECT
  public:
    SavePresetDialog(std::function<void(const QString&)> onSave, QWidget* parent);

    QLineEdit* nameField() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

    // With a name that is not blank, saves it and closes; returns whether it saved.
    bool commitSave();

  private:
    void updateSaveButton();

    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* save_;
    std::function<void(const QString&)> onSave_;
};

} // namespace cutova
