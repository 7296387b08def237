// The two searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many (the way
// each batch is answered is chosen in choice.h).

#include <Rcpp.h>

#include <climits>

#include "buffer.h"
#include "choice.h"
#include "points.h"
#include "scan.h"

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

Points view(const NumericMatrix& m) {
  return Points(m.begin(), m.nrow(), m.size());
}

// R allocation jumps on failure; under unwind protection the call's handles
// are released before the error reaches R.
SEXP allocate_doubles(R_xlen_t n) {
  return Rcpp::unwindProtect([n] { return Rf_allocVector(REALSXP, n); });
}

// The result: huge pages, where the system offers them, save much of the
// cost of the first writes to a large one. Only from 32 MB on, the most
// that the C library's allocator serves from memory it keeps: below that
// the memory may have been written before, and there the advice measured
// slower (the huge pages are split and zeroed again as that memory is
// given back and taken anew).
SEXP allocate_pairs(int n) {
  SEXP pairs = Rcpp::unwindProtect([n] { return Rf_allocMatrix(REALSXP, 2, n); });
  const std::size_t bytes = 2 * sizeof(double) * static_cast<std::size_t>(n);
  if (bytes >= (std::size_t{32} << 20)) advise_huge_pages(REAL(pairs), bytes);
  return pairs;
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
  answer_windows(view(points), pstarts.begin(), pstops.begin(), static_cast<int>(n),
                 result.begin());
  return result;
}
