// The rows in position order, which the search, the sweep and the merge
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
#include "simd.h"

// Whether the positions are in order once NaN ones are left out, and
// whether there are NaN ones. One pass, which stops at the first row out of
// order.
struct Survey {
  bool in_order;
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
  bool rows_are_entries() const { return rows == nullptr; }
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

// Whether a position lies before a window's bound: at or below its start
// (Above: the entries above the start are inside), or below its stop.
template <bool Above>
inline bool lies_before(double v, double bound) {
  return Above ? v <= bound : v < bound;
}

// The first entry from `from` on that does not lie before the bound, over
// positions without gaps. Eight entries are counted at once, without
// branches, as the entries before the bound are the first ones; past them,
// steps that double, and a search that halves, reach far entries in few
// steps.
template <bool Above>
inline int count_before(const double* pos, double bound) {
#ifdef TOLVARIN_SSE2
  // all bits set (-1) in a lane whose position lies before the bound
  const __m128d b = _mm_set1_pd(bound);
  auto lanes = [b](const double* v) {
    const __m128d x = _mm_loadu_pd(v);
    return _mm_castpd_si128(Above ? _mm_cmple_pd(x, b) : _mm_cmplt_pd(x, b));
  };
  const __m128i sum = _mm_add_epi64(_mm_add_epi64(lanes(pos), lanes(pos + 2)),
                                    _mm_add_epi64(lanes(pos + 4), lanes(pos + 6)));
  return -static_cast<int>(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
  int count = 0;
  for (int k = 0; k < 8; ++k) count += lies_before<Above>(pos[k], bound);
  return count;
#endif
}

template <bool Above>
inline int skip_before(const double* pos, int size, int from, double bound) {
  constexpr int near = 8;
  if (from + near > size) {
    while (from < size && lies_before<Above>(pos[from], bound)) ++from;
    return from;
  }
  const int count = count_before<Above>(pos + from, bound);
  if (count < near) return from + count;
  int before = from + near - 1, step = near;
  while (before + step < size && lies_before<Above>(pos[before + step], bound)) {
    before += step;
    step *= 2;
  }
  int after = before + step < size ? before + step : size;
  while (after - before > 1) {
    const int mid = before + (after - before) / 2;
    if (lies_before<Above>(pos[mid], bound)) {
      before = mid;
    } else {
      after = mid;
    }
  }
  return after;
}

// Answers windows from their inside entries: the k-th of the n windows
// holds entries [lo[k], hi[k]) (none when lo[k] >= hi[k]), and its peak
// pair goes to out at 2 * (order ? order[k] : k). When the windows hold
// fewer than `read_share` times the entries in all, each window's are read;
// otherwise a range maximum over the entries answers each at once. False, with out as it was, when the
// memory for the range maximum cannot be had.
constexpr double read_share = 4;
bool answer_from_bounds(const SortedRows& rows, const int* lo, const int* hi,
                        const int* order, int n, double* out);

#endif
