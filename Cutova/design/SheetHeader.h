// The title row of a sheet: the title in the title style at the leading edge and, at the trailing
// edge, a close button (a tertiary symbol, "Close" as its help, taking no focus) that rejects the
// sheet; with `divider`, the divider line under the row. Main thread only.
#pragma once

#include <QMargins>
#include <QString>

class QDialog;
class QVBoxLayout;

namespace cutova {

class PlainButton;

struct SheetHeaderStyle {
    QString closeSymbol = QStringLiteral("xmark");
    double closeSize = 14;
    QMargins margins; // around the row
    bool divider = false;
};

// Adds the row (and the divider) to the sheet's root column; returns the close button.
PlainButton* addSheetHeader(QVBoxLayout* root, const QString& title, QDialog* sheet, const SheetHeaderStyle& style = {});

} // namespace cutova
