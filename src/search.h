// The search: each window's inside entries among the rows in position order
// found by two searches for its bounds, and answered by a range maximum
// over that order (or, when the windows hold few entries in all, by
// reading them). About 3 bytes a row for the range maximum and the search
// samples, and 12 a window.
#ifndef TOLVARIN_SEARCH_H
#define TOLVARIN_SEARCH_H

#include "points.h"
#include "sorted.h"

// Writes the peak pair of each of the n windows into out (2 per window),
// each bit for bit what scan_window gives for it. Returns false, and leaves
// out as it was, when the memory it needs cannot be had.
bool search_answer(const SortedRows& rows, const double* starts, const double* stops,
                   int n, double* out);

#endif
