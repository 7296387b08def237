#include "index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "buffer.h"
#include "keys.h"
#include "rangemax.h"
#include "simd.h"

namespace {

// Whether positions [from, to) hold a NaN, and whether, NaN aside, one is
// below the one before it (compares with NaN are false).
struct Block {
  bool nan, down;
};

Block test_block(const double* x, R_xlen_t from, R_xlen_t to) {
  bool nan = false, down = false;
  R_xlen_t i = from;
#ifdef TOLVARIN_SSE2
  __m128d nans = _mm_setzero_pd(), downs = _mm_setzero_pd();
  for (; i + 3 <= to; i += 2) {
    const __m128d a = _mm_loadu_pd(x + i);
    const __m128d b = _mm_loadu_pd(x + i + 1);
    nans = _mm_or_pd(nans, _mm_cmpunord_pd(a, a));
    downs = _mm_or_pd(downs, _mm_cmplt_pd(b, a));
  }
  nan = _mm_movemask_pd(nans) != 0;
  down = _mm_movemask_pd(downs) != 0;
#endif
  for (; i < to; ++i) {
    nan |= x[i] != x[i];
    if (i + 1 < to) down |= x[i + 1] < x[i];
  }
  return {nan, down};
}

#ifdef TOLVARIN_AVX2
// The same, eight rows at a time; the last pair of a step reaches into the
// next step's first row.
__attribute__((target("avx2"))) Block test_block_avx2(const double* x, R_xlen_t from,
                                                      R_xlen_t to) {
  __m256d nans = _mm256_setzero_pd(), downs = _mm256_setzero_pd();
  R_xlen_t i = from;
  for (; i + 9 <= to; i += 8) {
    const __m256d a = _mm256_loadu_pd(x + i);
    const __m256d b = _mm256_loadu_pd(x + i + 1);
    const __m256d c = _mm256_loadu_pd(x + i + 4);
    const __m256d d = _mm256_loadu_pd(x + i + 5);
    nans = _mm256_or_pd(nans, _mm256_cmp_pd(a, c, _CMP_UNORD_Q));
    downs = _mm256_or_pd(downs, _mm256_or_pd(_mm256_cmp_pd(b, a, _CMP_LT_OQ),
                                             _mm256_cmp_pd(d, c, _CMP_LT_OQ)));
  }
  const Block rest = test_block(x, i, to);
  return {_mm256_movemask_pd(nans) != 0 || rest.nan,
          _mm256_movemask_pd(downs) != 0 || rest.down};
}
#endif

}  // namespace

// Blocks of positions without NaN are tested whole, without branches;
// only a block with a gap is walked row by row.
Survey survey_positions(const Points& p) {
  constexpr R_xlen_t block = 1024;
  const double* x = p.x;
  auto test = test_block;
#ifdef TOLVARIN_AVX2
  if (have_avx2()) test = test_block_avx2;
#endif
  bool gaps = false;
  double last = -INFINITY;  // the last position before the block
  for (R_xlen_t from = 0; from < p.nrow; from += block) {
    const R_xlen_t to = std::min(p.nrow, from + block);
    const Block b = test(x, from, to);
    if (!b.nan) {
      if (b.down || x[from] < last) return {false, gaps};
      last = x[to - 1];
      continue;
    }
    gaps = true;
    for (R_xlen_t i = from; i < to; ++i) {
      if (std::isnan(x[i])) continue;
      if (x[i] < last) return {false, gaps};
      last = x[i];
    }
  }
  return {true, gaps};
}

namespace {

// The entries of an index: positions pos[e] in order, their values and
// rows (row e itself when there is no row array). In place, rows with a NaN
// position stay among the entries as gaps, which count as having no value.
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

// A row of the sorted copy, as it is moved about within the caches.
struct Record {
  double pos, val;
  int row;
};

// Regions of at most `few` entries are sorted by insertion.
constexpr int few = 32;

// Sorts records [from, to) by position: by insertion when they are few, so
// that none moves more than `few` places, by comparison otherwise.
void sort_records(Record* from, Record* to) {
  if (to - from > few) {
    std::sort(from, to, [](const Record& a, const Record& c) { return a.pos < c.pos; });
    return;
  }
  for (Record* k = from + 1; k < to; ++k) {
    if (!(k[-1].pos > k->pos)) continue;
    const Record item = *k;
    Record* j = k;
    for (; j > from && j[-1].pos > item.pos; --j) *j = j[-1];
    *j = item;
  }
}

// Bound searches run in groups of windows; every stride-th position is a
// search sample.
constexpr int group = 16;
constexpr int stride = 32;

class Index {
 public:
  explicit Index(const Points& p) : p(p), rmax(entries) {}

  bool build(const Survey& survey);
  bool answer(const double* starts, const double* stops, int n, double* out);

 private:
  const Points& p;
  int size = 0;
  Entries entries;
  Buffer<double> pos_store, val_store;
  Buffer<int> row_store;
  RangeMax<Entries> rmax;
  // Every stride-th position (for a gap, the position before it), for the
  // first steps of the bound searches.
  Buffer<double> samples;
  int sample_count = 0;

  using Scratch = Buffer<Record>;
  bool sort_rows();
  void sort_region(int from, int to, int depth, Scratch& scratch);
  void insertion_sort(int from, int to);
  bool build_samples();
  template <bool Above>
  void search_group(const double* keys, int count, int* out) const;
};

bool Index::build(const Survey& survey) {
  if (survey.sorted) {
    size = static_cast<int>(p.nrow);
    entries.pos = p.x;
    entries.val = p.y;
    entries.gaps = survey.gaps;
  } else if (!sort_rows()) {
    return false;
  }
  return build_samples();
}

bool Index::build_samples() {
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

// Rows whose position is finite (NaN and infinite positions are inside no
// window), sorted by position into copies of positions, values and rows.
// They are first spread over buckets of positions, in position order, by a
// counting sort; the rows of each bucket, few enough to stay within the
// caches, are then put in order there. The buckets are spread evenly over
// the span of a sample of the positions rather than of all of them, so
// that a few outliers do not crowd all other rows into one bucket; rows
// beyond the sample's span fall into the end buckets.
bool Index::sort_rows() {
  const double* x = p.x;
  const double* y = p.y;
  const int rows = static_cast<int>(p.nrow);
  double lo = INFINITY, hi = -INFINITY;
  const int step = std::max(1, rows / 4096);
  for (int i = 0; i < rows; i += step) {
    if (std::isfinite(x[i])) {
      lo = std::min(lo, x[i]);
      hi = std::max(hi, x[i]);
    }
  }
  int count = 1;
  while (count < rows / 16384 && count < 512) count *= 2;
  const Buckets buckets(lo, hi, count);
  Buffer<int> start;
  if (!start.allocate(count + 1)) return false;
  std::fill(start.get(), start.get() + count + 1, 0);
  for (int i = 0; i < rows; ++i) {
    if (std::isfinite(x[i])) ++start[buckets.of(x[i]) + 1];
  }
  int largest = 0;
  for (int b = 0; b < count; ++b) {
    largest = std::max(largest, start[b + 1]);
    start[b + 1] += start[b];
  }
  size = start[count];
  Scratch scratch;
  if (!pos_store.allocate(size) || !val_store.allocate(size) ||
      !row_store.allocate(size) || !scratch.allocate(std::min(largest, 1 << 16))) {
    return false;
  }
  {
    Buffer<int> next;
    if (!next.allocate(count)) return false;
    std::copy(start.get(), start.get() + count, next.get());
    for (int i = 0; i < rows; ++i) {
      if (!std::isfinite(x[i])) continue;
      const int at = next[buckets.of(x[i])]++;
      pos_store[at] = x[i];
      val_store[at] = y[i];
      row_store[at] = i;
    }
  }
  for (int b = 0; b < count; ++b) {
    sort_region(start[b], start[b + 1], 1, scratch);
  }
  entries.pos = pos_store.get();
  entries.val = val_store.get();
  entries.rows = row_store.get();
  return true;
}

// Sorts entries [from, to) by insertion; quick when each is already near
// its place.
void Index::insertion_sort(int from, int to) {
  double* pos = pos_store.get();
  double* val = val_store.get();
  int* row = row_store.get();
  for (int e = from + 1; e < to; ++e) {
    const double pe = pos[e];
    if (!(pos[e - 1] > pe)) continue;
    const double ve = val[e];
    const int re = row[e];
    int k = e;
    for (; k > from && pos[k - 1] > pe; --k) {
      pos[k] = pos[k - 1];
      val[k] = val[k - 1];
      row[k] = row[k - 1];
    }
    pos[k] = pe;
    val[k] = ve;
    row[k] = re;
  }
}

// The bucket of a position among `count` buckets over [lo, hi], in order:
// evenly spread over the span, or, for the deeper levels that only skewed
// positions reach, by the next bits of the order keys that differ between
// lo and hi, so that eight such levels at most reach single keys. Every
// position of the region has its key between those of lo and hi (the two
// zeros share one key), so it shares their higher bits and its bucket keeps
// its order. Either way lo and hi fall into different buckets.
struct Spread {
  Buckets even;
  bool by_key;
  int shift;
  uint64_t mask;

  Spread(double lo, double hi, int count, bool by_key)
      : even(lo, hi, count), by_key(by_key), mask(count - 1) {
    const int top = 63 - __builtin_clzll(order_key(lo) ^ order_key(hi));
    shift = std::max(0, top + 1 - __builtin_ctz(static_cast<unsigned>(count)));
  }
  int of(double v) const {
    return by_key ? static_cast<int>((order_key(v) >> shift) & mask) : even.of(v);
  }
};

// Puts entries [from, to) in position order. Few are sorted by insertion.
// Up to the scratch's room, they are spread over buckets (a few per
// bucket) into the scratch, one record per entry so that each bucket is one
// stream of writes; each bucket is sorted there on its own, and the records
// go back. The buckets keep position order (Spread), so this orders the
// region, and no entry moves beyond its bucket. More entries, which only skewed
// positions give, are first spread over buckets in place, by cycles of
// swaps, and each bucket is sorted the same way.
void Index::sort_region(int from, int to, int depth, Scratch& scratch) {
  double* pos = pos_store.get();
  double* val = val_store.get();
  int* row = row_store.get();
  const int n = to - from;
  if (n <= few) {
    insertion_sort(from, to);
    return;
  }
  double lo = pos[from], hi = pos[from];
  for (int e = from + 1; e < to; ++e) {
    lo = pos[e] < lo ? pos[e] : lo;
    hi = pos[e] > hi ? pos[e] : hi;
  }
  if (lo == hi) return;
  const bool fits = static_cast<std::size_t>(n) <= scratch.size();
  int buckets = 16;
  while (buckets < 4096 && buckets < n / (fits ? 4 : 64)) buckets *= 2;
  const Spread spread(lo, hi, buckets, depth >= 3);
  int count[4096 + 1];
  std::fill(count, count + buckets + 1, 0);
  for (int e = from; e < to; ++e) ++count[spread.of(pos[e]) + 1];
  for (int b = 0; b < buckets; ++b) count[b + 1] += count[b];
  int next[4096];
  if (fits) {
    Record* items = scratch.get();
    std::copy(count, count + buckets, next);
    for (int e = from; e < to; ++e) {
      items[next[spread.of(pos[e])]++] = {pos[e], val[e], row[e]};
    }
    for (int b = 0; b < buckets; ++b) {
      sort_records(items + count[b], items + count[b + 1]);
    }
    for (int k = 0; k < n; ++k) {
      pos[from + k] = items[k].pos;
      val[from + k] = items[k].val;
      row[from + k] = items[k].row;
    }
    return;
  }
  for (int b = 0; b < buckets; ++b) next[b] = from + count[b];
  for (int b = 0; b < buckets; ++b) {
    const int end = from + count[b + 1];
    while (next[b] < end) {
      double pv = pos[next[b]], vv = val[next[b]];
      int rv = row[next[b]];
      int d = spread.of(pv);
      while (d != b) {
        const int at = next[d]++;
        std::swap(pv, pos[at]);
        std::swap(vv, val[at]);
        std::swap(rv, row[at]);
        d = spread.of(pv);
      }
      pos[next[b]] = pv;
      val[next[b]] = vv;
      row[next[b]] = rv;
      ++next[b];
    }
  }
  for (int b = 0; b < buckets; ++b) {
    if (count[b + 1] - count[b] > 1) {
      sort_region(from + count[b], from + count[b + 1], depth + 1, scratch);
    }
  }
}

// For each of the keys, the first entry above it (Above: after the entries
// at or below it) or the first not below it (after the entries below it),
// counting a gap as lying where the position before it lies; a NaN key
// gives 0. The search runs over the samples first, a small array that stays
// in the cache, with the searches of a group of windows in step so that
// their reads overlap, each step an arithmetic select (the bounds are
// random to a branch predictor); then it looks within the one stretch of
// entries between two samples.
template <bool Above>
inline bool before(double v, double key) {
  return Above ? v <= key : v < key;
}

template <bool Above>
void Index::search_group(const double* keys, int count, int* out) const {
  const double* pos = entries.pos;
  const double* base[group];
  for (int j = 0; j < count; ++j) base[j] = samples.get();
  for (int n = sample_count; n > 1;) {
    const int half = n / 2;
    for (int j = 0; j < count; ++j) {
      base[j] += half * static_cast<int>(before<Above>(base[j][half - 1], keys[j]));
    }
    n -= half;
  }
  // The stretches are fetched for the whole group before any is counted.
  int from[group], to[group];
  for (int j = 0; j < count; ++j) {
    const int below = static_cast<int>(base[j] - samples.get()) +
        (sample_count > 0 && before<Above>(*base[j], keys[j]));
    from[j] = below == 0 ? 0 : (below - 1) * stride + 1;
    to[j] = below == 0 ? 0 : std::min(below * stride, size);
    for (int e = from[j]; e < to[j]; e += 8) __builtin_prefetch(pos + e);
  }
  if (entries.gaps) {
    for (int j = 0; j < count; ++j) {
      int first = from[j];
      while (first < to[j] && !(pos[first] == pos[first] && !before<Above>(pos[first], keys[j]))) {
        ++first;
      }
      out[j] = first;
    }
    return;
  }
  // In step again, within the stretches (all of stride - 1 entries but
  // perhaps the last).
  int len[group];
  for (int j = 0; j < count; ++j) len[j] = to[j] - from[j];
  for (int step = 0; step < 6; ++step) {
    for (int j = 0; j < count; ++j) {
      const int half = len[j] / 2;
      from[j] += len[j] > 1 && before<Above>(pos[from[j] + half - 1], keys[j]) ? half : 0;
      len[j] -= half;
    }
  }
  for (int j = 0; j < count; ++j) {
    out[j] = from[j] + (len[j] == 1 && before<Above>(pos[from[j]], keys[j]));
  }
}

// The inside entries of a window are [lo, hi): lo is the first entry
// above pstart and hi the first not below pstop. An entry at lo < hi is
// not a gap and lies inside, so the window holds a row exactly when lo <
// hi; gaps among them have no value. The bounds of all windows are found
// first; when the windows hold few entries in all, each is then read
// directly, otherwise a range maximum over the entries answers them.
bool Index::answer(const double* starts, const double* stops, int n,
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
    Buffer<Keyed> keys, scratch;
    if (!keys.allocate(n) || !scratch.allocate(n)) return false;
    for (int w = 0; w < n; ++w) keys[w] = {order_key(starts[w]), static_cast<uint32_t>(w)};
    sort_keyed(keys.get(), scratch.get(), n);
    for (int k = 0; k < n; ++k) order[k] = static_cast<int>(keys[k].tag);
  }
  auto window = [&](int k) { return in_order ? order[k] : k; };
  double held = 0;
  int longest = 0;
  for (int g = 0; g < n; g += group) {
    const int count = std::min(group, n - g);
    double from[group], to[group];
    for (int j = 0; j < count; ++j) {
      from[j] = starts[window(g + j)];
      to[j] = stops[window(g + j)];
    }
    search_group<true>(from, count, lo.get() + g);
    search_group<false>(to, count, hi.get() + g);
    for (int j = 0; j < count; ++j) {
      const int k = g + j;
      // Also no row for a NaN bound.
      if (!(from[j] < to[j]) || lo[k] > hi[k]) hi[k] = lo[k];
      held += hi[k] - lo[k];
      longest = std::max(longest, hi[k] - lo[k]);
    }
  }
  const bool direct = held < 4.0 * size;
  if (!direct && !rmax.build(size, longest, n)) return false;
  for (int k = 0; k < n; ++k) {
    Peak peak;
    if (lo[k] < hi[k]) {
      peak.inside = true;
      const int best = direct ? rmax.best_of(lo[k], hi[k]) : rmax.best(lo[k], hi[k]);
      if (best >= 0) {
        peak.value = entries.val[best];
        peak.row = entries.row(best);
      }
    }
    peak.write(out + 2 * window(k), p.x);
  }
  return true;
}

}  // namespace

bool index_answer(const Points& p, const Survey& survey, const double* starts,
                  const double* stops, int n, double* out) {
  Index index(p);
  return index.build(survey) && index.answer(starts, stops, n, out);
}
