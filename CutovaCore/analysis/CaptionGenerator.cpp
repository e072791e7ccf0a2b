/*
 * Splits timed words into lines, makes one styled overlay per line and, as a separate step, maps
 * finished overlays onto a clip. generateCaptions gets its lines from groupWords and stores word
 * times relative to their caption's first word, so a caption can move without touching them.
 * placeOnClip relies on that layout: it reads each caption start as a media offset, adds the word
 * times to it and rewrites both in timeline time. Both steps take display length from the same
 * rule. No state is kept between calls, and the words are expected in time order, since nothing
 * here sorts them.
 */
#include "analysis/CaptionGenerator.h"

#include <algorithm>

namespace cutova {

namespace {

// A caption stays up a little after its last word, and never less than half a second.
constexpr double kLingerSeconds = 0.3;
constexpr double kShortestCaption = 0.5;

double shownFor(double start, double end) {
    return std::max(end - start + kLingerSeconds, kShortestCaption);
}

} // namespace

std::vector<std::vector<TranscriptionWord>> CaptionGenerator::groupWords(const std::vector<TranscriptionWord>& words,
                                                                         const CaptionGeneratorOptions& options) {
    std::vector<std::vector<TranscriptionWord>> lines;
    std::vector<TranscriptionWord> line;
    for (const TranscriptionWord& w : words) {
        // The tests look back at the line so far before the new word joins it, so a line is never
        // stored empty and callers may use front() and back(). A word limit of 1 or less puts each
        // word on its own line.
        if (!line.empty()) {
            const TranscriptionWord& last = line.back();
            const bool full = int64_t(line.size()) >= options.maxWordsPerLine;
            // Silence is counted from the end of the last word: one starting at 1.0 and lasting
            // 0.4, followed by one at 2.0, leaves a pause of 0.6.
            const bool pause = w.startTime - (last.startTime + last.duration) > options.pauseThreshold;
            // Just the final character counts, so "3.5" keeps the line open while "Mr." closes it.
            const bool closed = last.word.endsWith('.') || last.word.endsWith('?') || last.word.endsWith('!') ||
                                last.word.endsWith(',');
            if (full || pause || closed) {
                lines.push_back(std::move(line));
                // A moved-from vector has no guaranteed content; clearing makes it empty for the
                // next line.
                line.clear();
            }
        }
        line.push_back(w);
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::vector<TextOverlay> CaptionGenerator::generateCaptions(const TranscriptionResult& result,
                                                            const CaptionGeneratorOptions& options,
                                                            double timelineOffset) {
    std::vector<TextOverlay> captions;
    if (result.words.empty())
        return captions;
    for (const auto& line : groupWords(result.words, options)) {
        const TranscriptionWord& first = line.front();
        const TranscriptionWord& last = line.back();
        const double start = first.startTime + timelineOffset;
        const double end = last.startTime + last.duration + timelineOffset;
        QStringList texts;
        std::vector<WordTiming> timings;
        for (const TranscriptionWord& w : line) {
            texts << w.word;
            // With words at 2.0 and 2.5 the stored starts are 0 and 0.5, whatever the timeline
            // offset, which goes into the caption's start alone.
            timings.emplace_back(w.word, w.startTime - first.startTime, w.duration, w.confidence);
        }
        TextOverlay o;
        o.id = makeUuid();
        o.text = texts.join(' ');
        o.fontFamily = options.fontFamily;
        o.fontSize = options.fontSize;
        o.fontWeight = options.fontWeight;
        o.isItalic = false;
        o.isUnderline = false;
        o.textTransform = TextTransform::none;
        o.letterSpacing = 0;
        o.lineHeightMultiple = 1.0;
        o.colorRed = options.colorRed;
        o.colorGreen = options.colorGreen;
        o.colorBlue = options.colorBlue;
        o.colorAlpha = 1.0;
        o.positionX = 0.5;
        o.positionY = options.positionY;
        o.timelineStart = start;
        o.duration = shownFor(start, end);
        o.opacity = 1.0;
        o.backgroundColor = options.backgroundColor;
        o.bgColorRed = options.bgColorRed;
        o.bgColorGreen = options.bgColorGreen;
        o.bgColorBlue = options.bgColorBlue;
        o.alignment = TextAlignment::center;
        o.hasStroke = options.hasStroke;
        o.strokeColorRed = options.strokeColorRed;
        o.strokeColorGreen = options.strokeColorGreen;
        o.strokeColorBlue = options.strokeColorBlue;
        o.strokeWidth = options.strokeWidth;
        o.hasShadow = true;
        o.shadowRadius = 4.0;
        o.shadowOffsetX = 1.0;
        o.shadowOffsetY = 1.0;
        o.entranceAnimation = TextAnimation::none;
        o.exitAnimation = TextAnimation::none;
        o.entranceDuration = 0.3;
        o.exitDuration = 0.3;
        o.textBoxWidth = options.textBoxWidth;
        o.scale = 1.0;
        o.rotation = 0;
        o.isLocked = false;
        o.isHidden = false;
        o.keyframes.clear();
        o.wordTimings = std::move(timings);
        o.captionHighlightStyle = options.highlightStyle;
        o.captionHighlightColor = options.highlightColor;
        o.color.reset();
        captions.push_back(std::move(o));
    }
    return captions;
}

std::vector<TextOverlay> CaptionGenerator::placeOnClip(std::vector<TextOverlay> captions, const Clip& clip) {
    // Media offset m (from the clip's media start) plays at this timeline time.
    const auto at = [&clip](double m) { return clip.timelineStart + clip.timelineOffset(m); };
    for (TextOverlay& o : captions) {
        const double m0 = o.timelineStart;
        const double t0 = at(m0);
        if (o.wordTimings && !o.wordTimings->empty()) {
            const WordTiming& last = o.wordTimings->back();
            // Must come before the loop below, which overwrites the timing `last` refers to. The
            // linger is added after mapping, so clip speed does not stretch it.
            o.duration = shownFor(t0, at(m0 + last.startTime + last.duration));
            for (WordTiming& w : *o.wordTimings) {
                const double start = at(m0 + w.startTime);
                // Both ends are mapped and subtracted, so a speed ramp inside a word is accounted
                // for. The duration is set first because it still needs the unmapped startTime.
                w.duration = at(m0 + w.startTime + w.duration) - start;
                w.startTime = start - t0;
            }
        } else {
            // Without word timings the whole duration, any linger included, is mapped, and only
            // the minimum is applied again.
            o.duration = std::max(at(m0 + o.duration) - t0, kShortestCaption);
        }
        o.timelineStart = t0;
    }
    return captions;
}

} // namespace cutova
