#include "design/SearchBox.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "design/Labels.h"
#include "design/PlainButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

namespace cutova {

SearchBox::SearchBox(const SearchBoxStyle& style, QWidget* parent) : QWidget(parent) {
    setObjectName(style.name);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: %3px; }")
                      .arg(style.name, cssColor(CutovaColors::surface()))
                      .arg(style.radius));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(style.padding);
    row_->setSpacing(style.spacing);
    auto* glass = new QLabel(this);
    glass->setPixmap(IconRegistry::pixmap(u"magnifyingglass", style.glassSize, CutovaColors::textTertiary()));
    row_->addWidget(glass);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(style.placeholder);
    field_->setFrame(false);
    field_->setFont(style.font);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                              .arg(cssColor(CutovaColors::textPrimary())));
    row_->addWidget(field_, 1);
    if (style.clearSize <= 0) return;
    clear_ = new PlainButton({.symbol = QStringLiteral("xmark.circle.fill"), .symbolSize = double(style.clearSize),
                              .foreground = CutovaColors::textTertiary()},
                             this);
    clear_->hide();
    connect(clear_, &QAbstractButton::clicked, field_, &QLineEdit::clear);
    connect(field_, &QLineEdit::textChanged, clear_, [this](const QString& text) { clear_->setVisible(!text.isEmpty()); });
    row_->addWidget(clear_);
}

void SearchBox::addTrailing(QWidget* widget) {
    row_->addWidget(widget);
}

QScrollArea* makeChipStrip(const std::vector<QWidget*>& chips, const QMargins& margins, int spacing,
                           QWidget* parent) {
    auto* strip = new QScrollArea(parent);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* host = new QWidget;
    host->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(margins);
    row->setSpacing(spacing);
    for (QWidget* chip : chips)
        row->addWidget(chip);
    row->addStretch(1);
    strip->setWidget(host);
    strip->setFixedHeight(host->sizeHint().height());
    return strip;
}

} // namespace cutova
