// A range maximum under the tie rule: of any run of consecutive entries,
// the one that outranks all the others (points.h). Entries are read through
// an accessor E with `double value(int e)` (NaN for an entry without a
// value), `int row(int e)`, `bool rows_are_entries()` (whether rows rise with
// the entries) and `const double* plain()` (the values as one array, when
// value(e) is just its element e; null otherwise).
//
// The entries are cut into tiles of 32; each tile keeps its best entry,
// with that entry's value and row beside it so that comparing tiles stays
// within small arrays. The tiles are gathered in turn into bands, one tile
// or 32 to a band, and a sparse table holds the best tile of every run of 2^k
// bands. A query scans the two partial tiles at its ends, the tiles of
// the two partial bands, and looks up the whole bands between in one
// step. Bands of one tile make queries quickest; bands of 32 make the
// table 32 times smaller, and quicker to build, for a few queries. Memory:
// about 2.5 bytes per entry for 5e7 entries in bands of one, less for
// fewer entries and about 0.6 in bands of 32.
#ifndef TOLVARIN_RANGEMAX_H
#define TOLVARIN_RANGEMAX_H

#include <algorithm>

#include "buffer.h"
#include "points.h"
#include "simd.h"

// The largest of v[from, to) and top (NaN never wins), eight at a time.
inline void top_of(const double* v, int from, int to, double& top) {
  int e = from;
#ifdef TOLVARIN_SSE2
  __m128d a = _mm_set1_pd(top), b = a, c = a, d = a;
  for (; e + 8 <= to; e += 8) {
    // max(x, acc) is acc when x is NaN
    a = _mm_max_pd(_mm_loadu_pd(v + e), a);
    b = _mm_max_pd(_mm_loadu_pd(v + e + 2), b);
    c = _mm_max_pd(_mm_loadu_pd(v + e + 4), c);
    d = _mm_max_pd(_mm_loadu_pd(v + e + 6), d);
  }
  double lanes[8];
  _mm_storeu_pd(lanes, a);
  _mm_storeu_pd(lanes + 2, b);
  _mm_storeu_pd(lanes + 4, c);
  _mm_storeu_pd(lanes + 6, d);
  for (double lane : lanes) top = lane > top ? lane : top;
#endif
  for (; e < to; ++e) top = v[e] > top ? v[e] : top;
}

// The first of v[from, to) equal to t (by ==, so -0 and +0 are alike), or
// `to` when none is; eight at a time, as the value is most often far in.
inline int first_equal(const double* v, int from, int to, double t) {
  int e = from;
#ifdef TOLVARIN_SSE2
  const __m128d key = _mm_set1_pd(t);
  for (; e + 8 <= to; e += 8) {
    const __m128d a = _mm_or_pd(_mm_cmpeq_pd(_mm_loadu_pd(v + e), key),
                                _mm_cmpeq_pd(_mm_loadu_pd(v + e + 2), key));
    const __m128d b = _mm_or_pd(_mm_cmpeq_pd(_mm_loadu_pd(v + e + 4), key),
                                _mm_cmpeq_pd(_mm_loadu_pd(v + e + 6), key));
    if (_mm_movemask_pd(_mm_or_pd(a, b)) != 0) break;
  }
#endif
  for (; e < to && !(v[e] == t); ++e) {
  }
  return e;
}

template <typename E>
class RangeMax {
 public:
  explicit RangeMax(const E& entries) : entries(entries) {}

  // Builds over entries [0, size), for about `queries` queries of at most
  // `longest` entries; false when the memory cannot be had.
  bool build(int size, int longest, double queries);

  // The best entry of [from, to), or -1 when none of them has a value.
  int best(int from, int to) const {
    if (from >= to) return -1;
    const int first = from / tile, last = (to - 1) / tile;
    if (first == last) return scan(from, to, -1);
    int winner = scan(from, (first + 1) * tile, -1);
    if (first + 1 < last) {
      winner = pick(winner, tile_entry[best_tile(first + 1, last - 1)]);
    }
    return scan(last * tile, to, winner);
  }

  // The same, read entry by entry, without the tiles (before build).
  int best_of(int from, int to) const { return scan(from, to, -1); }

  // The better of two entries (-1 for none).
  int pick(int a, int b) const {
    if (b < 0) return a;
    if (a < 0) return entries.value(b) == entries.value(b) ? b : a;
    return outranks(entries.value(b), entries.row(b), entries.value(a),
                    entries.row(a)) ? b : a;
  }

 private:
  static constexpr int tile = 32;
  const E& entries;
  int tiles = 0;
  int band = 1;
  int bands = 0;
  int levels = 0;
  Buffer<int> tile_entry, tile_row, span;
  Buffer<double> tile_value;

  // The best of entries [from, to) and winner. The largest value is found
  // first, without branches (a NaN never passes the compare) and in four
  // independent runs; only then are the entries that hold it looked at for
  // the lowest row.
  int scan(int from, int to, int winner) const {
    double t0 = -INFINITY, t1 = -INFINITY, t2 = -INFINITY, t3 = -INFINITY;
    int e = from;
    if (const double* v = entries.plain()) {
      top_of(v, e, to, t0);
      e = to;
    }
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
    // Long runs are searched for the value eight at a time; within a tile
    // or two the plain loops below measured quicker.
    const double* v = to - from >= 4 * tile ? entries.plain() : nullptr;
    if (v) {
      // in row order the first entry that holds the value is the lowest row
      for (e = first_equal(v, from, to, top_value); e < to;
           e = first_equal(v, e + 1, to, top_value)) {
        winner = pick(winner, e);
        if (entries.rows_are_entries()) break;
      }
      return winner;
    }
    if (entries.rows_are_entries()) {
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

  bool tile_beats(int a, int b) const {
    if (tile_entry[a] < 0) return false;
    if (tile_entry[b] < 0) return true;
    return outranks(tile_value[a], tile_row[a], tile_value[b], tile_row[b]);
  }
  int tile_pick(int a, int b) const { return tile_beats(b, a) ? b : a; }

  // The best of tiles [from, to], one by one.
  int fold(int from, int to) const {
    int winner = from;
    for (int b = from + 1; b <= to; ++b) winner = tile_pick(winner, b);
    return winner;
  }

  // The best tile of bands [from, to]: span[k] holds the best tile of
  // bands g .. g + 2^k - 1 at g.
  int best_of_bands(int from, int to) const {
    const int k = 31 - __builtin_clz(static_cast<unsigned>(to - from + 1));
    const int* level = span.get() + static_cast<std::size_t>(k) * bands;
    return tile_pick(level[from], level[to + 1 - (1 << k)]);
  }

  // The best tile of tiles [from, to], from <= to.
  int best_tile(int from, int to) const {
    const int first = from / band, last = to / band;
    if (last - first <= 1) return fold(from, to);
    const int ends = tile_pick(fold(from, (first + 1) * band - 1), fold(last * band, to));
    return tile_pick(ends, best_of_bands(first + 1, last - 1));
  }
};

template <typename E>
bool RangeMax<E>::build(int size, int longest, double queries) {
  tiles = (size + tile - 1) / tile;
  // Levels of bands of one tile that queries of `longest` entries need,
  // and whether bands of 32 cost less: a smaller table, against up to 62
  // more tiles compared in each query.
  const int spanned = std::min(tiles, longest / tile + 1);
  int single = 0;
  while (single < 30 && (2 << single) <= spanned) ++single;
  band = queries * 64 < 0.5 * single * static_cast<double>(tiles) ? 32 : 1;
  bands = (tiles + band - 1) / band;
  levels = 1;
  while (levels < 31 && (2 << (levels - 1)) <= spanned / band) ++levels;
  if (!tile_entry.allocate(tiles) || !tile_row.allocate(tiles) ||
      !tile_value.allocate(tiles) ||
      !span.allocate(static_cast<std::size_t>(levels) * bands)) {
    return false;
  }
  for (int b = 0; b < tiles; ++b) {
    const int e = scan(b * tile, std::min(size, (b + 1) * tile), -1);
    tile_entry[b] = e;
    tile_row[b] = e < 0 ? 0 : entries.row(e);
    tile_value[b] = e < 0 ? 0.0 : entries.value(e);
  }
  for (int g = 0; g < bands; ++g) {
    span[g] = fold(g * band, std::min(tiles, (g + 1) * band) - 1);
  }
  for (int k = 1; k < levels; ++k) {
    int* level = span.get() + static_cast<std::size_t>(k) * bands;
    const int* below = level - bands;
    const int half = 1 << (k - 1);
    for (int g = 0; g + 2 * half <= bands; ++g) {
      level[g] = tile_pick(below[g], below[g + half]);
    }
  }
  return true;
}

#endif
