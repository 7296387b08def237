#include "sorted.h"

#include <algorithm>
#include <cstdint>

#include "keys.h"
#include "rangemax.h"
#include "simd.h"

namespace {

// Whether positions [from, to) hold a NaN, and whether, NaN aside, one is
// below the one before it (compares with NaN are false).
struct Slab {
  bool nan, down;
};

Slab test_slab(const double* x, R_xlen_t from, R_xlen_t to) {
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
__attribute__((target("avx2"))) Slab test_slab_avx2(const double* x, R_xlen_t from,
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
  const Slab rest = test_slab(x, i, to);
  return {_mm256_movemask_pd(nans) != 0 || rest.nan,
          _mm256_movemask_pd(downs) != 0 || rest.down};
}
#endif

}  // namespace

// Slabs of positions without NaN are tested whole, without branches;
// only a slab with a gap is walked row by row.
Survey survey_positions(const Points& p) {
  constexpr R_xlen_t slab = 1024;
  const double* x = p.x;
  auto test = test_slab;
#ifdef TOLVARIN_AVX2
  if (have_avx2()) test = test_slab_avx2;
#endif
  bool gaps = false;
  double last = -INFINITY;  // the last position before the slab
  for (R_xlen_t from = 0; from < p.nrow; from += slab) {
    const R_xlen_t to = std::min(p.nrow, from + slab);
    const Slab b = test(x, from, to);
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

// The columns of the sorted copy, as they are put in order.
struct Columns {
  double* pos;
  double* val;
  int* row;
};

using Scratch = Buffer<Record>;

// Sorts entries [from, to) by insertion; quick when each is already near
// its place.
void insertion_sort(const Columns& c, int from, int to) {
  double* pos = c.pos;
  double* val = c.val;
  int* row = c.row;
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
void sort_region(const Columns& c, int from, int to, int depth, Scratch& scratch) {
  double* pos = c.pos;
  double* val = c.val;
  int* row = c.row;
  const int n = to - from;
  if (n <= few) {
    insertion_sort(c, from, to);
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
      sort_region(c, from + count[b], from + count[b + 1], depth + 1, scratch);
    }
  }
}

}  // namespace

bool SortedRows::build(const Points& p, const Survey& survey) {
  if (!survey.in_order) return sort(p);
  size_ = static_cast<int>(p.nrow);
  entries_.pos = p.x;
  entries_.val = p.y;
  entries_.gaps = survey.gaps;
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
bool SortedRows::sort(const Points& p) {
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
  size_ = start[count];
  Scratch scratch;
  if (!pos_.allocate(size_) || !val_.allocate(size_) || !row_.allocate(size_) ||
      !scratch.allocate(std::min(largest, 1 << 16))) {
    return false;
  }
  {
    Buffer<int> next;
    if (!next.allocate(count)) return false;
    std::copy(start.get(), start.get() + count, next.get());
    for (int i = 0; i < rows; ++i) {
      if (!std::isfinite(x[i])) continue;
      const int at = next[buckets.of(x[i])]++;
      pos_[at] = x[i];
      val_[at] = y[i];
      row_[at] = i;
    }
  }
  const Columns columns{pos_.get(), val_.get(), row_.get()};
  for (int b = 0; b < count; ++b) sort_region(columns, start[b], start[b + 1], 1, scratch);
  entries_.pos = pos_.get();
  entries_.val = val_.get();
  entries_.rows = row_.get();
  return true;
}


bool answer_from_bounds(const SortedRows& rows, const int* lo, const int* hi,
                        const int* order, int n, double* out) {
  const Entries& entries = rows.entries();
  double held = 0;
  int longest = 0;
  for (int k = 0; k < n; ++k) {
    const int count = std::max(0, hi[k] - lo[k]);
    held += count;
    longest = std::max(longest, count);
  }
  RangeMax<Entries> rmax(entries);
  const bool direct = held < read_share * rows.size();
  if (!direct && !rmax.build(rows.size(), longest, n)) return false;
  for (int k = 0; k < n; ++k) {
    // An entry at lo < hi is not a gap and lies inside; gaps among the
    // others have no value.
    Peak peak;
    if (lo[k] < hi[k]) {
      peak.inside = true;
      peak.row = direct ? rmax.best_of(lo[k], hi[k]) : rmax.best(lo[k], hi[k]);
      if (peak.seen()) peak.value = entries.val[peak.row];
    }
    peak.write(out + 2 * static_cast<R_xlen_t>(order ? order[k] : k), entries.pos);
  }
  return true;
}
