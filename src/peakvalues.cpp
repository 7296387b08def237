// The two searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many, and the
// choice of how a batch is answered.

#include <Rcpp.h>

#include <climits>

#include "index.h"
#include "points.h"
#include "scan.h"

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

Points view(const NumericMatrix& m) {
  return Points(m.begin(), m.nrow(), m.size());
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
  const Points p = view(points);
  const Peak peak = scan_window(p, pstart, pstop);
  NumericVector result(allocate_doubles(2));
  peak.write(result.begin(), p.x);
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
  const Points p = view(points);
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
    scan_window(p, starts[i], stops[i]).write(out + 2 * i, p.x);
  }
  return result;
}
