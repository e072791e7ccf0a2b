/*
 * Builds a small window-modal dialog around one text field and keeps its Rename button in step
 * with what is typed. The button and any direct caller go through commitRename, which checks the
 * name again, passes it to the callback and then accepts the dialog.
 */
#include "start/RenameProjectSheet.h"

#include "design/DesignSystem.h"
#include "foundation/Blanks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cutova {

RenameProjectSheet::RenameProjectSheet(QString currentName, std::function<void(const QString&)> onRename,
                                       QWidget* parent)
    : QDialog(parent), onRename_(std::move(onRename)) {
    setWindowTitle(QStringLiteral("Rename Project"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Rename Project"), this);
    title->setFont(CutovaTypography::headline());
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    field_ = new QLineEdit(currentName, this);
    field_->setPlaceholderText(QStringLiteral("Project Name"));
    field_->setAccessibleName(QStringLiteral("Project Name"));
    field_->setFixedWidth(280);
    layout->addWidget(field_, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a dialog are auto-default, so with focus on Cancel, Return would press it instead
    // of Rename.
    cancel_->setAutoDefault(false);
    rename_ = new QPushButton(QStringLiteral("Rename"), this);
    rename_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(rename_);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Uses the same trimming as commitRename, so an enabled button means that a commit will go
    // through.
    const auto updateEnabled = [this] { rename_->setEnabled(!trimmingBlanks(field_->text()).isEmpty()); };
    // The field got its text before the connection below, so the first state has to be set by
    // hand.
    updateEnabled();
    connect(field_, &QLineEdit::textChanged, this, updateEnabled);
    connect(rename_, &QPushButton::clicked, this, [this] { commitRename(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

bool RenameProjectSheet::commitRename() {
    const QString name = trimmingBlanks(field_->text());
    if (name.isEmpty()) return false;
    // The callback runs while the sheet is still open; without a callback the sheet simply closes
    // as accepted.
    if (onRename_) onRename_(name);
    accept();
    return true;
}

} // namespace cutova
