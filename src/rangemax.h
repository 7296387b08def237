// A range maximum under the tie rule: of any run of consecutive entries,
// the one that outranks all the others (points.h). Entries are read through
// an accessor E with `double value(int e)` (NaN for an entry without a
// value), `int row(int e)` and `bool rows_in_order()` (whether rows rise
// with the entries).
//
// The entries are grouped in blocks of 32; each block keeps its best entry,
// with that entry's value and row beside it so that comparing blocks stays
// within small arrays, and a sparse table holds the best block of every run
// of 2^k blocks. A query scans the two partial blocks at its ends and looks
// up the whole blocks between them in one step. Memory: about 2.5 bytes per
// entry for 5e7 entries, less for fewer.
#ifndef TOLVARIN_RANGEMAX_H
#define TOLVARIN_RANGEMAX_H

#include <algorithm>

#include "buffer.h"
#include "points.h"

template <typename E>
class RangeMax {
 public:
  explicit RangeMax(const E& entries) : entries(entries) {}

  // Builds over entries [0, size), for queries of at most `longest`
  // entries; false when the memory cannot be had.
  bool build(int size, int longest);

  // The best entry of [from, to), or -1 when none of them has a value.
  int best(int from, int to) const {
    if (from >= to) return -1;
    const int first = from / block, last = (to - 1) / block;
    if (first == last) return scan(from, to, -1);
    int winner = scan(from, (first + 1) * block, -1);
    if (first + 1 < last) {
      winner = pick(winner, block_entry[best_block(first + 1, last - 1)]);
    }
    return scan(last * block, to, winner);
  }

  // The same, read entry by entry, without the blocks (before build).
  int best_of(int from, int to) const { return scan(from, to, -1); }

  // The better of two entries (-1 for none).
  int pick(int a, int b) const {
    if (b < 0) return a;
    if (a < 0) return entries.value(b) == entries.value(b) ? b : a;
    return outranks(entries.value(b), entries.row(b), entries.value(a),
                    entries.row(a)) ? b : a;
  }

 private:
  static constexpr int block = 32;
  const E& entries;
  int blocks = 0;
  int levels = 0;
  Buffer<int> block_entry, block_row, span;
  Buffer<double> block_value;

  // The best of entries [from, to) and winner. The largest value is found
  // first, without branches (a NaN never passes the compare) and in four
  // independent runs; only then are the entries that hold it looked at for
  // the lowest row.
  int scan(int from, int to, int winner) const {
    double t0 = -INFINITY, t1 = -INFINITY, t2 = -INFINITY, t3 = -INFINITY;
    int e = from;
    for (; e + 4 <= to; e += 4) {
      const double v0 = entries.value(e), v1 = entries.value(e + 1);
      const double v2 = entries.value(e + 2), v3 = entries.value(e + 3);
      t0 = v0 > t0 ? v0 : t0;
      t1 = v1 > t1 ? v1 : t1;
      t2 = v2 > t2 ? v2 : t2;
      t3 = v3 > t3 ? v3 : t3;
    }
    for (; e < to; ++e) {
      const double v = entries.value(e);
      t0 = v > t0 ? v : t0;
    }
    const double best = std::max(std::max(t0, t1), std::max(t2, t3));
    if (best == -INFINITY) {
      // either no value at all, or -Inf the largest
      bool valued = false;
      for (e = from; e < to; ++e) valued |= entries.value(e) == -INFINITY;
      if (!valued) return winner;
    }
    const double top_value = best;
    if (winner >= 0 && entries.value(winner) > top_value) return winner;
    if (entries.rows_in_order()) {
      // the first entry that holds the value is the lowest row
      for (e = from; entries.value(e) != top_value; ++e) {
      }
      return pick(winner, e);
    }
    for (e = from; e < to; ++e) {
      if (entries.value(e) == top_value) winner = pick(winner, e);
    }
    return winner;
  }

  bool block_beats(int a, int b) const {
    if (block_entry[a] < 0) return false;
    if (block_entry[b] < 0) return true;
    return outranks(block_value[a], block_row[a], block_value[b], block_row[b]);
  }
  int block_pick(int a, int b) const { return block_beats(b, a) ? b : a; }

  // The best block of blocks [from, to], from <= to.
  int best_block(int from, int to) const {
    const int count = to - from + 1;
    if (count == 1) return from;
    const int k = 31 - __builtin_clz(static_cast<unsigned>(count));
    const int* level = span.get() + static_cast<std::size_t>(k - 1) * blocks;
    return block_pick(level[from], level[to + 1 - (1 << k)]);
  }
};

template <typename E>
bool RangeMax<E>::build(int size, int longest) {
  blocks = (size + block - 1) / block;
  const int spanned = std::min(blocks, longest / block + 1);
  levels = 0;
  while (levels < 30 && (2 << levels) <= spanned) ++levels;
  if (!block_entry.allocate(blocks) || !block_row.allocate(blocks) ||
      !block_value.allocate(blocks) ||
      !span.allocate(static_cast<std::size_t>(levels) * blocks)) {
    return false;
  }
  for (int b = 0; b < blocks; ++b) {
    const int e = scan(b * block, std::min(size, (b + 1) * block), -1);
    block_entry[b] = e;
    block_row[b] = e < 0 ? 0 : entries.row(e);
    block_value[b] = e < 0 ? 0.0 : entries.value(e);
  }
  for (int k = 1; k <= levels; ++k) {
    int* level = span.get() + static_cast<std::size_t>(k - 1) * blocks;
    const int* below = span.get() + static_cast<std::size_t>(k - 2) * blocks;
    const int half = 1 << (k - 1);
    for (int b = 0; b + 2 * half <= blocks; ++b) {
      level[b] = k == 1 ? block_pick(b, b + 1) : block_pick(below[b], below[b + half]);
    }
  }
  return true;
}

#endif
