// Keeping a text overlay's caption words in step with its text: splitting a text into words,
// spreading words evenly over an overlay, the upkeep every text write of the inspector applies,
// and the word statistics the inspector shows. Pure functions over values; any thread.
#pragma once

#include "model/TextOverlay.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cutova {

// The words of a text, split at the space character only: runs of spaces and leading or trailing
// spaces give no empty words; tabs and line breaks are part of a word ("one\ntwo" is one word).
QStringList captionWords(const QString& text);

// One timing per word of `text`, each an equal share of [start, start + duration) counted from
// the overlay's start, with confidence 1. No words, no timings.
//   "Hello big world" over 3 s -> Hello 0-1, big 1-2, world 2-3
std::vector<WordTiming> evenWordTimings(const QString& text, double start, double duration);

// Stores `text` and brings the word timings in line with it:
//   no timings: even timings when a highlight style is set (and the text has words), else nothing;
//   no words: the timings go (style and colour stay);
//   as many words as timings: each timing takes its new word and keeps its time and confidence;
//   otherwise: the words are spread evenly over the old span (first start to last end) with
//   confidence 0, since nobody heard them.
void resyncWordTimings(TextOverlay& overlay, const QString& text);

// Choosing a highlight style: stores it and, for a style other than none on an overlay without
// timings (absent, not merely empty), makes even timings from its text.
void chooseHighlightStyle(TextOverlay& overlay, CaptionHighlightStyle style);

// Removes the timings, the highlight style and the highlight colour.
void clearWordTimings(TextOverlay& overlay);

// The confidences summed in single precision in list order, over the count; 0 for no words.
double averageConfidence(const std::vector<WordTiming>& timings);

// The statistics row is shown when some word was heard with less than full confidence.
bool showsWordStatistics(const TextOverlay& overlay);

} // namespace cutova
