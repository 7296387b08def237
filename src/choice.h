// The choice of way for a batch: estimates of what the windows hold, taken
// from samples; what each way would cost by them; and the chain of ways
// tried in order, the cheapest first, each giving way to the next when it
// cannot have its memory. Costs are in nanoseconds on the machine they were
// measured on (make bench, each way pinned in turn: TOLVARIN_WAY); their
// constants sit with the cost model in choice.cpp, the ways' own thresholds
// in the ways' headers.
#ifndef TOLVARIN_CHOICE_H
#define TOLVARIN_CHOICE_H

#include "points.h"

// The ways of answering a batch, as they are pinned (TOLVARIN_WAY).
enum class Way {
  scan = 1,       // each window scanned over every row (scan.h)
  one_pass = 2,   // every window in one pass over the rows (onepass.h)
  sorted_rows = 3,  // from the rows in position order (sorted.h)
  pieces = 4,     // the same, a piece of the rows at a time
  blocks = 5,     // one pass, a block of windows at a time
};

// Writes the peak pair of each of the n windows into out (2 per window),
// bit for bit what scan_window gives for each, by the cheapest way that can
// have its memory.
void answer_windows(const Points& p, const double* starts, const double* stops, int n,
                    double* out);

#endif
