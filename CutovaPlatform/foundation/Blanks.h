// Judging typed text: names and fields count as empty when they hold only blanks. Pure; any thread.
#pragma once

#include <QString>

namespace cutova {

// The text without leading and trailing blanks: space separators and tabs, but not line breaks,
// so " a\t" gives "a" while "\n" stays "\n".
QString trimmingBlanks(const QString& text);

} // namespace cutova
