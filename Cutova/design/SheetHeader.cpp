/*
 * Adds a title row, and optionally a divider, to the end of a sheet's root column, and returns the
 * close button for further setup by the caller.
 */
#include "design/SheetHeader.h"

#include "design/DesignSystem.h"
#include "design/Labels.h"
#include "design/PlainButton.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace cutova {

PlainButton* addSheetHeader(QVBoxLayout* root, const QString& title, QDialog* sheet, const SheetHeaderStyle& style) {
    // Created without a parent: root takes ownership in addLayout, while the label and the button
    // belong to the sheet from the start.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(style.margins);
    header->addWidget(makeLabel(title, CutovaTypography::title(), CutovaColors::textPrimary(), sheet));
    header->addStretch();
    auto* close = new PlainButton(
        {.symbol = style.closeSymbol, .symbolSize = style.closeSize, .foreground = CutovaColors::textTertiary()}, sheet);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFocusPolicy(Qt::NoFocus);
    // Closing goes through reject, as Escape does in a QDialog, so the sheet has one cancel path.
    QObject::connect(close, &QAbstractButton::clicked, sheet, &QDialog::reject);
    header->addWidget(close);
    root->addLayout(header);
    if (style.divider) root->addWidget(makeDividerLine(sheet));
    return close;
}

} // namespace cutova
