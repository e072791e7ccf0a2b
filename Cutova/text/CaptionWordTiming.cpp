/*
 * Splits caption text into words and keeps one timing per word, with starts counted from the
 * overlay's own start. resyncWordTimings takes in a new text and chooseHighlightStyle a new style;
 * both turn to evenWordTimings when there are no timings to keep. Confidence also tells how
 * timings were made: even ones carry 1, respread ones 0, and showsWordStatistics reads that
 * difference.
 */
#include "text/CaptionWordTiming.h"

namespace cutova {

QStringList captionWords(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::vector<WordTiming> evenWordTimings(const QString& text, double start, double duration) {
    const QStringList words = captionWords(text);
    std::vector<WordTiming> timings;
    if (words.isEmpty()) return timings;
    // start cancels out but for rounding: start 10 and duration 3 with three words give starts 0,
    // 1 and 2, not 10, 11 and 12.
    const double share = ((start + duration) - start) / double(words.size());
    timings.reserve(words.size());
    for (qsizetype i = 0; i < words.size(); ++i)
        timings.emplace_back(words[i], share * double(i), share, 1.0f);
    return timings;
}

void resyncWordTimings(TextOverlay& overlay, const QString& text) {
    overlay.text = text;
    if (!overlay.wordTimings || overlay.wordTimings->empty()) {
        if (!overlay.captionHighlightStyle) return;
        auto timings = evenWordTimings(text, overlay.timelineStart, overlay.duration);
        if (!timings.empty()) overlay.wordTimings = std::move(timings);
        return;
    }
    std::vector<WordTiming>& timings = *overlay.wordTimings;
    const QStringList words = captionWords(text);
    if (words.isEmpty()) {
        overlay.wordTimings.reset();
        return;
    }
    if (std::size_t(words.size()) == timings.size()) {
        for (std::size_t i = 0; i < timings.size(); ++i)
            timings[i].word = words[qsizetype(i)];
        return;
    }
    // Two words covering 1 to 3 s that become four get 0.5 s each, starting at 1, 1.5, 2 and 2.5.
    const double spanStart = timings.front().startTime;
    const double spanEnd = timings.back().startTime + timings.back().duration;
    const double share = (spanEnd - spanStart) / double(words.size());
    std::vector<WordTiming> spread;
    spread.reserve(words.size());
    for (qsizetype i = 0; i < words.size(); ++i)
        spread.emplace_back(words[i], spanStart + share * double(i), share, 0.0f);
    overlay.wordTimings = std::move(spread);
}

void chooseHighlightStyle(TextOverlay& overlay, CaptionHighlightStyle style) {
    overlay.captionHighlightStyle = style;
    // Choosing none keeps the timings, so a later style finds them again.
    if (style == CaptionHighlightStyle::none || overlay.wordTimings) return;
    auto timings = evenWordTimings(overlay.text, overlay.timelineStart, overlay.duration);
    if (!timings.empty()) overlay.wordTimings = std::move(timings);
}

void clearWordTimings(TextOverlay& overlay) {
    overlay.wordTimings.reset();
    overlay.captionHighlightStyle.reset();
    overlay.captionHighlightColor.reset();
}

double averageConfidence(const std::vector<WordTiming>& timings) {
    if (timings.empty()) return 0;
    float sum = 0;
    for (const WordTiming& timing : timings)
        sum += timing.confidence;
    return double(sum) / double(timings.size());
}

bool showsWordStatistics(const TextOverlay& overlay) {
    if (!overlay.wordTimings) return false;
    // Evenly made timings all have confidence 1 and so show no statistics; one respread word is
    // enough to show them.
    for (const WordTiming& timing : *overlay.wordTimings)
        if (timing.confidence < 1.0f) return true;
    return false;
}

} // namespace cutova
