// The display colour of each collaborator cursor colour name ("blue", "green", "orange",
// "purple", "pink", "cyan", "yellow"); an unknown name shows as blue. Pure; any thread.
#pragma once

#include <QColor>
#include <QString>

namespace cutova {

QColor collaboratorCursorColor(const QString& name);

} // namespace cutova
