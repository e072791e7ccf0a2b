/*
 * Moves two indexes inward past blanks, then copies what lies between; for all-blank text they
 * meet and the result is empty.
 */
#include "Blanks.h"

namespace cutova {

QString trimmingBlanks(const QString& text) {
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace cutova
