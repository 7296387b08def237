// The window scan: one pass over every row, in row order, for one window.
// It is the measure of every other way of answering: each of them must give,
// bit for bit, the peak pair that this scan gives.
#ifndef TOLVARIN_SCAN_H
#define TOLVARIN_SCAN_H

#include "points.h"

// The peak of the window (pstart, pstop) over all rows of p. A matrix of
// fewer than two columns is read element by element with a bounds test:
// each read past the end raises R's warning "subscript out of bounds (index
// i >= vector size n)", in row order, and reads as NA. It needs no memory.
Peak scan_window(const Points& p, double pstart, double pstop);

#endif
