/*
 * Turns hex text into colour components by packing the digits into one integer and cutting that
 * into bytes, with the text's length deciding whether the top byte is alpha.
 */
#include "model/ColorValue.h"

#include <cstdint>

namespace cutova {

ColorValue parseHexColor(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !text[begin].isLetterOrNumber()) ++begin;
    while (end > begin && !text[end - 1].isLetterOrNumber()) --end;
    const QStringView trimmed = text.mid(begin, end - begin);

    std::uint64_t number = 0;
    for (const QChar ch : trimmed) {
        const char16_t c = ch.unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        // A bad digit ends the number but leaves the length alone: "12G456" still counts as six
        // characters with number 0x12, giving red 0, green 0 and blue 18/255.
        if (digit < 0) break;
        number = number * 16 + std::uint64_t(digit);
    }

    auto component = [&](int shift) { return double((number >> shift) & 0xFF) / 255.0; };
    switch (trimmed.size()) {
    case 6: return {component(16), component(8), component(0), 1.0};
    case 8: return {component(16), component(8), component(0), component(24)};
    default: return {0.0, 0.0, 0.0, 1.0};
    }
}

} // namespace cutova
