// The window scan. A matrix of two or more columns is scanned in blocks of
// rows: the inside test runs first, without branches, as one bit per row;
// then the block's values are read either sparsely (the inside rows only,
// gathered first so that their reads do not wait on branches and overlap)
// or, when many rows are inside, as a stream reduced to the block's largest
// value. A narrower matrix is read element by element, bounds-tested.

#include "scan.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "simd.h"

namespace {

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

// An element past the end warns and reads as NA, which is never inside
// and never a value.
double read_checked(const Points& p, R_xlen_t k) {
  if (k < p.size) return p.x[k];
  warn_out_of_bounds(k, p.size);
  return NA_REAL;
}

// The window scan over a matrix of fewer than two columns: every row in
// row order, each read bounds-tested. No row of such a matrix has both a
// position and a value, so no row is ever the peak.
Peak scan_checked(const Points& p, double pstart, double pstop) {
  Peak peak;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (!inside(read_checked(p, i), pstart, pstop)) continue;
    peak.inside = true;
    peak.offer(read_checked(p, i + p.nrow), static_cast<int>(i));
  }
  return peak;
}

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
#ifdef TOLVARIN_SSE2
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
#ifdef TOLVARIN_SSE2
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
#ifdef TOLVARIN_AVX2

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
    if (have_avx2()) {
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
  explicit Pending(const double* y) : y(y) {}

  void add(R_xlen_t start, const uint64_t* masks, Peak& peak) {
    flush(peak);
    for (int c = 0; c < block_chunks; ++c) {
      for (uint64_t m = masks[c]; m != 0; m &= m - 1) {
        const int i = static_cast<int>(start) + c * chunk_rows + __builtin_ctzll(m);
        __builtin_prefetch(y + i, 0, 0);
        rows[count++] = i;
      }
    }
  }

  void flush(Peak& peak) {
    for (int k = 0; k < count; ++k) peak.offer(y[rows[k]], rows[k]);
    count = 0;
  }

 private:
  const double* y;
  int rows[block_rows];
  int count = 0;
};

// Reads the block's values as a stream; returns its inside count. Only when
// the block's maximum would replace the peak so far (rarely, once a few
// blocks are done) is the block read again for the first row that holds it.
int visit_dense(const BlockSteps& steps, const double* x, const double* y,
                R_xlen_t start, int n, double pstart, double pstop, Peak& peak) {
  const BlockMax bm = steps.max(x + start, y + start, n, pstart, pstop);
  if (bm.inside == 0) return 0;
  if (!peak.seen() || bm.value > peak.value) {
    for (R_xlen_t i = start; i < start + n; ++i) {
      if (inside(x[i], pstart, pstop) && y[i] == bm.value) {
        peak.offer(y[i], static_cast<int>(i));
        break;
      }
    }
  }
  return bm.inside;
}

Peak scan_complete(const Points& p, double pstart, double pstop) {
  const double* x = p.x;
  const double* y = p.y;
  Peak peak;
  // Whether the last block had many rows inside: then the next one most
  // likely has too, and goes straight to the stream of its values.
  bool dense = false;
  Pending pending(y);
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

}  // namespace

Peak scan_window(const Points& p, double pstart, double pstop) {
  return p.complete() ? scan_complete(p, pstart, pstop)
                      : scan_checked(p, pstart, pstop);
}
