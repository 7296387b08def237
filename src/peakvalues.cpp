// The window searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many.

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

// The state of one window's scan.
struct Peak {
  double value = 0.0;
  double position = 0.0;
  bool inside = false;  // some row lay inside the window
  bool seen = false;    // some inside row had a non-missing value

  // Keeps the first largest value: an equal later value leaves the earlier
  // row in place, and the first value is taken whatever it is (-Inf too).
  void offer(double x, double y) {
    if (!seen || y > value) {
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
    const double y = p.read_checked(i + p.nrow);
    if (std::isnan(y)) continue;  // NA and NaN alike
    peak.offer(x, y);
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

struct Best {
  double value = -INFINITY;
  R_xlen_t row = -1;

  // The first non-missing value is taken even when it is -Inf; after that
  // only a strictly greater one replaces it, so equal values keep the
  // lowest row.
  void offer(double v, R_xlen_t i) {
    if (v > value || (row < 0 && v == value)) {
      value = v;
      row = i;
    }
  }
};

void visit_sparse(const double* y, R_xlen_t start, const uint64_t* masks,
                  Best& best) {
  R_xlen_t rows[block_rows];
  int count = 0;
  for (int c = 0; c < block_chunks; ++c) {
    for (uint64_t m = masks[c]; m != 0; m &= m - 1) {
      rows[count++] = start + c * chunk_rows + __builtin_ctzll(m);
    }
  }
  for (int k = 0; k < count; ++k) best.offer(y[rows[k]], rows[k]);
}

// Reads the block's values as a stream; returns its inside count. Only when
// the block's maximum would replace the best so far (rarely, once a few
// blocks are done) is the block read again for the first row that holds it.
int visit_dense(const double* x, const double* y, R_xlen_t start, int n,
                double pstart, double pstop, Best& best) {
  const BlockMax bm = block_max(x + start, y + start, n, pstart, pstop);
  if (bm.inside == 0) return 0;
  if (bm.value > best.value || best.row < 0) {
    for (R_xlen_t i = start; i < start + n; ++i) {
      if (pstart < x[i] && x[i] < pstop && y[i] == bm.value) {
        best.value = y[i];
        best.row = i;
        break;
      }
    }
  }
  return bm.inside;
}

Peak scan_complete(const Points& p, double pstart, double pstop) {
  const double* x = p.data;
  const double* y = p.data + p.nrow;
  Best best;
  bool inside = false;
  // Whether the last block had many rows inside: then the next one most
  // likely has too, and goes straight to the stream of its values.
  bool dense = false;
  for (R_xlen_t start = 0; start < p.nrow; start += block_rows) {
    const int n = static_cast<int>(std::min<R_xlen_t>(block_rows, p.nrow - start));
    int count;
    if (dense) {
      count = visit_dense(x, y, start, n, pstart, pstop, best);
    } else {
      uint64_t masks[block_chunks] = {0};
      count = 0;
      for (int c = 0; c * chunk_rows < n; ++c) {
        const int rows = std::min(chunk_rows, n - c * chunk_rows);
        masks[c] = inside_mask(x + start + c * chunk_rows, rows, pstart, pstop);
        count += __builtin_popcountll(masks[c]);
      }
      if (count > dense_rows) {
        visit_dense(x, y, start, n, pstart, pstop, best);
      } else if (count > 0) {
        visit_sparse(y, start, masks, best);
      }
    }
    inside |= count > 0;
    dense = count > dense_rows;
  }

  Peak peak;
  peak.inside = inside;
  if (best.row >= 0) {
    peak.seen = true;
    peak.value = best.value;
    peak.position = x[best.row];
  }
  return peak;
}

Peak scan_window(const Points& p, double pstart, double pstop) {
  return p.complete() ? scan_complete(p, pstart, pstop)
                      : scan_checked(p, pstart, pstop);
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
  for (R_xlen_t i = 0; i < n; ++i) {
    scan_window(p, starts[i], stops[i]).write(out + 2 * i);
  }
  return result;
}
