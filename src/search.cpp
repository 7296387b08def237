#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "buffer.h"
#include "keys.h"

namespace {

// Bound searches run in waves of windows; every stride-th position is a
// search sample.
constexpr int wave = 16;
constexpr int stride = 32;

class Search {
 public:
  explicit Search(const SortedRows& rows)
      : rows(rows), size(rows.size()), entries(rows.entries()) {}

  bool build() { return build_samples(); }
  bool answer(const double* starts, const double* stops, int n, double* out);

 private:
  const SortedRows& rows;
  const int size;
  const Entries& entries;
  // Every stride-th position (for a gap, the position before it), for the
  // first steps of the bound searches.
  Buffer<double> samples;
  int sample_count = 0;

  bool build_samples();
  template <bool Above>
  void search_wave(const double* keys, int count, int* out) const;
};

bool Search::build_samples() {
  sample_count = (size + stride - 1) / stride;
  if (!samples.allocate(sample_count)) return false;
  if (!entries.gaps) {
    for (int k = 0; k < sample_count; ++k) samples[k] = entries.pos[k * stride];
    return true;
  }
  double before = -INFINITY;
  for (int k = 0, e = 0; k < sample_count; ++k) {
    for (; e <= k * stride; ++e) {
      if (!std::isnan(entries.pos[e])) before = entries.pos[e];
    }
    samples[k] = before;
  }
  return true;
}

// For each of the keys, the first entry above it (Above: after the entries
// at or below it) or the first not below it (after the entries below it),
// counting a gap as lying where the position before it lies; a NaN key
// gives 0. The search runs over the samples first, a small array that stays
// in the cache, with the searches of a wave of windows in step so that
// their reads overlap, each step an arithmetic select (the bounds are
// random to a branch predictor); then it looks within the one stretch of
// entries between two samples.
template <bool Above>
void Search::search_wave(const double* keys, int count, int* out) const {
  const double* pos = entries.pos;
  const double* base[wave];
  for (int j = 0; j < count; ++j) base[j] = samples.get();
  for (int n = sample_count; n > 1;) {
    const int half = n / 2;
    for (int j = 0; j < count; ++j) {
      base[j] += half * static_cast<int>(lies_before<Above>(base[j][half - 1], keys[j]));
    }
    n -= half;
  }
  // The stretches are fetched for the whole wave before any is counted.
  int from[wave], to[wave];
  for (int j = 0; j < count; ++j) {
    const int below = static_cast<int>(base[j] - samples.get()) +
        (sample_count > 0 && lies_before<Above>(*base[j], keys[j]));
    from[j] = below == 0 ? 0 : (below - 1) * stride + 1;
    to[j] = below == 0 ? 0 : std::min(below * stride, size);
    for (int e = from[j]; e < to[j]; e += 8) __builtin_prefetch(pos + e);
  }
  if (entries.gaps) {
    for (int j = 0; j < count; ++j) {
      int first = from[j];
      while (first < to[j] && !(pos[first] == pos[first] && !lies_before<Above>(pos[first], keys[j]))) {
        ++first;
      }
      out[j] = first;
    }
    return;
  }
  // In step again, within the stretches (all of stride - 1 entries but
  // perhaps the last).
  int len[wave];
  for (int j = 0; j < count; ++j) len[j] = to[j] - from[j];
  for (int step = 0; step < 6; ++step) {
    for (int j = 0; j < count; ++j) {
      const int half = len[j] / 2;
      from[j] += len[j] > 1 && lies_before<Above>(pos[from[j] + half - 1], keys[j]) ? half : 0;
      len[j] -= half;
    }
  }
  for (int j = 0; j < count; ++j) {
    out[j] = from[j] + (len[j] == 1 && lies_before<Above>(pos[from[j]], keys[j]));
  }
}

// The inside entries of a window are [lo, hi): lo is the first entry
// above pstart and hi the first not below pstop. An entry at lo < hi is
// not a gap and lies inside, so the window holds a row exactly when lo <
// hi; gaps among them have no value. The bounds of all windows are found
// first; when the windows hold few entries in all, each is then read
// directly, otherwise a range maximum over the entries answers them.
bool Search::answer(const double* starts, const double* stops, int n,
                   double* out) {
  // Many windows are taken in the order of their starts, so that the
  // searches, and the reads of the entries they find, move through memory
  // in one direction rather than to random places.
  const bool in_order = n >= 4096;
  Buffer<int> lo, hi, order;
  if (!lo.allocate(n) || !hi.allocate(n) || (in_order && !order.allocate(n))) {
    return false;
  }
  if (in_order) {
    // a NaN start has no place in the order; such a window holds no row
    for (int w = 0; w < n; ++w) order[w] = w;
    int* last = std::partition(order.get(), order.get() + n,
                               [starts](int w) { return !std::isnan(starts[w]); });
    if (!sort_indices(starts, order.get(), static_cast<int>(last - order.get()))) return false;
  }
  auto window = [&](int k) { return in_order ? order[k] : k; };
  for (int g = 0; g < n; g += wave) {
    const int count = std::min(wave, n - g);
    double from[wave], to[wave];
    for (int j = 0; j < count; ++j) {
      from[j] = starts[window(g + j)];
      to[j] = stops[window(g + j)];
    }
    search_wave<true>(from, count, lo.get() + g);
    search_wave<false>(to, count, hi.get() + g);
    for (int j = 0; j < count; ++j) {
      const int k = g + j;
      // Also no row for a NaN bound.
      if (!(from[j] < to[j]) || lo[k] > hi[k]) hi[k] = lo[k];
    }
  }
  return answer_from_bounds(rows, lo.get(), hi.get(), in_order ? order.get() : nullptr, n, out);
}

}  // namespace

bool search_answer(const SortedRows& rows, const double* starts, const double* stops,
                   int n, double* out) {
  Search search(rows);
  return search.build() && search.answer(starts, stops, n, out);
}
