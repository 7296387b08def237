// The one-pass batch: every window of a batch answered in a single pass
// over the rows, with memory in proportion to the number of windows, not
// of rows.
//
// The distinct bounds of the windows cut the line into cells: the open gap
// between two consecutive bounds, and each bound itself. Every window is
// exactly a run of consecutive cells. The pass keeps, for each cell, its
// best row by the tie rule and whether any row fell in it; each window is
// then answered from its run of cells by a range maximum. Rows that cannot
// change any answer (their bucket of positions lies in no window, or their
// value is not above the best of every window that could hold them) are
// passed over after one compare.
#ifndef TOLVARIN_ONEPASS_H
#define TOLVARIN_ONEPASS_H

#include <algorithm>
#include <cmath>

#include "points.h"

// What a visit costs, in the estimates' nanoseconds, over passing a row by:
// the bucket's threshold, the search for the cell and the offer, at
// scattered places, dearer once the cells outgrow the caches (fitted to
// values that rise with the row against values in no order).
inline double onepass_visit_cost(double cells) {
  const double bytes = cells * sizeof(Peak);
  return 20.0 + 50.0 * std::min(1.0, bytes / (16 << 20));
}

// The most windows (less one) a one-pass batch takes: its cells, up to
// four a window, are counted in an int.
constexpr int onepass_max_windows = 1 << 28;

// How a one-pass batch ended.
enum class OnePassEnd {
  answered,   // every window's pair is written
  no_memory,  // the memory it needs cannot be had, or too many windows
  gave_way,   // its work to come, projected from its rows so far, outgrew
              // the budget
};

// Writes the peak pair of each of the n windows into out (2 per window),
// each bit for bit what scan_window gives for it. p must have two or more
// columns. Unless it ends `answered`, out is left as it was.
//
// `budget` is what another way would cost in all, in the estimates'
// nanoseconds. Values that rise with the row let nearly every row past the
// sieve, and no order of positions or windows tells that in advance; so a
// little way into the rows the pass projects its visits to come from its
// visits so far, counted, never timed, and gives way when they would cost
// more than the budget. The same input thus always ends the same way.
OnePassEnd onepass_answer(const Points& p, const double* starts, const double* stops,
                          int n, double* out, double budget = INFINITY);

#endif
