// The window searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many.

#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <cstdio>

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

template <bool Checked>
double read(const Points& p, R_xlen_t k) {
  return Checked ? p.read_checked(k) : p.data[k];
}

// The window scan: every row in row order, a row inside when
// pstart < x < pstop (false for NA and NaN on either side).
template <bool Checked>
Peak scan(const Points& p, double pstart, double pstop) {
  Peak peak;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    const double x = read<Checked>(p, i);
    if (!(pstart < x && x < pstop)) continue;
    peak.inside = true;
    const double y = read<Checked>(p, i + p.nrow);
    if (std::isnan(y)) continue;  // NA and NaN alike
    peak.offer(x, y);
  }
  return peak;
}

Peak scan_window(const Points& p, double pstart, double pstop) {
  return p.complete() ? scan<false>(p, pstart, pstop)
                      : scan<true>(p, pstart, pstop);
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
