#include "sweep.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "buffer.h"
#include "rangemax.h"

namespace {

// A candidate for a window's peak: an entry with its value and row, or none
// (entry -1, value NaN, which every entry with a value outranks).
struct Best {
  double value;
  int entry;
  int row;
};

constexpr Best none = {NAN, -1, -1};

// The better of a and b by the tie rule, by selects rather than branches:
// which one wins is as random as the values. b must outrank a to win, so a
// candidate without a value never displaces `none` from a.
inline Best better(const Best& a, const Best& b) {
  const bool take = outranks(b.value, b.row, a.value, a.row);
  return {take ? b.value : a.value, take ? b.entry : a.entry, take ? b.row : a.row};
}

// Windows are taken in waves. For each wave, the inside entries [lo, hi)
// of every window come first, from two merges of its bounds with the
// positions, stepped together and without branches. Then the entries are
// cut into stretches at `split` points that follow the windows: a new
// stretch begins at a window whose lo has reached the split, and the next
// split is that window's hi. Every window until the next cut then has lo in
// [base, split) and hi in [split, next split], so its best is the better
// of two: the best of [lo, split), kept for every entry of the front
// stretch (`front`, built backwards from the split), and the best of
// [split, hi), kept for every entry of the back stretch (`back`, built
// forwards from it). Each entry is reached by a fixed number of steps, and
// the windows are answered without branches; the memory is two stretches,
// no longer than the longest window.
//
// Long windows that barely overlap would cut a stretch at nearly every
// window, and build a best record for each of its entries. A wave whose
// windows hold many entries each, and in all not many times the entries
// they span, is answered instead by reading each window's entries (the
// range maximum's scan, eight at a time), which costs less a row than the
// records do; the stretches stay as they were for the waves after it.
template <bool Gaps, bool Copy>
class Sweep {
 public:
  explicit Sweep(const SortedRows& rows)
      : pos(rows.entries().pos), val(rows.entries().val), row_of(rows.entries().rows),
        size(rows.size()), rmax(rows.entries()) {}

  static constexpr int wave = 512;

  // Finds lo and hi of the m windows (start[j], stop[j]), whose starts and
  // stops never decrease and lie at or above the last wave's: lo is the
  // first entry above the start, hi the first not below the stop.
  void bounds(const double* start, const double* stop, int m, int* lo, int* hi) {
    if (!Gaps) {
      for (int j = 0; j < m; ++j) {
        lo[j] = at_lo = skip_before<true>(pos, size, at_lo, start[j]);
        hi[j] = at_hi = skip_before<false>(pos, size, at_hi, stop[j]);
      }
      return;
    }
    // Gaps: a step at a time, which passes over a gap as it passes over an
    // entry before the bound (a NaN fails the compare).
    int a = 0, b = 0, ea = at_lo, eb = at_hi;
    // Both merges in step, so that their chains of loads overlap.
    while ((a < m) & (b < m) & (ea < size) & (eb < size)) {
      const bool pass_a = !(pos[ea] > start[a]);
      const bool pass_b = !(pos[eb] >= stop[b]);
      lo[a] = ea;
      hi[b] = eb;
      ea += pass_a;
      a += !pass_a;
      eb += pass_b;
      b += !pass_b;
    }
    at_lo = merge<false>(start + a, m - a, ea, lo + a);
    at_hi = merge<true>(stop + b, m - b, eb, hi + b);
  }

 private:
  // One merge alone, the same way.
  template <bool Stop>
  int merge(const double* bound, int m, int e, int* out) const {
    int j = 0;
    while (j < m && e < size) {
      const bool pass = Stop ? !(pos[e] >= bound[j]) : !(pos[e] > bound[j]);
      out[j] = e;
      e += pass;
      j += !pass;
    }
    for (; j < m; ++j) out[j] = e;
    return e;
  }

 public:
  // Answers the m windows whose bounds are lo, hi into the pairs at out[j]
  // (2 doubles each); false when a stretch cannot have its memory.
  bool answer(const int* lo, const int* hi, int m, double* const* out) {
    if (read_each(lo, hi, m)) {
      for (int j = 0; j < m; ++j) {
        Peak peak;
        peak.inside = lo[j] < hi[j];
        peak.row = rmax.best_of(lo[j], hi[j]);
        if (peak.seen()) peak.value = val[peak.row];
        peak.write(out[j], pos);
      }
      return true;
    }
    for (int j = 0; j < m;) {
      if (lo[j] >= split && !cut(lo[j], hi[j])) return false;
      // The windows up to the next cut.
      int end = j + 1, reach = hi[j];
      while (end < m && lo[end] < split) reach = std::max(reach, hi[end++]);
      if (!extend(reach)) return false;
      for (; j < end; ++j) write(lo[j], hi[j], out[j]);
    }
    return true;
  }

 private:
  const double* pos;
  const double* val;
  const int* row_of;
  const int size;
  int at_lo = 0, at_hi = 0;  // where the merges are
  // The front stretch is [base, split), the back one [split, filled).
  int base = 0, split = 0, filled = 0;
  Buffer<Best> front, back;
  RangeMax<Entries> rmax;  // for its scan only, never built

  // Whether the wave's windows are read one by one (sweep.h); lo and hi
  // never decrease.
  static bool read_each(const int* lo, const int* hi, int m) {
    if (m == 0) return false;
    double held = 0;
    for (int j = 0; j < m; ++j) held += std::max(0, hi[j] - lo[j]);
    const double spanned = static_cast<double>(hi[m - 1]) - lo[0];
    return held >= static_cast<double>(sweep_long_window) * m && held <= sweep_overlap * spanned;
  }

  Best entry(int k) const {
    return {Gaps && std::isnan(pos[k]) ? NAN : val[k], k, Copy ? row_of[k] : k};
  }

  // A new front stretch [from, to), and an empty back one from `to`.
  bool cut(int from, int to) {
    if (!front.allocate(static_cast<std::size_t>(to - from) + 1)) return false;
    base = from;
    split = filled = to;
    Best best = none;
    for (int k = to - 1; k >= from; --k) {
      best = better(best, entry(k));
      front[k - base] = best;
    }
    return true;
  }

  // The back stretch up to entry `to` (and room for one entry at least, so
  // that write() may always read it).
  bool extend(int to) {
    const std::size_t need = std::max(1, to - split);
    if (need > back.size()) {
      Buffer<Best> larger;
      if (!larger.allocate(std::max(need, 2 * back.size()))) return false;
      std::copy(back.get(), back.get() + (filled - split), larger.get());
      std::swap(back, larger);
    }
    Best best = filled > split ? back[filled - 1 - split] : none;
    for (int k = filled; k < to; ++k) {
      best = better(best, entry(k));
      back[k - split] = best;
    }
    filled = std::max(filled, to);
    return true;
  }

  void write(int lo, int hi, double* pair) const {
    const Best f = front[lo < split ? lo - base : 0];
    const Best b = back[hi > split ? hi - 1 - split : 0];
    const Best best = better(lo < split ? f : none, hi > split ? b : none);
    Peak peak;
    peak.inside = lo < hi;
    peak.value = best.value;
    peak.row = best.entry;
    peak.write(pair, pos);
  }
};

template <bool Gaps, bool Copy>
int sweep(const SortedRows& rows, const double* starts, const double* stops,
          const int* order, int n, double* out) {
  using S = Sweep<Gaps, Copy>;
  constexpr int wave = S::wave;
  S sweep(rows);
  const double* pos = rows.entries().pos;
  double start[wave], stop[wave];
  double* pair[wave];
  int lo[wave], hi[wave];
  double last_start = -INFINITY, last_stop = -INFINITY;
  for (int k = 0; k < n;) {
    // The next wave of windows that hold rows by their bounds; the others
    // are answered on the spot.
    int m = 0, next = k;
    bool down = false;
    for (; next < n && m < wave; ++next) {
      const int w = order ? order[next] : next;
      if (order && next + 16 < n) {
        const int ahead = order[next + 16];
        __builtin_prefetch(starts + ahead);
        __builtin_prefetch(stops + ahead);
        __builtin_prefetch(out + 2 * static_cast<R_xlen_t>(ahead), 1);
      }
      const double s = starts[w], e = stops[w];
      double* at = out + 2 * static_cast<R_xlen_t>(w);
      if (!(s < e)) {
        Peak().write(at, pos);
        continue;
      }
      if (s < last_start || e < last_stop) {
        down = true;
        break;
      }
      last_start = s;
      last_stop = e;
      start[m] = s;
      stop[m] = e;
      pair[m++] = at;
    }
    sweep.bounds(start, stop, m, lo, hi);
    if (!sweep.answer(lo, hi, m, pair)) {
      return k;
    }
    k = next;
    if (down) return k;
  }
  return n;
}

}  // namespace

int sweep_answer(const SortedRows& rows, const double* starts, const double* stops,
                 const int* order, int n, double* out) {
  const Entries& e = rows.entries();
  if (!e.rows_are_entries()) return sweep<false, true>(rows, starts, stops, order, n, out);
  if (e.gaps) return sweep<true, false>(rows, starts, stops, order, n, out);
  return sweep<false, false>(rows, starts, stops, order, n, out);
}
