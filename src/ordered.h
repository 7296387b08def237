// Many windows in any order, answered in the order of their starts: they
// are sorted once by their starts (16 bytes a window while the sort lasts,
// 4 after), then swept when their stops rise in that order too, as they do
// for windows of one width. Otherwise each window's inside entries are
// found by a merge of the sorted starts with the positions, for the lower
// end, and by a search onwards from there for the upper one (8 bytes a
// window), and answered by a range maximum over the entries.
#ifndef TOLVARIN_ORDERED_H
#define TOLVARIN_ORDERED_H

#include "sorted.h"

// Windows in no order, from this share of the entries on (one window for
// every `ordered_share` entries), are taken in the order of their starts
// rather than searched for one by one.
constexpr int ordered_share = 50;

// Writes the peak pair of each of the n windows into out (2 per window),
// each bit for bit what scan_window gives for it. Returns false, with out
// in no particular state, when the memory it needs cannot be had, or when
// the stops do not rise with the starts and the positions have gaps (NaN),
// which the search does not pass over.
bool ordered_answer(const SortedRows& rows, const double* starts, const double* stops,
                    int n, double* out);

#endif
