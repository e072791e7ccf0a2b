/*
 * Asks for a preset name and passes it to a callback. Each edit of the field re-evaluates whether
 * Save is enabled, and commitSave() repeats the blank check before it calls the callback and
 * accepts the dialog. Cancel rejects without calling it.
 */
#include "export/SavePresetDialog.h"

#include "design/DesignSystem.h"
#include "foundation/Blanks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cutova {

namespace {

QString textColorStyle(const QColor& color) {
    // HexArgb keeps the alpha channel, which the default name() format would drop.
    return QStringLiteral("QPushButton { color: %1; }").arg(color.name(QColor::HexArgb));
}

} // namespace

SavePresetDialog::SavePresetDialog(std::function<void(const QString&)> onSave, QWidget* parent)
    : QDialog(parent), onSave_(std::move(onSave)) {
    setWindowTitle(QStringLiteral("Save Export Preset"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Save Export Preset"), this);
    title->setFont(CutovaTypography::headline());
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, CutovaColors::textPrimary());
    title->setPalette(titlePalette);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Preset Name"));
    field_->setAccessibleName(QStringLiteral("Preset Name"));
    field_->setFixedWidth(250);
    layout->addWidget(field_, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a dialog are auto-default, so without this Cancel would take over Return while it
    // has the focus.
    cancel_->setAutoDefault(false);
    cancel_->setStyleSheet(textColorStyle(CutovaColors::textSecondary()));
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    buttons->addStretch();
    layout->addLayout(buttons);

    // textChanged does not fire for the field's initial empty text, so the first state is set by
    // hand.
    updateSaveButton();
    connect(field_, &QLineEdit::textChanged, this, &SavePresetDialog::updateSaveButton);
    connect(save_, &QPushButton::clicked, this, [this] { commitSave(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void SavePresetDialog::updateSaveButton() {
    // A name of blanks alone would be a preset the picker shows as an empty row.
    const bool named = !trimmingBlanks(field_->text()).isEmpty();
    save_->setEnabled(named);
    save_->setStyleSheet(textColorStyle(named ? CutovaColors::accent() : CutovaColors::textTertiary()));
}

bool SavePresetDialog::commitSave() {
    // Checked again because commitSave() is public and can be called while the button is disabled.
    if (trimmingBlanks(field_->text()).isEmpty()) return false;
    // Trimming serves the test only: " Web " is handed on with its blanks.
    if (onSave_) onSave_(field_->text());
    accept();
    return true;
}

} // namespace cutova
