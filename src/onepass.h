// The one-pass batch: every window of a batch answered in a single pass
// over the rows, with memory in proportion to the number of windows, not
// of rows.
//
// The distinct bounds of the windows cut the line into pieces: the open gap
// between two consecutive bounds, and each bound itself. Every window is
// exactly a run of consecutive pieces. The pass keeps, for each piece, its
// best row by the tie rule and whether any row fell in it; each window is
// then answered from its run of pieces by a range maximum. Rows that cannot
// change any answer (their bucket of positions lies in no window, or their
// value is not above the best of every window that could hold them) are
// passed over after one compare.
#ifndef TOLVARIN_ONEPASS_H
#define TOLVARIN_ONEPASS_H

#include "points.h"

// Writes the peak pair of each of the n windows into out (2 per window),
// each bit for bit what scan_window gives for it. p must have two or more
// columns. Returns false, and leaves out as it was, when the memory it
// needs cannot be had, or for 2^28 windows or more.
bool onepass_answer(const Points& p, const double* starts, const double* stops,
                    int n, double* out);

#endif
