// The two searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many, and the
// choice of how a batch is answered.

#include <Rcpp.h>

#include <algorithm>
#include <climits>

#include "buffer.h"
#include "index.h"
#include "onepass.h"
#include "ordered.h"
#include "points.h"
#include "scan.h"
#include "sorted.h"
#include "sweep.h"

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

Points view(const NumericMatrix& m) {
  return Points(m.begin(), m.nrow(), m.size());
}

enum class Strategy { scan, onepass, sorted };

// Windows in no order, from this share of the rows on, are sorted by their
// starts rather than searched for one by one.
constexpr int ordered_share = 50;

// Whether the windows seem to come in the order of their positions: those
// at up to 64 places spread over the batch that hold rows by their bounds
// have starts and stops that never decrease. Cheap, and only a guess for
// the estimates: the sweep itself finds out for sure.
bool seem_in_order(const double* starts, const double* stops, R_xlen_t n) {
  const R_xlen_t step = std::max<R_xlen_t>(1, n / 64);
  double last_start = -INFINITY, last_stop = -INFINITY;
  for (R_xlen_t i = 0; i < n; i += step) {
    if (!(starts[i] < stops[i])) continue;
    if (starts[i] < last_start || stops[i] < last_stop) return false;
    last_start = starts[i];
    last_stop = stops[i];
  }
  return true;
}

// What each way of answering n windows over r rows costs, by estimates in
// nanoseconds measured on 1e5 to 3e7 rows (make bench). A scan reads the
// positions once per window, at about 0.3 a row while the matrix fits in
// the caches and 0.7 beyond. The one-pass batch reads the matrix once, at
// about 1.8 a row, and costs about 1500 a window (sorting the bounds,
// keeping its sieve up to date, the rows it looks at, answering). The rows
// in position order cost about 35 a row to sort from shuffled positions
// (most of it moving rows about, and first writes to fresh memory) and 0.5
// to find sorted; from them, windows in order are
// swept at about 35 a window, many in no order sorted and answered at
// about 110, and fewer searched for at about 150. Each way but the scan has
// a fixed cost of a few microseconds.
struct Costs {
  double scan, onepass, shuffled, sorted;

  Costs(R_xlen_t rows, R_xlen_t n, bool in_order) {
    const double r = static_cast<double>(rows), w = static_cast<double>(n);
    scan = w * r * (r <= 2e6 ? 0.3 : 0.7);
    onepass = 5e3 + 1.8 * r + 1500.0 * w;
    const double answer = w * (in_order ? 35.0 : w >= r / ordered_share ? 110.0 : 150.0);
    shuffled = 5e3 + 35.0 * r + answer;
    sorted = 5e3 + 0.5 * r + answer;
  }
};

// What one pass may spend on its rows to come before it gives way to the
// rows in position order: what those cost in all.
double give_way_budget(const Costs& c) {
#ifdef TOLVARIN_WAY
  (void)c;
  return INFINITY;
#else
  return c.shuffled;
#endif
}

// Whether a scan of each window is the cheapest way whatever the order of
// the positions, so that they need not be surveyed.
bool scan_wins(const Costs& c) {
  return c.scan <= std::min({c.onepass, c.shuffled, c.sorted});
}

Strategy choose(const Costs& c, R_xlen_t n, const Survey& survey) {
#ifdef TOLVARIN_WAY
  // A build for the benchmarks only, with the way pinned so that each can
  // be timed on the same inputs: 1 scan, 2 one pass, 3 the rows in order.
  (void)c;
  (void)survey;
  if (TOLVARIN_WAY == 2 && n < (1 << 28)) return Strategy::onepass;
  return TOLVARIN_WAY == 1 ? Strategy::scan : Strategy::sorted;
#endif
  if (survey.sorted) return c.sorted < c.scan ? Strategy::sorted : Strategy::scan;
  if (c.scan <= std::min(c.onepass, c.shuffled)) return Strategy::scan;
  // the one-pass batch takes fewer than 2^28 windows
  return c.onepass < c.shuffled && n < (1 << 28) ? Strategy::onepass : Strategy::sorted;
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

// Answers the windows from the rows in position order; false when the
// memory for it cannot be had, and then all of that memory is given back.
// Windows in the order of their positions are swept as they come; those
// that are not (from the first that breaks the order on), when they are
// many, are taken in the order of their starts, otherwise searched for.
bool sorted_answer(const Points& p, const Survey& survey, const double* starts,
                   const double* stops, int n, double* out) {
  SortedRows rows;
  if (!rows.build(p, survey)) return false;
  const int swept = sweep_answer(rows, starts, stops, nullptr, n, out);
  const int rest = n - swept;
  if (rest == 0) return true;
  starts += swept;
  stops += swept;
  out += 2 * static_cast<R_xlen_t>(swept);
  if (rest >= rows.size() / ordered_share &&
      ordered_answer(rows, starts, stops, rest, out)) {
    return true;
  }
  return index_answer(rows, starts, stops, rest, out);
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
  // warnings come per read, in order. Positions are surveyed only when a
  // scan would not win even if they were sorted. A way that cannot have
  // the memory it needs gives way to one that needs less.
  const Costs costs(p.nrow, n, seem_in_order(starts, stops, n));
#ifdef TOLVARIN_WAY
  const bool survey_them = p.complete();
#else
  const bool survey_them = p.complete() && !scan_wins(costs);
#endif
  if (survey_them) {
    const Survey survey = survey_positions(p);
    const int windows = static_cast<int>(n);
    const auto answered = OnePassEnd::answered;
    switch (choose(costs, n, survey)) {
      case Strategy::sorted:
        if (sorted_answer(p, survey, starts, stops, windows, out)) return result;
        if (onepass_answer(p, starts, stops, windows, out) == answered) return result;
        break;
      case Strategy::onepass:
        // One pass gives way to the rows in position order when its visits
        // to come would cost more than those do in all.
        switch (onepass_answer(p, starts, stops, windows, out, give_way_budget(costs))) {
          case OnePassEnd::answered:
            return result;
          case OnePassEnd::gave_way:
            if (sorted_answer(p, survey, starts, stops, windows, out)) return result;
            if (onepass_answer(p, starts, stops, windows, out) == answered) return result;
            break;
          case OnePassEnd::no_memory:
            break;
        }
        break;
      case Strategy::scan:
        break;
    }
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    scan_window(p, starts[i], stops[i]).write(out + 2 * i, p.x);
  }
  return result;
}
