/*
 * Builds the alert's widgets once in the constructor, settles there which button stands for
 * closing without a click, and leads clicks, Escape and dismissal through done(). A click stores
 * its index in chosen_ before calling done(), while dismiss() raises dismissed_ first, so done()
 * tells the cases apart by these members and not by its result argument. finished_ is never reset,
 * so one sheet gives an answer for a single showing.
 */
#include "design/AlertSheet.h"

#include "design/DesignSystem.h"
#include "design/HoverProgress.h"
#include "design/Labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace cutova {

namespace {

constexpr int alertSheetTextWidth = 320;
constexpr int alertSheetSymbolSize = 28;

// The padding makes up for the border: 6px 18px without one equals 5px 17px plus a 1px border, so
// both kinds of button come out the same size. A prominent button ignores `role`, so a destructive
// one passed as prominent would lose its error colour.
QString alertSheetButtonStyle(AlertSheet::Role role, bool prominent) {
    if (prominent)
        return QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                              " padding: 6px 18px; }"
                              "QPushButton:hover { background: %2; }"
                              "QPushButton:pressed { background: %3; }")
            .arg(cssColor(CutovaColors::accent()), cssColor(CutovaColors::accentLight()),
                 cssColor(withOpacity(CutovaColors::accent(), 0.7)));
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 5px 17px; }"
                          "QPushButton:hover { background: %4; }"
                          "QPushButton:pressed { background: %5; }")
        .arg(cssColor(role == AlertSheet::Role::destructive ? CutovaColors::error() : CutovaColors::textPrimary()),
             cssColor(CutovaColors::surface()),
             cssColor(CutovaColors::border()), cssColor(CutovaColors::surfaceHover()),
             cssColor(CutovaColors::surfacePressed()));
}

} // namespace

AlertSheet::AlertSheet(Content content, std::vector<Button> buttons, QWidget* parent) : QDialog(parent) {
    setWindowTitle(content.title);
    setWindowModality(Qt::WindowModal);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, CutovaColors::backgroundSecondary());
    setPalette(colours);
    setAutoFillBackground(true);

    auto* root = new QVBoxLayout(this);
    // Holds the window at the layout's size hint, so a longer text from setMessage() makes the
    // sheet grow instead of being cut off.
    root->setSizeConstraint(QLayout::SetFixedSize);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(int(CutovaSpacing::lg));

    auto* top = new QHBoxLayout;
    top->setSpacing(int(CutovaSpacing::md));
    if (!content.symbol.isEmpty()) {
        QLabel* symbol = makeSymbolLabel(
            content.symbol, alertSheetSymbolSize,
            content.symbolColor.isValid() ? content.symbolColor : CutovaColors::warning(), this);
        symbol->setObjectName(QStringLiteral("alertSymbol"));
        top->addWidget(symbol, 0, Qt::AlignTop);
    }
    auto* text = new QVBoxLayout;
    text->setSpacing(int(CutovaSpacing::sm));
    QLabel* title = makeLabel(content.title, CutovaTypography::headline(), CutovaColors::textPrimary(), this);
    title->setObjectName(QStringLiteral("alertTitle"));
    title->setWordWrap(true);
    title->setFixedWidth(alertSheetTextWidth);
    text->addWidget(title);
    message_ = makeLabel(content.message, CutovaTypography::bodySmall(), CutovaColors::textSecondary(), this);
    message_->setObjectName(QStringLiteral("alertMessage"));
    message_->setWordWrap(true);
    message_->setFixedWidth(alertSheetTextWidth);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse); // file names can be copied
    text->addWidget(message_);
    top->addLayout(text);
    root->addLayout(top);

    // Escape chooses the first cancel button; without one, the last button that destroys nothing.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].role == Role::cancel && cancelIndex_ < 0) cancelIndex_ = int(i);
    // With delete (destructive), keep (plain) and discard (destructive) and no cancel role, the
    // scan from the end passes index 2 and settles on 1.
    for (int i = int(buttons.size()) - 1; i >= 0 && cancelIndex_ < 0; --i)
        if (buttons[std::size_t(i)].role != Role::destructive) cancelIndex_ = i;
    // Reached when the buttons are all destructive, which gives the last one, or when there are
    // none, which leaves -1 so that closing emits nothing.
    if (cancelIndex_ < 0) cancelIndex_ = int(buttons.size()) - 1;

    auto* row = new QHBoxLayout;
    row->setSpacing(int(CutovaSpacing::sm));
    row->addStretch();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const bool prominent = int(i) == cancelIndex_ && buttons[i].role != Role::destructive;
        auto* button = new QPushButton(buttons[i].title, this);
        button->setFont(CutovaTypography::bodySmall());
        button->setStyleSheet(alertSheetButtonStyle(buttons[i].role, prominent));
        // A push button in a dialog is auto-default, which would let it take Return whenever it
        // has the focus; with that off, the default stays where setDefault puts it.
        button->setAutoDefault(false);
        button->setDefault(prominent);
        // chosen_ must be set before done(), which reads it. The index is captured by value
        // because the loop is long over when a click comes.
        connect(button, &QPushButton::clicked, this, [this, index = int(i)] {
            chosen_ = index;
            done(index == cancelIndex_ ? QDialog::Rejected : QDialog::Accepted);
        });
        row->addWidget(button);
        buttons_.push_back(button);
    }
    root->addLayout(row);
    if (QPushButton* cancel = button(cancelIndex_)) cancel->setFocus();
}

QString AlertSheet::message() const {
    return message_->text();
}

void AlertSheet::setMessage(const QString& message) {
    message_->setText(message);
}

QPushButton* AlertSheet::button(int index) const {
    return index >= 0 && index < int(buttons_.size()) ? buttons_[std::size_t(index)] : nullptr;
}

void AlertSheet::dismiss() {
    dismissed_ = true;
    done(QDialog::Rejected);
}

void AlertSheet::done(int result) {
    // Escape and the window manager's close reach here without a button: they choose the cancel
    // button. A second close (the sheet already hidden) chooses nothing again.
    const int chosen = dismissed_ || finished_ ? -1 : chosen_ >= 0 ? chosen_ : cancelIndex_;
    // Set after `chosen` is worked out, which reads it, and before QDialog::done(), whose signals
    // may lead back here: a nested call then gets -1. With two buttons and cancelIndex_ 1, a click
    // on button 0 emits 0 and Escape emits 1.
    finished_ = true;
    QDialog::done(result);
    if (chosen >= 0) emit buttonChosen(chosen);
}

} // namespace cutova
