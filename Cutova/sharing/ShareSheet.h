// The share sheet of the open project: who shares it (the owner, then each participant with a
// name and a permission), and, for the owner, adding people by their account name at a
// permission, changing a permission, removing someone, the share link to copy and stopping
// sharing altogether. A participant sees the owner and their own permission; only the owner
// changes anything. Every change is made on the server, which enforces it, and the list shows
// what the server answered; a refusal is said in words on the sheet. The server is asked off the
// main thread: while it answers, the sheet says what it is doing beside a spinner and its
// controls wait. Main thread only.
#pragma once

#include "foundation/Published.h"
#include "foundation/Uuid.h"
#include "sync/ShareManager.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace cutova {

class PlainButton;
class PrimaryButton;

// "Can edit" or "Can view".
QString shareSheetPermissionTitle(ZonePermission permission);

class ShareSheet : public QDialog {
    Q_OBJECT
  public:
    static constexpr int sheetWidth = 480;
    static constexpr int sheetHeight = 520;

    ShareSheet(ShareManager& shares, const Uuid& projectID, const QString& projectName, const QString& shareHost,
               QWidget* parent = nullptr);

    // The controls, for tests and pictures.
    QLineEdit* nameField() const { return nameField_; }
    QComboBox* newPermission() const { return newPermission_; }
    PrimaryButton* addButton() const { return addButton_; }
    QLineEdit* linkField() const { return linkField_; }
    QLabel* message() const { return message_; }
    // What the sheet is waiting for the server to do (hidden when nothing).
    QLabel* progress() const { return progress_; }
    bool isWaiting() const { return waiting_ > 0; }
    PlainButton* stopButton() const { return stopButton_; }
    // The permission menu and the remove button of a participant's row (null when absent).
    QComboBox* permissionOf(const QString& userName) const;
    PlainButton* removeButtonOf(const QString& userName) const;
    // The names shown in the list, in order.
    QStringList shownNames() const;

    void addPerson();

  private:
    void rebuildRows();
    void showResult(const CloudResult<void>& result, const QString& failurePrefix);
    // Says what the server is asked to do and holds the controls until each such call has its endWaiting.
    void beginWaiting(const QString& what);
    void endWaiting();
    // Runs a change on the server; its outcome is shown with the failure prefix, then `then`.
    void change(const QString& what, const QString& failurePrefix,
                std::function<void(ShareManager::Done<void>)> start, std::function<void()> then = {});
    void refreshLink();
    bool isOwnProject() const;

    ShareManager& shares_;
    Uuid projectID_;
    QString projectName_;
    QString shareHost_;
    QVBoxLayout* rows_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QWidget* ownerControls_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QComboBox* newPermission_ = nullptr;
    PrimaryButton* addButton_ = nullptr;
    QLineEdit* linkField_ = nullptr;
    PlainButton* copyButton_ = nullptr;
    PlainButton* stopButton_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* progress_ = nullptr;
    int waiting_ = 0;
    std::uint64_t linkRequest_ = 0;
    Subscription sharesSubscription_;
};

} // namespace cutova
