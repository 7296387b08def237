// The index: the rows in position order, with a range maximum over that
// order, answers each window with two searches for its bounds and one range
// query, instead of a pass over all rows. Positions already in order are
// used in place (about 3 bytes a row for the range maximum and the search
// samples); others are sorted into a copy of positions, values and rows
// (about 23 bytes a row in all).
#ifndef TOLVARIN_INDEX_H
#define TOLVARIN_INDEX_H

#include "points.h"

// Whether the positions are in order once NaN ones are left out, and
// whether there are NaN ones. One pass, which stops at the first row out of
// order.
struct Survey {
  bool sorted;
  bool gaps;
};
Survey survey_positions(const Points& p);

// Writes the peak pair of each of the n windows into out (2 per window),
// each bit for bit what scan_window gives for it. p must have two or more
// columns. Returns false, and leaves out as it was, when the memory it
// needs cannot be had.
bool index_answer(const Points& p, const Survey& survey, const double* starts,
                  const double* stops, int n, double* out);

#endif
