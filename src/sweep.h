// The sweep: windows taken in an order in which their starts never
// decrease and neither do their stops are answered in one pass over the
// rows in position order, as a queue of the rows inside the current window
// (rows join at its upper end and leave at its lower end), in time
// proportional to the windows and the rows together. Windows that hold no
// row by their bounds alone (pstart >= pstop, or a NaN bound) are answered
// on the spot and do not count for the order. Long windows that barely
// overlap are read one by one instead, a wave of windows at a time. The
// queue needs memory in proportion to the longest window's rows, not to the
// windows or the rows.
#ifndef TOLVARIN_SWEEP_H
#define TOLVARIN_SWEEP_H

#include "sorted.h"

// A wave of windows is read one by one when its windows hold at least
// `sweep_long_window` entries on average and no more than `sweep_overlap`
// times the entries from the first one's lo to the last one's hi.
constexpr int sweep_long_window = 32;
constexpr int sweep_overlap = 4;

// Answers windows order[0], order[1], ... (0, 1, ... when order is null),
// writing the peak pair of window w into out[2 * w], out[2 * w + 1], bit for
// bit what scan_window gives for it. Stops at the first window whose start
// or stop lies below that of the window before it, or whose rows the queue
// cannot find the memory for, and returns how many windows it answered, in
// that order: n when it answered them all.
int sweep_answer(const SortedRows& rows, const double* starts, const double* stops,
                 const int* order, int n, double* out);

#endif
