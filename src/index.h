// The index: the rows in position order, with a range maximum over that
// order, answers many windows over one matrix, each with two searches and
// one range query instead of a pass over all rows.
#ifndef TOLVARIN_INDEX_H
#define TOLVARIN_INDEX_H

#include <memory>

#include "points.h"

// An index of the rows answers many windows faster than a scan each: the
// rows with a position (NaN positions are never inside) in position order,
// and a range maximum over that order that keeps the scan's rules.
class Index {
 public:
  // Whether the positions are already in order, leaving out NaN ones, and
  // how many rows have one: one pass, which stops at the first row out of
  // order.
  struct Survey {
    bool sorted;
    R_xlen_t with_position;
  };
  static Survey survey(const Points& p);

  Index(const Points& p, const Survey& survey);

  // Writes the peak pair of each window, the same as its scan over all
  // rows would give.
  void answer(const double* starts, const double* stops, R_xlen_t n,
              double* out) const;

  static constexpr int group = 16;

 private:
  static constexpr int block = 32;

  R_xlen_t size = 0;
  const double* x = nullptr;  // the matrix's positions, by row
  const double* pos = nullptr;
  const double* val = nullptr;
  const int* row = nullptr;  // null: entry i is row i
  std::unique_ptr<double[]> pos_store, val_store;
  std::unique_ptr<int[]> row_store;
  // The range maximum over blocks of entries: each block's best entry (-1
  // when all its values are missing) with its value and row, kept together
  // so that comparing blocks stays within a small array; and span[k - 1]
  // [b], the best block of blocks b .. b + 2^k - 1.
  R_xlen_t blocks = 0;
  std::unique_ptr<int[]> block_entry, block_row, span;
  std::unique_ptr<double[]> block_value;

  bool block_beats(int a, int b) const {
    if (block_entry[a] < 0) return false;
    if (block_entry[b] < 0) return true;
    if (block_value[a] != block_value[b]) return block_value[a] > block_value[b];
    return block_row[a] < block_row[b];
  }
  int block_pick(int a, int b) const { return block_beats(b, a) ? b : a; }
  // The best block of blocks [from, to], from <= to.
  int best_block(R_xlen_t from, R_xlen_t to) const;

  void order_sorted(const Points& p, R_xlen_t with_position);
  void order_unsorted(const Points& p);
  void build_range_max();

  // Every stride-th position, for the first steps of the bound searches.
  static constexpr int stride = 32;
  std::unique_ptr<double[]> samples;
  R_xlen_t sample_count = 0;
  void build_samples();
  template <bool Above>
  void search_group(const double* keys, int count, R_xlen_t* out) const;

  // The peak of the window whose inside entries are [lo, hi).
  Peak query(double pstart, double pstop, R_xlen_t lo, R_xlen_t hi) const;

  int row_of(R_xlen_t e) const { return row ? row[e] : static_cast<int>(e); }

  // Entry a beats entry b: a greater value, or an equal one (by ==, so -0
  // and +0 are equal) in a lower row. -1 stands for no entry.
  bool beats(int a, int b) const {
    if (a < 0) return false;
    if (b < 0) return true;
    if (val[a] != val[b]) return val[a] > val[b];
    return row_of(a) < row_of(b);
  }
  int pick(int a, int b) const { return beats(b, a) ? b : a; }

  // The best of entries [from, to) and winner. The largest value is found
  // first, without branches; only then are the entries that hold it looked
  // at for the lowest row.
  int scan_entries(R_xlen_t from, R_xlen_t to, int winner) const {
    double top = -INFINITY;
    bool valued = false;
    for (R_xlen_t e = from; e < to; ++e) {
      top = val[e] > top ? val[e] : top;
      valued |= !std::isnan(val[e]);
    }
    if (!valued) return winner;
    if (winner >= 0 && val[winner] > top) return winner;
    for (R_xlen_t e = from; e < to; ++e) {
      if (val[e] == top) winner = pick(winner, static_cast<int>(e));
    }
    return winner;
  }
};

#endif
