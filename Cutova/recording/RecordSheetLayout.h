// What the record sheet's files share: a row of controls as the sheet spaces them.
#pragma once

#include <QHBoxLayout>

namespace cutova {

// A row with no margins and `spacing` between its items.
inline QHBoxLayout* recordSheetRow(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace cutova
