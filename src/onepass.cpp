#include "onepass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "buffer.h"
#include "keys.h"
#include "rangemax.h"
#include "simd.h"

namespace {

struct CellEntries {
  const Peak* cells;
  double value(int e) const { return cells[e].value; }
  int row(int e) const { return cells[e].row; }
  bool rows_are_entries() const { return false; }
  const double* plain() const { return nullptr; }
};

constexpr int strip_rows = 64;
constexpr int slab_rows = 16 * strip_rows;

// A threshold as a float no greater than t (NaN stays NaN): a row is
// passed over only when its value is not above it, so rounding down can
// only let more rows through.
inline float threshold_of(double t) {
  float f = static_cast<float>(t);
  if (static_cast<double>(f) > t) f = std::nextafter(f, -INFINITY);
  return f;
}

// Two bits for each bucket of positions: whether some window reaches it,
// and whether one of those still has no value, so that every row there
// must be looked at.
constexpr uint32_t reached = 1, open = 2;

// What the sieve needs to tell the rows worth a look from the others:
// their positions must lie within (lo, hi), the span of all windows, in a
// reached bucket, and then either the bucket is open or the value is above
// `least`, the lowest threshold of any window with a value. When no bucket
// is open (`sift`), the values are compared first, and the buckets looked
// up only for rows above `least`. Before a bucket's code is read, a coarse
// map (one bit for each run of 2^coarse_shift buckets, 256 bits in all,
// set where any bucket of the run is reached) passes over the rows of
// whole runs that no window reaches.
struct Sieve {
  const uint32_t* codes;
  uint32_t coarse[8];
  int coarse_shift;
  Buckets buckets;
  double lo, hi;
  double least;
  bool sift;

  uint32_t code(int bucket) const {
    return (codes[bucket >> 4] >> (2 * (bucket & 15))) & 3;
  }
  bool coarse_reached(int bucket) const {
    const int run = bucket >> coarse_shift;
    return (coarse[run >> 5] >> (run & 31)) & 1;
  }
};

// Bit j is set when row j of the 64 at x, y gets through the sieve.
uint64_t sieve_mask(const double* x, const double* y, const Sieve& s) {
  uint64_t mask = 0;
  for (int j = 0; j < strip_rows; ++j) {
    if (s.sift && !(y[j] > s.least)) continue;
    if (!(s.lo < x[j] && x[j] < s.hi)) continue;
    const int bucket = s.buckets.of(x[j]);
    if (!s.coarse_reached(bucket)) continue;
    const uint32_t c = s.code(bucket);
    const bool look = (c & reached) && ((c & open) || y[j] > s.least);
    mask |= static_cast<uint64_t>(look) << j;
  }
  return mask;
}

#ifdef TOLVARIN_AVX2
// The buckets of four positions, by the same steps as Buckets::of (min and
// max return their second operand for a NaN, like its selects), so that a
// row's bucket agrees with its bounds'.
__attribute__((target("avx2"))) inline __m128i buckets_of(
    __m256d x, __m256d offset, __m256d scale, __m256d last) {
  __m256d t = _mm256_mul_pd(_mm256_sub_pd(x, offset), scale);
  t = _mm256_max_pd(_mm256_min_pd(t, last), _mm256_setzero_pd());
  return _mm256_cvttpd_epi32(t);
}

// The same sieve, eight rows at a time.
__attribute__((target("avx2"))) uint64_t sieve_mask_avx2(
    const double* x, const double* y, const Sieve& s) {
  const __m256d offset = _mm256_set1_pd(s.buckets.offset());
  const __m256d scale = _mm256_set1_pd(s.buckets.factor());
  const __m256d last = _mm256_set1_pd(s.buckets.count() - 1);
  const __m256d lo = _mm256_set1_pd(s.lo);
  const __m256d hi = _mm256_set1_pd(s.hi);
  const __m256d least = _mm256_set1_pd(s.least);
  const __m256i coarse = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.coarse));
  const __m128i coarse_shift = _mm_cvtsi32_si128(s.coarse_shift);
  const __m256i thirty_one = _mm256_set1_epi32(31);
  const __m256i fifteen = _mm256_set1_epi32(15);
  uint64_t mask = 0;
  for (int j = 0; j < strip_rows; j += 8) {
    const int above = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(y + j), least, _CMP_GT_OQ)) |
        (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(y + j + 4), least, _CMP_GT_OQ)) << 4);
    if (s.sift && above == 0) continue;
    const __m256d xa = _mm256_loadu_pd(x + j);
    const __m256d xb = _mm256_loadu_pd(x + j + 4);
    const int within = _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(lo, xa, _CMP_LT_OQ), _mm256_cmp_pd(xa, hi, _CMP_LT_OQ))) |
        (_mm256_movemask_pd(_mm256_and_pd(
            _mm256_cmp_pd(lo, xb, _CMP_LT_OQ), _mm256_cmp_pd(xb, hi, _CMP_LT_OQ))) << 4);
    const __m256i bucket = _mm256_set_m128i(buckets_of(xb, offset, scale, last),
                                            buckets_of(xa, offset, scale, last));
    const __m256i run = _mm256_srl_epi32(bucket, coarse_shift);
    const __m256i run_bit = _mm256_srlv_epi32(
        _mm256_permutevar8x32_epi32(coarse, _mm256_srli_epi32(run, 5)),
        _mm256_and_si256(run, thirty_one));
    const int runs = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(run_bit, 31)));
    const int hopeful = within & runs & (s.sift ? above : 0xff);
    if (hopeful == 0) continue;
    const __m256i word = _mm256_i32gather_epi32(
        reinterpret_cast<const int*>(s.codes), _mm256_srli_epi32(bucket, 4), 4);
    const __m256i code = _mm256_srlv_epi32(
        word, _mm256_slli_epi32(_mm256_and_si256(bucket, fifteen), 1));
    const int is_reached = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(code, 31)));
    const int is_open = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(code, 30)));
    mask |= static_cast<uint64_t>(hopeful & is_reached & (is_open | above)) << j;
  }
  return mask;
}
#endif

class OnePass {
 public:
  OnePass(const Points& p, const double* starts, const double* stops, int n, double budget)
      : p(p), starts(starts), stops(stops), n(n), budget(budget), rmax(entries) {}

  OnePassEnd answer(double* out);

 private:
  const Points& p;
  const double* starts;
  const double* stops;
  const int n;
  const double budget;

  // The windows that can hold a row (pstart < pstop), each with the index
  // of its column, its run of cells [run_from, run_to) and the buckets
  // [bucket_from, bucket_to] its positions fall into.
  int valid = 0;
  Buffer<int> column, run_from, run_to, bucket_from, bucket_to;
  Buffer<double> width;  // half the width of each

  // The distinct bounds in order; bounds with bucket k are [first[k],
  // first[k + 1]).
  Buffer<double> bounds;
  int m = 0;
  Buckets buckets;
  Buffer<int> first;

  // The sieve's codes, and the threshold of each bucket: the lowest best
  // value (rounded down to a float) of the windows that reach it, NaN when
  // one of them has none, +Inf when none reaches it. Windows are painted
  // onto their buckets in the order of their thresholds, NaN first, each
  // bucket once; `next_unpainted` skips the painted ones.
  Buffer<uint32_t> codes;
  Buffer<float> threshold, window_threshold;
  Buffer<Keyed> paint, paint_scratch;
  Buffer<int> next_unpainted;
  Sieve sieve{};

  // Cell 2j + 1 is bound j; cell 2j the gap below it (cell 0 lies below
  // every bound, cell 2m above).
  int cell_count = 0;
  Buffer<Peak> cells;
  int slot[slab_rows];  // a bucket, then a cell, for each row visited
  Buffer<int> inside_before;  // cells below k with a row inside
  CellEntries entries{nullptr};
  RangeMax<CellEntries> rmax;

  bool prepare();
  bool set_bounds();
  void set_buckets();
  bool set_sieve();
  bool pass();
  void visit(int* rows, int count);
  int cell_of(double x, int bucket) const;
  void summarise();
  Peak window_peak(int w) const;
  void refresh_sieve(bool before_rows = false);
  int unpainted(int k);
};

bool OnePass::prepare() {
  for (int i = 0; i < n; ++i) valid += starts[i] < stops[i];
  if (!column.allocate(valid) || !run_from.allocate(valid) ||
      !run_to.allocate(valid) || !bucket_from.allocate(valid) ||
      !bucket_to.allocate(valid) || !width.allocate(valid)) {
    return false;
  }
  for (int i = 0, w = 0; i < n; ++i) {
    if (starts[i] < stops[i]) column[w++] = i;
  }
  if (!set_bounds()) return false;
  set_buckets();
  cell_count = 2 * m + 1;
  if (!cells.allocate(cell_count) || !inside_before.allocate(cell_count + 1)) {
    return false;
  }
  std::fill(cells.get(), cells.get() + cell_count, Peak());
  entries.cells = cells.get();
  return rmax.build(cell_count, cell_count, valid) && set_sieve();
}

// The bounds of the windows, sorted and without repeats (by ==, so -0 and
// +0 are one bound); each window's run of cells follows from the ranks
// of its bounds.
bool OnePass::set_bounds() {
  const std::size_t count = 2 * static_cast<std::size_t>(valid);
  Buffer<Keyed> items, scratch;
  if (!items.allocate(count) || !scratch.allocate(count) ||
      !bounds.allocate(count)) {
    return false;
  }
  for (int w = 0; w < valid; ++w) {
    items[2 * w] = {order_key(starts[column[w]]), 2 * static_cast<uint32_t>(w)};
    items[2 * w + 1] = {order_key(stops[column[w]]), 2 * static_cast<uint32_t>(w) + 1};
  }
  sort_keyed(items.get(), scratch.get(), count);
  for (std::size_t k = 0; k < count; ++k) {
    const uint32_t w = items[k].tag >> 1;
    const double b = (items[k].tag & 1) ? stops[column[w]] : starts[column[w]];
    if (m == 0 || bounds[m - 1] != b) bounds[m++] = b;
    if (items[k].tag & 1) {
      run_to[w] = 2 * (m - 1) + 1;
    } else {
      run_from[w] = 2 * (m - 1) + 2;
    }
  }
  return true;
}

// Buckets of positions over the finite bounds. More buckets let the sieve
// pass over more of the rows that no window reaches (about a bucket's rows
// are looked at for each window), but cost more to bring up to date; the
// count balances the two, between 1024 and 2^17 (at most 1.6 MB in all).
void OnePass::set_buckets() {
  double lo = INFINITY, hi = -INFINITY;
  for (int j = 0; j < m; ++j) {
    if (std::isfinite(bounds[j])) {
      lo = std::min(lo, bounds[j]);
      hi = std::max(hi, bounds[j]);
    }
  }
  if (lo > hi) lo = hi = 0.0;
  // Buckets much narrower than the windows reach no fewer rows; a quarter
  // of the windows are narrower than `narrow`.
  double narrow = INFINITY;
  if (valid > 0 && lo < hi) {
    for (int w = 0; w < valid; ++w) {
      width[w] = stops[column[w]] * 0.5 - starts[column[w]] * 0.5;
    }
    std::nth_element(width.get(), width.get() + valid / 4, width.get() + valid);
    narrow = width[valid / 4];
  }
  const double range = hi * 0.5 - lo * 0.5;
  const double balance = std::min(1.3 * std::sqrt(static_cast<double>(valid) * p.nrow),
                                  8.0 * range / narrow);
  // Many bounds want buckets of a few each, as the cell of every row
  // visited is searched for among its bucket's bounds: when most rows are
  // visited (values that rise with the row), that search is most of their
  // cost.
  int count = 1024;
  while ((count < balance || count < m / 4) && count < (1 << 17)) count *= 2;
  buckets = Buckets(lo, hi, count);
}

bool OnePass::set_sieve() {
  const int count = buckets.count();
  if (!first.allocate(count + 1) || !codes.allocate(count / 16 + 1) ||
      !threshold.allocate(count) || !next_unpainted.allocate(count + 1) ||
      !window_threshold.allocate(valid) || !paint.allocate(valid) ||
      !paint_scratch.allocate(valid)) {
    return false;
  }
  // first[k]: how many bounds lie in buckets below k.
  std::fill(first.get(), first.get() + count + 1, 0);
  for (int j = 0; j < m; ++j) ++first[buckets.of(bounds[j]) + 1];
  for (int k = 0; k < count; ++k) first[k + 1] += first[k];
  sieve.lo = INFINITY;
  sieve.hi = -INFINITY;
  for (int w = 0; w < valid; ++w) {
    const double s = starts[column[w]], e = stops[column[w]];
    bucket_from[w] = buckets.of(s);
    bucket_to[w] = buckets.of(e);
    sieve.lo = std::min(sieve.lo, s);
    sieve.hi = std::max(sieve.hi, e);
  }
  sieve.codes = codes.get();
  sieve.buckets = buckets;
  sieve.coarse_shift = 0;
  while ((256 << sieve.coarse_shift) < count) ++sieve.coarse_shift;
  return true;
}

// The cell of a position in the given bucket: from the rank of the first
// bound not below it, searched for among the bounds of the bucket only.
int OnePass::cell_of(double x, int bucket) const {
  int j = first[bucket], end = first[bucket + 1];
  while (end - j > 8) {
    const int mid = j + (end - j) / 2;
    if (bounds[mid] < x) {
      j = mid + 1;
    } else {
      end = mid;
    }
  }
  while (j < end && bounds[j] < x) ++j;
  return 2 * j + (j < m && bounds[j] == x);
}

void OnePass::summarise() {
  rmax.build(cell_count, cell_count, valid);  // in the memory of the first build
  int before = 0;
  for (int k = 0; k < cell_count; ++k) {
    inside_before[k] = before;
    before += cells[k].inside;
  }
  inside_before[cell_count] = before;
}

Peak OnePass::window_peak(int w) const {
  Peak peak;
  peak.inside = inside_before[run_to[w]] > inside_before[run_from[w]];
  const int best = rmax.best(run_from[w], run_to[w]);
  if (best >= 0) {
    peak.value = cells[best].value;
    peak.row = cells[best].row;
  }
  return peak;
}

int OnePass::unpainted(int k) {
  int root = k;
  while (next_unpainted[root] != root) root = next_unpainted[root];
  while (next_unpainted[k] != root) {
    const int up = next_unpainted[k];
    next_unpainted[k] = root;
    k = up;
  }
  return root;
}

// Brings the sieve up to date with the cells so far. A window's best value
// can only grow, so a row not above it cannot change that window's answer:
// it comes later than the row that holds the best, and loses a tie.
// Before any row, no window has a value: every one is open, and needs
// neither a range maximum nor a sort.
void OnePass::refresh_sieve(bool before_rows) {
  if (before_rows) {
    for (int w = 0; w < valid; ++w) {
      window_threshold[w] = NAN;
      paint[w] = {0, static_cast<uint32_t>(w)};
    }
  } else {
    summarise();
    for (int w = 0; w < valid; ++w) {
      const Peak peak = window_peak(w);
      const float t = peak.inside && peak.seen() ? threshold_of(peak.value) : NAN;
      window_threshold[w] = t;
      paint[w] = {t == t ? order_key(t) : 0, static_cast<uint32_t>(w)};
    }
    sort_keyed(paint.get(), paint_scratch.get(), valid);
  }
  const int count = buckets.count();
  for (int k = 0; k <= count; ++k) next_unpainted[k] = k;
  std::fill(threshold.get(), threshold.get() + count, INFINITY);
  std::fill(codes.get(), codes.get() + count / 16 + 1, 0);
  std::fill(sieve.coarse, sieve.coarse + 8, 0u);
  sieve.least = INFINITY;
  sieve.sift = true;
  for (int v = 0; v < valid; ++v) {
    const int w = static_cast<int>(paint[v].tag);
    const float t = window_threshold[w];
    if (t != t) {
      sieve.sift = false;
    } else if (sieve.least == INFINITY) {
      sieve.least = t;
    }
    const uint32_t code = t == t ? reached : reached | open;
    for (int k = unpainted(bucket_from[w]); k <= bucket_to[w]; k = unpainted(k + 1)) {
      threshold[k] = t;
      codes[k >> 4] |= code << (2 * (k & 15));
      const int run = k >> sieve.coarse_shift;
      sieve.coarse[run >> 5] |= 1u << (run & 31);
      next_unpainted[k] = k + 1;
    }
  }
}

// The rows of a slab that got through the sieve are taken in steps over
// all of them, each step's scattered reads independent of one another so
// that they overlap: the bucket's threshold, then the cell, then the
// offer to the cell, in row order.
void OnePass::visit(int* rows, int count) {
  const double* x = p.x;
  const double* y = p.y;
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const int i = rows[k];
    const int b = buckets.of(x[i]);
    const double t = threshold[b];
    rows[kept] = i;
    slot[kept] = b;
    kept += (t != t) | (y[i] > t);
  }
  for (int k = 0; k < kept; ++k) {
    slot[k] = cell_of(x[rows[k]], slot[k]);
    __builtin_prefetch(&cells[slot[k]]);
  }
  for (int k = 0; k < kept; ++k) {
    Peak& cell = cells[slot[k]];
    cell.inside = true;
    cell.offer(y[rows[k]], rows[k]);
  }
}

constexpr double row_cost = 1.8;

// Returns false when it gives way (OnePassEnd::gave_way).
bool OnePass::pass() {
  const double* x = p.x;
  const double* y = p.y;
  const int rows = static_cast<int>(p.nrow);
  auto mask = sieve_mask;
#ifdef TOLVARIN_AVX2
  if (have_avx2()) mask = sieve_mask_avx2;
#endif
  // The sieve is brought up to date after a sixty-fourth of the rows, then
  // at four times as many, when what that costs (in nanoseconds, roughly)
  // is less than what it may save: the sieve's own time on the rows to
  // come, as it may then compare values first, and the visits to come at
  // the rate so far. After the first time, once a 256th of the rows more
  // have passed, the visits since then, at that rate over the rows to come,
  // are weighed against the budget.
  const double refresh_cost = 2.0 * cell_count + 50.0 * valid + 3.0 * buckets.count();
  int next = std::max(rows / 64, slab_rows);
  int weigh = rows;
  double weigh_from = 0, visits_before = 0;
  int found[slab_rows];
  double visits = 0;
  for (int start = 0; start < rows; start += slab_rows) {
    const int len = std::min(slab_rows, rows - start);
    int count = 0;
    int c = 0;
    for (; c + strip_rows <= len; c += strip_rows) {
      for (uint64_t bits = mask(x + start + c, y + start + c, sieve); bits != 0; bits &= bits - 1) {
        found[count++] = start + c + __builtin_ctzll(bits);
      }
    }
    for (int i = start + c; i < start + len; ++i) {
      if (sieve.lo < x[i] && x[i] < sieve.hi) found[count++] = i;
    }
    visit(found, count);
    visits += count;
    const double done = start + len, to_come = rows - done;
    if (start + len >= weigh && start + len < rows) {
      weigh = rows;
      const double rate = (visits - visits_before) / (done - weigh_from);
      if (to_come * (row_cost + onepass_visit_cost(cell_count) * rate) > budget) return false;
    }
    if (start + len >= next && start + len < rows) {
      if (refresh_cost < to_come * (0.5 + 15.0 * visits / done)) refresh_sieve();
      if (weigh_from == 0) {
        weigh_from = done;
        visits_before = visits;
        weigh = std::min<double>(rows, done + std::max(rows / 256, 4 * slab_rows));
      }
      next = next > rows / 4 ? rows : next * 4;
    }
  }
  return true;
}

OnePassEnd OnePass::answer(double* out) {
  if (!prepare()) return OnePassEnd::no_memory;
  refresh_sieve(true);
  if (!pass()) return OnePassEnd::gave_way;
  summarise();
  for (int i = 0; i < n; ++i) {
    out[2 * i] = 0.0;
    out[2 * i + 1] = NA_REAL;
  }
  for (int w = 0; w < valid; ++w) window_peak(w).write(out + 2 * column[w], p.x);
  return OnePassEnd::answered;
}

}  // namespace

OnePassEnd onepass_answer(const Points& p, const double* starts, const double* stops,
                          int n, double* out, double budget) {
  if (n >= onepass_max_windows) return OnePassEnd::no_memory;
  return OnePass(p, starts, stops, n, budget).answer(out);
}
