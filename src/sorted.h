// The rows in position order, which the index, the sweep and the merge
// answer windows from. Positions already in order (NaN ones aside) are
// used in place, NaN ones staying among them as gaps: about nothing a row.
// Others are sorted, exactly, into a copy of positions, values and rows (20
// bytes a row) that leaves out the rows with a NaN or infinite position,
// since no window holds them.
#ifndef TOLVARIN_SORTED_H
#define TOLVARIN_SORTED_H

#include <cmath>

#include "buffer.h"
#include "points.h"

// Whether the positions are in order once NaN ones are left out, and
// whether there are NaN ones. One pass, which stops at the first row out of
// order.
struct Survey {
  bool sorted;
  bool gaps;
};
Survey survey_positions(const Points& p);

// The entries: positions pos[e] in order, their values and rows (row e
// itself when there is no row array). In place, rows with a NaN position
// stay among the entries as gaps, which count as having no value.
struct Entries {
  const double* pos = nullptr;
  const double* val = nullptr;
  const int* rows = nullptr;
  bool gaps = false;

  double value(int e) const {
    return gaps && std::isnan(pos[e]) ? NAN : val[e];
  }
  int row(int e) const { return rows ? rows[e] : e; }
  bool rows_in_order() const { return rows == nullptr; }
  const double* plain() const { return gaps ? nullptr : val; }
};

class SortedRows {
 public:
  // The entries of p's rows; false when the memory for a copy cannot be
  // had.
  bool build(const Points& p, const Survey& survey);

  const Entries& entries() const { return entries_; }
  int size() const { return size_; }

 private:
  Entries entries_;
  int size_ = 0;
  Buffer<double> pos_, val_;
  Buffer<int> row_;

  bool sort(const Points& p);
};

// Answers windows from their inside entries: the k-th of the n windows
// holds entries [lo[k], hi[k]) (none when lo[k] >= hi[k]), and its peak
// pair goes to out at 2 * (order ? order[k] : k). When the windows hold few
// entries in all, each window's are read; otherwise a range maximum over
// the entries answers each at once. False, with out as it was, when the
// memory for the range maximum cannot be had.
bool answer_from_bounds(const SortedRows& rows, const int* lo, const int* hi,
                        const int* order, int n, double* out);

#endif
