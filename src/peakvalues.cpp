// The window searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many.

#include <Rcpp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

// The state of one window's scan.
struct Peak {
  double value = -INFINITY;
  double position = 0.0;
  bool inside = false;  // some row lay inside the window
  bool seen = false;    // some inside row had a non-missing value

  // The first non-missing value is taken whatever it is (-Inf too); after
  // that only a strictly greater one replaces it, so equal values keep the
  // earlier row. A missing y (NA or NaN) fails both compares.
  void offer(double x, double y) {
    if (y > value || (!seen && y == value)) {
      value = y;
      position = x;
      seen = true;
    }
  }

  // (value, position), (NA, NA) for inside rows without a value, and
  // (0, NA) for a window with no row inside.
  void write(double* out) const {
    out[0] = seen ? value : (inside ? NA_REAL : 0.0);
    out[1] = seen ? position : NA_REAL;
  }
};

struct BoundsWarning {
  char index[32];
  char size[32];
};

SEXP raise_bounds_warning(void* data) {
  const BoundsWarning* w = static_cast<const BoundsWarning*>(data);
  Rf_warning("subscript out of bounds (index %s >= vector size %s)", w->index,
             w->size);
  return R_NilValue;
}

// Raised under unwind protection: when R turns the warning into a jump
// (options(warn = 2), a tryCatch handler), the handles of the call are still
// released on the way out.
void warn_out_of_bounds(R_xlen_t index, R_xlen_t size) {
  BoundsWarning w;
  std::snprintf(w.index, sizeof w.index, "%lld", static_cast<long long>(index));
  std::snprintf(w.size, sizeof w.size, "%lld", static_cast<long long>(size));
  Rcpp::unwindProtect(raise_bounds_warning, &w);
}

// A points matrix: row i has its position at data[i], its value at
// data[i + nrow].
struct Points {
  const double* data;
  R_xlen_t nrow;
  R_xlen_t size;

  explicit Points(const NumericMatrix& m)
      : data(m.begin()), nrow(m.nrow()), size(m.size()) {}

  // A matrix of two or more columns holds every element a scan reads.
  bool complete() const { return nrow <= 0 || size >= 2 * nrow; }

  // An element past the end warns and reads as NA, which is never inside
  // and never a value.
  double read_checked(R_xlen_t k) const {
    if (k < size) return data[k];
    warn_out_of_bounds(k, size);
    return NA_REAL;
  }
};

// The window scan over a checked matrix: every row in row order, a row
// inside when pstart < x < pstop (false for NA and NaN on either side).
Peak scan_checked(const Points& p, double pstart, double pstop) {
  Peak peak;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    const double x = p.read_checked(i);
    if (!(pstart < x && x < pstop)) continue;
    peak.inside = true;
    peak.offer(x, p.read_checked(i + p.nrow));
  }
  return peak;
}

// The scan of a matrix of two or more columns, whose reads cannot leave the
// data, works through blocks of rows. The inside test runs first, without
// branches, as one bit per row; then the block's values are read either
// sparsely (the inside rows only, gathered first so that their reads do not
// wait on branches and overlap) or, when many rows are inside, as a stream
// reduced to the block's largest value.
constexpr int chunk_rows = 64;
constexpr int block_chunks = 16;
constexpr int block_rows = chunk_rows * block_chunks;
constexpr int dense_rows = block_rows / 8;

// Bit j is set when row j of the n (at most 64) at x is inside. Both
// compares are ordered: false when either side is NaN.
inline uint64_t inside_mask(const double* x, int n, double pstart,
                            double pstop) {
  uint64_t mask = 0;
  int j = 0;
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(pstart);
  const __m128d hi = _mm_set1_pd(pstop);
  for (; j + 4 <= n; j += 4) {
    const __m128d a = _mm_loadu_pd(x + j);
    const __m128d b = _mm_loadu_pd(x + j + 2);
    const int in_a = _mm_movemask_pd(
        _mm_and_pd(_mm_cmplt_pd(lo, a), _mm_cmplt_pd(a, hi)));
    const int in_b = _mm_movemask_pd(
        _mm_and_pd(_mm_cmplt_pd(lo, b), _mm_cmplt_pd(b, hi)));
    mask |= static_cast<uint64_t>(in_a | (in_b << 2)) << j;
  }
#endif
  for (; j < n; ++j) {
    mask |= static_cast<uint64_t>((pstart < x[j]) & (x[j] < pstop)) << j;
  }
  return mask;
}

// The largest non-missing value among the inside rows of [0, n) (-Inf when
// there is none, or when all of them are -Inf), and the number of inside
// rows. Rows that are not inside enter the reduction as NaN, and a NaN in
// the second operand of the max is passed over, so missing values never
// win; which of -0 and +0 the maximum holds does not matter, as the caller
// looks the row up by ==.
struct BlockMax {
  double value;
  int inside;
};

inline BlockMax block_max(const double* x, const double* y, int n,
                          double pstart, double pstop) {
  double value = -INFINITY;
  int inside = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(pstart);
  const __m128d hi = _mm_set1_pd(pstop);
  __m128d acc_a = _mm_set1_pd(-INFINITY), acc_b = acc_a;
  __m128i outside = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128d xa = _mm_loadu_pd(x + i);
    const __m128d xb = _mm_loadu_pd(x + i + 2);
    // all bits set (a NaN) where the row is not inside
    const __m128d out_a = _mm_or_pd(_mm_cmpnlt_pd(lo, xa), _mm_cmpnlt_pd(xa, hi));
    const __m128d out_b = _mm_or_pd(_mm_cmpnlt_pd(lo, xb), _mm_cmpnlt_pd(xb, hi));
    acc_a = _mm_max_pd(_mm_or_pd(_mm_loadu_pd(y + i), out_a), acc_a);
    acc_b = _mm_max_pd(_mm_or_pd(_mm_loadu_pd(y + i + 2), out_b), acc_b);
    outside = _mm_sub_epi64(outside, _mm_castpd_si128(_mm_or_pd(out_a, out_b)));
    outside = _mm_sub_epi64(outside, _mm_castpd_si128(_mm_and_pd(out_a, out_b)));
  }
  double lanes[4];
  _mm_storeu_pd(lanes, acc_a);
  _mm_storeu_pd(lanes + 2, acc_b);
  for (double lane : lanes) value = lane > value ? lane : value;
  int64_t counts[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), outside);
  inside = i - static_cast<int>(counts[0] + counts[1]);
#endif
  for (; i < n; ++i) {
    if (pstart < x[i] && x[i] < pstop) {
      ++inside;
      value = y[i] > value ? y[i] : value;
    }
  }
  return {value, inside};
}

// The inside masks of a block of n rows (at most block_rows) and how many
// rows are inside.
inline int block_masks(const double* x, int n, double pstart, double pstop,
                       uint64_t* masks) {
  int count = 0;
  for (int c = 0; c * chunk_rows < n; ++c) {
    const int rows = std::min(chunk_rows, n - c * chunk_rows);
    masks[c] = inside_mask(x + c * chunk_rows, rows, pstart, pstop);
    count += __builtin_popcountll(masks[c]);
  }
  return count;
}

// The same two block steps in AVX2, four rows to a compare, for processors
// that have it (chosen at run time; the build itself assumes only SSE2).
#if defined(__GNUC__) && defined(__x86_64__)
#define TOLVARIN_AVX2 1
#include <immintrin.h>

__attribute__((target("avx2,popcnt"))) int block_masks_avx2(
    const double* x, int n, double pstart, double pstop, uint64_t* masks) {
  if (n < block_rows) return block_masks(x, n, pstart, pstop, masks);
  const __m256d lo = _mm256_set1_pd(pstart);
  const __m256d hi = _mm256_set1_pd(pstop);
  int count = 0;
  for (int c = 0; c < block_chunks; ++c) {
    const double* xc = x + c * chunk_rows;
    uint64_t mask = 0;
    for (int j = 0; j < chunk_rows; j += 8) {
      const __m256d a = _mm256_loadu_pd(xc + j);
      const __m256d b = _mm256_loadu_pd(xc + j + 4);
      const int in_a = _mm256_movemask_pd(_mm256_and_pd(
          _mm256_cmp_pd(lo, a, _CMP_LT_OQ), _mm256_cmp_pd(a, hi, _CMP_LT_OQ)));
      const int in_b = _mm256_movemask_pd(_mm256_and_pd(
          _mm256_cmp_pd(lo, b, _CMP_LT_OQ), _mm256_cmp_pd(b, hi, _CMP_LT_OQ)));
      mask |= static_cast<uint64_t>(in_a | (in_b << 4)) << j;
    }
    masks[c] = mask;
    count += static_cast<int>(_mm_popcnt_u64(mask));
  }
  return count;
}

__attribute__((target("avx2"))) BlockMax block_max_avx2(
    const double* x, const double* y, int n, double pstart, double pstop) {
  if (n < block_rows) return block_max(x, y, n, pstart, pstop);
  const __m256d lo = _mm256_set1_pd(pstart);
  const __m256d hi = _mm256_set1_pd(pstop);
  __m256d acc_a = _mm256_set1_pd(-INFINITY), acc_b = acc_a;
  __m256i outside = _mm256_setzero_si256();
  for (int i = 0; i < n; i += 8) {
    const __m256d xa = _mm256_loadu_pd(x + i);
    const __m256d xb = _mm256_loadu_pd(x + i + 4);
    const __m256d out_a = _mm256_or_pd(_mm256_cmp_pd(lo, xa, _CMP_NLT_UQ),
                                       _mm256_cmp_pd(xa, hi, _CMP_NLT_UQ));
    const __m256d out_b = _mm256_or_pd(_mm256_cmp_pd(lo, xb, _CMP_NLT_UQ),
                                       _mm256_cmp_pd(xb, hi, _CMP_NLT_UQ));
    acc_a = _mm256_max_pd(_mm256_or_pd(_mm256_loadu_pd(y + i), out_a), acc_a);
    acc_b = _mm256_max_pd(_mm256_or_pd(_mm256_loadu_pd(y + i + 4), out_b), acc_b);
    outside = _mm256_sub_epi64(outside, _mm256_castpd_si256(out_a));
    outside = _mm256_sub_epi64(outside, _mm256_castpd_si256(out_b));
  }
  double lanes[8];
  _mm256_storeu_pd(lanes, acc_a);
  _mm256_storeu_pd(lanes + 4, acc_b);
  double value = -INFINITY;
  for (double lane : lanes) value = lane > value ? lane : value;
  int64_t counts[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts), outside);
  return {value, n - static_cast<int>(counts[0] + counts[1] + counts[2] + counts[3])};
}
#endif

// The block steps for this processor.
struct BlockSteps {
  int (*masks)(const double*, int, double, double, uint64_t*) = block_masks;
  BlockMax (*max)(const double*, const double*, int, double, double) = block_max;

  BlockSteps() {
#ifdef TOLVARIN_AVX2
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
      masks = block_masks_avx2;
      max = block_max_avx2;
    }
#endif
  }
};

// The inside rows of sparse blocks, in row order. Their values are
// fetched when the rows are found and read one block later, so that the
// reads, scattered and likely to miss the caches, are under way while the
// next block's inside test runs.
class Pending {
 public:
  Pending(const double* x, const double* y) : x(x), y(y) {}

  void add(R_xlen_t start, const uint64_t* masks, Peak& peak) {
    flush(peak);
    for (int c = 0; c < block_chunks; ++c) {
      for (uint64_t m = masks[c]; m != 0; m &= m - 1) {
        const R_xlen_t i = start + c * chunk_rows + __builtin_ctzll(m);
        __builtin_prefetch(y + i, 0, 0);
        rows[count++] = i;
      }
    }
  }

  void flush(Peak& peak) {
    for (int k = 0; k < count; ++k) peak.offer(x[rows[k]], y[rows[k]]);
    count = 0;
  }

 private:
  const double* x;
  const double* y;
  R_xlen_t rows[block_rows];
  int count = 0;
};

// Reads the block's values as a stream; returns its inside count. Only when
// the block's maximum would replace the peak so far (rarely, once a few
// blocks are done) is the block read again for the first row that holds it.
int visit_dense(const BlockSteps& steps, const double* x, const double* y,
                R_xlen_t start, int n, double pstart, double pstop, Peak& peak) {
  const BlockMax bm = steps.max(x + start, y + start, n, pstart, pstop);
  if (bm.inside == 0) return 0;
  if (bm.value > peak.value || !peak.seen) {
    for (R_xlen_t i = start; i < start + n; ++i) {
      if (pstart < x[i] && x[i] < pstop && y[i] == bm.value) {
        peak.offer(x[i], y[i]);
        break;
      }
    }
  }
  return bm.inside;
}

Peak scan_complete(const Points& p, double pstart, double pstop) {
  const double* x = p.data;
  const double* y = p.data + p.nrow;
  Peak peak;
  // Whether the last block had many rows inside: then the next one most
  // likely has too, and goes straight to the stream of its values.
  bool dense = false;
  Pending pending(x, y);
  const BlockSteps steps;
  for (R_xlen_t start = 0; start < p.nrow; start += block_rows) {
    const int n = static_cast<int>(std::min<R_xlen_t>(block_rows, p.nrow - start));
    int count;
    if (dense) {
      count = visit_dense(steps, x, y, start, n, pstart, pstop, peak);
    } else {
      // The positions two blocks on, so that the scattered value reads do
      // not hold up the stream of positions.
      const R_xlen_t ahead = start + 2 * block_rows;
      for (R_xlen_t k = ahead; k < std::min(ahead + block_rows, p.nrow); k += 8) {
        __builtin_prefetch(x + k);
      }
      uint64_t masks[block_chunks] = {0};
      count = steps.masks(x + start, n, pstart, pstop, masks);
      if (count > dense_rows) {
        pending.flush(peak);  // earlier rows first, for the tie rule
        visit_dense(steps, x, y, start, n, pstart, pstop, peak);
      } else if (count > 0) {
        pending.add(start, masks, peak);
      }
    }
    peak.inside |= count > 0;
    dense = count > dense_rows;
  }
  pending.flush(peak);
  return peak;
}

Peak scan_window(const Points& p, double pstart, double pstop) {
  return p.complete() ? scan_complete(p, pstart, pstop)
                      : scan_checked(p, pstart, pstop);
}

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

// A 32-bit key whose unsigned order is the order of the doubles, though
// doubles close together may share one: the position clamped to the float
// range and rounded to a float (both keep order), negative floats with all
// bits flipped, the others only the sign bit.
inline uint32_t coarse_key(double x) {
  const float f = static_cast<float>(std::min<double>(std::max<double>(x, -FLT_MAX), FLT_MAX));
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return (u >> 31) ? ~u : u | (uint32_t{1} << 31);
}

Index::Survey Index::survey(const Points& p) {
  const double* x = p.data;
  R_xlen_t with_position = 0;
  double last = -INFINITY;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (std::isnan(x[i])) continue;
    if (x[i] < last) return {false, 0};
    last = x[i];
    ++with_position;
  }
  return {true, with_position};
}

Index::Index(const Points& p, const Survey& survey) {
  if (survey.sorted) {
    order_sorted(p, survey.with_position);
  } else {
    order_unsorted(p);
  }
  build_range_max();
  build_samples();
}

void Index::build_samples() {
  sample_count = (size + stride - 1) / stride;
  samples.reset(new double[sample_count]);
  for (R_xlen_t k = 0; k < sample_count; ++k) samples[k] = pos[k * stride];
}

// Rows already in position order are used in place, or copied without the
// rows that have no position.
void Index::order_sorted(const Points& p, R_xlen_t with_position) {
  size = with_position;
  if (with_position == p.nrow) {
    pos = p.data;
    val = p.data + p.nrow;
    return;
  }
  pos_store.reset(new double[size]);
  val_store.reset(new double[size]);
  row_store.reset(new int[size]);
  R_xlen_t e = 0;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (std::isnan(p.data[i])) continue;
    pos_store[e] = p.data[i];
    val_store[e] = p.data[i + p.nrow];
    row_store[e] = static_cast<int>(i);
    ++e;
  }
  pos = pos_store.get();
  val = val_store.get();
  row = row_store.get();
}

// Sorting works on one 64-bit word per row, the coarse key above the row
// number, kept in double buffers (bit copies) so that the same buffers then
// turn into positions and values in place: 16 bytes per row while it runs,
// 20 after.
inline uint64_t load_word(const double* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

inline void store_word(double* at, uint64_t w) { std::memcpy(at, &w, sizeof w); }

inline int word_row(uint64_t w) { return static_cast<int>(w & 0xffffffffu); }

// An LSD radix sort of the words by their key, a byte at a time (256
// buckets keep each pass's writes within the caches), skipping the bytes
// that all keys share. Then rows whose positions share a coarse key are put
// in exact order; such runs are short unless many distinct positions lie
// within a float's rounding of each other.
void Index::order_unsorted(const Points& p) {
  constexpr int radix = 256;
  const double* x = p.data;
  const double* y = p.data + p.nrow;

  std::unique_ptr<double[]> words(new double[p.nrow]);
  std::vector<R_xlen_t> counts(4 * radix, 0);
  R_xlen_t n = 0;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (std::isnan(x[i])) continue;
    const uint32_t k = coarse_key(x[i]);
    store_word(&words[n++], (uint64_t{k} << 32) | static_cast<uint32_t>(i));
    for (int d = 0; d < 4; ++d) ++counts[d * radix + ((k >> (8 * d)) & 0xff)];
  }
  size = n;

  std::unique_ptr<double[]> spare(new double[n]);
  for (int d = 0; d < 4; ++d) {
    R_xlen_t* count = counts.data() + d * radix;
    const int shift = 32 + 8 * d;
    if (n == 0 || count[(load_word(&words[0]) >> shift) & 0xff] == n) continue;
    R_xlen_t offset = 0;
    for (int b = 0; b < radix; ++b) {
      const R_xlen_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    for (R_xlen_t e = 0; e < n; ++e) {
      const uint64_t w = load_word(&words[e]);
      store_word(&spare[count[(w >> shift) & 0xff]++], w);
    }
    words.swap(spare);
  }

  auto exact = [x](uint64_t a, uint64_t b) { return x[word_row(a)] < x[word_row(b)]; };
  std::vector<uint64_t> run;
  for (R_xlen_t from = 0; from < n;) {
    const uint64_t key = load_word(&words[from]) >> 32;
    R_xlen_t to = from + 1;
    while (to < n && load_word(&words[to]) >> 32 == key) ++to;
    if (to - from == 2) {
      const uint64_t a = load_word(&words[from]), b = load_word(&words[from + 1]);
      if (exact(b, a)) {
        store_word(&words[from], b);
        store_word(&words[from + 1], a);
      }
    } else if (to - from > 2) {
      run.resize(to - from);
      for (R_xlen_t e = from; e < to; ++e) run[e - from] = load_word(&words[e]);
      std::sort(run.begin(), run.end(), exact);
      for (R_xlen_t e = from; e < to; ++e) store_word(&words[e], run[e - from]);
    }
    from = to;
  }

  // Positions into the spare buffer, rows out of the words, and then the
  // words' buffer holds the values. The reads of x and y follow the rows,
  // in no order at all, so they are fetched well ahead of their use.
  row_store.reset(new int[n]);
  int* rows = row_store.get();
  constexpr R_xlen_t ahead = 32;
  for (R_xlen_t e = 0; e < n; ++e) rows[e] = word_row(load_word(&words[e]));
  for (R_xlen_t e = 0; e < n; ++e) {
    if (e + ahead < n) {
      __builtin_prefetch(x + rows[e + ahead]);
      __builtin_prefetch(y + rows[e + ahead]);
    }
    spare[e] = x[rows[e]];
    words[e] = y[rows[e]];
  }
  pos_store = std::move(spare);
  val_store = std::move(words);
  pos = pos_store.get();
  val = val_store.get();
  row = rows;
}

void Index::build_range_max() {
  blocks = (size + block - 1) / block;
  block_entry.reset(new int[blocks]);
  block_row.reset(new int[blocks]);
  block_value.reset(new double[blocks]);
  for (R_xlen_t b = 0; b < blocks; ++b) {
    const int e = scan_entries(b * block, std::min(size, (b + 1) * block), -1);
    block_entry[b] = e;
    block_row[b] = e < 0 ? 0 : row_of(e);
    block_value[b] = e < 0 ? 0.0 : val[e];
  }
  int levels = 0;
  while ((R_xlen_t{2} << levels) <= blocks) ++levels;
  span.reset(new int[static_cast<size_t>(levels) * blocks]);
  for (int k = 1; k <= levels; ++k) {
    int* level = span.get() + (k - 1) * blocks;
    const int* below = span.get() + (k - 2) * blocks;
    const R_xlen_t half = R_xlen_t{1} << (k - 1);
    for (R_xlen_t b = 0; b + 2 * half <= blocks; ++b) {
      level[b] = k == 1 ? block_pick(static_cast<int>(b), static_cast<int>(b + 1))
                        : block_pick(below[b], below[b + half]);
    }
  }
}

int Index::best_block(R_xlen_t from, R_xlen_t to) const {
  const R_xlen_t count = to - from + 1;
  if (count == 1) return static_cast<int>(from);
  int k = 0;
  while ((R_xlen_t{2} << k) <= count) ++k;
  const int* level = span.get() + (k - 1) * blocks;
  return block_pick(level[from], level[to + 1 - (R_xlen_t{1} << k)]);
}

// For each of the keys, the first entry above it (Above: after the entries
// <= key) or the first not below it (after the entries < key); a NaN key
// gives 0. The search runs over every stride-th position first, a small
// array that stays in the cache, with the searches of a group of windows in
// step so that their reads overlap, each step an arithmetic select (the
// bounds are random to a branch predictor); then it counts within the one
// stretch of entries between two samples.
template <bool Above>
inline bool before(double v, double key) {
  return Above ? v <= key : v < key;
}

template <bool Above>
void Index::search_group(const double* keys, int count, R_xlen_t* out) const {
  const double* base[group];
  for (int j = 0; j < count; ++j) base[j] = samples.get();
  for (R_xlen_t n = sample_count; n > 1;) {
    const R_xlen_t half = n / 2;
    for (int j = 0; j < count; ++j) {
      base[j] += half * static_cast<R_xlen_t>(before<Above>(base[j][half - 1], keys[j]));
    }
    n -= half;
  }
  // The stretches are fetched for the whole group before any is counted.
  R_xlen_t from[group], to[group];
  for (int j = 0; j < count; ++j) {
    const R_xlen_t below = (base[j] - samples.get()) +
        (sample_count > 0 && before<Above>(*base[j], keys[j]));
    from[j] = below == 0 ? 0 : (below - 1) * stride + 1;
    to[j] = below == 0 ? 0 : std::min(below * stride, size);
    for (R_xlen_t e = from[j]; e < to[j]; e += 8) __builtin_prefetch(pos + e);
  }
  for (int j = 0; j < count; ++j) {
    R_xlen_t first = from[j];
    for (R_xlen_t e = from[j]; e < to[j]; ++e) first += before<Above>(pos[e], keys[j]);
    out[j] = first;
  }
}

void Index::answer(const double* starts, const double* stops, R_xlen_t n,
                   double* out) const {
  R_xlen_t lo[group], hi[group];
  for (R_xlen_t g = 0; g < n; g += group) {
    const int count = static_cast<int>(std::min<R_xlen_t>(group, n - g));
    search_group<true>(starts + g, count, lo);
    search_group<false>(stops + g, count, hi);
    for (int j = 0; j < count; ++j) {
      if (lo[j] < hi[j]) {
        __builtin_prefetch(val + lo[j]);
        __builtin_prefetch(val + hi[j] - 1);
      }
    }
    for (int j = 0; j < count; ++j) {
      query(starts[g + j], stops[g + j], lo[j], hi[j]).write(out + 2 * (g + j));
    }
  }
}

Peak Index::query(double pstart, double pstop, R_xlen_t lo,
                  R_xlen_t hi) const {
  Peak peak;
  // Also false for a NaN bound: such a window has no row inside.
  if (!(pstart < pstop) || lo >= hi) return peak;
  peak.inside = true;

  int winner = -1;
  const R_xlen_t first = lo / block, last = (hi - 1) / block;
  if (first == last) {
    winner = scan_entries(lo, hi, winner);
  } else {
    winner = scan_entries(lo, (first + 1) * block, winner);
    if (first + 1 < last) {
      winner = pick(winner, block_entry[best_block(first + 1, last - 1)]);
    }
    winner = scan_entries(last * block, hi, winner);
  }
  if (winner >= 0) {
    peak.seen = true;
    peak.value = val[winner];
    peak.position = pos[winner];
  }
  return peak;
}

// Whether an index answers n windows sooner than n scans. Rough costs
// from the benchmark, in nanoseconds: a scan reads a row in about 0.5; an
// index costs about 35 a row to build from unsorted positions and 5 from
// sorted ones, and about 300 to answer a window. Both sides grow alike with
// the size of the matrix, so the switch-over stays near 70 windows for
// unsorted positions and 10 for sorted ones.
bool index_pays(R_xlen_t rows, R_xlen_t windows, bool sorted) {
  const double scan = 0.5 * static_cast<double>(rows) * windows;
  const double index = (sorted ? 5.0 : 35.0) * rows + 300.0 * windows;
  return index < scan;
}

// R allocation jumps on failure; under unwind protection the call's handles
// are released before the error reaches R.
SEXP allocate_doubles(R_xlen_t n) {
  return Rcpp::unwindProtect([n] { return Rf_allocVector(REALSXP, n); });
}

SEXP allocate_pairs(int n) {
  return Rcpp::unwindProtect([n] { return Rf_allocMatrix(REALSXP, 2, n); });
}

}  // namespace

NumericVector peakvalues_cpp(NumericMatrix points, double pstart,
                             double pstop) {
  const Peak peak = scan_window(Points(points), pstart, pstop);
  NumericVector result(allocate_doubles(2));
  peak.write(result.begin());
  return result;
}

NumericMatrix peakvalues_batch_cpp(NumericMatrix points, NumericVector pstarts,
                                   NumericVector pstops) {
  const R_xlen_t n = pstarts.size();
  if (n != pstops.size()) {
    Rcpp::stop("pstarts and pstops must have equal length");
  }
  if (n > INT_MAX) {
    Rcpp::stop("pstarts and pstops must have fewer than 2^31 elements");
  }
  NumericMatrix result(allocate_pairs(static_cast<int>(n)));
  const Points p(points);
  const double* starts = pstarts.begin();
  const double* stops = pstops.begin();
  double* out = result.begin();
  // A matrix of fewer than two columns is always scanned, so that its
  // warnings come per read, in order.
  if (p.complete() && index_pays(p.nrow, n, true)) {
    const Index::Survey survey = Index::survey(p);
    if (index_pays(p.nrow, n, survey.sorted)) {
      Index(p, survey).answer(starts, stops, n, out);
      return result;
    }
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    scan_window(p, starts[i], stops[i]).write(out + 2 * i);
  }
  return result;
}
