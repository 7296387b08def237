// The two searches: the largest non-missing value whose position lies
// strictly inside a window, for one window or for each of many, and the
// choice of how a batch is answered.

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>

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

// Calls f(i) for up to 1024 rows i of `rows`, in order: 16 runs of 64
// consecutive rows spread evenly from the first row to the last, so that
// the sample spans the matrix yet reads few cache lines and pages.
template <typename F>
void for_sample(R_xlen_t rows, F f) {
  constexpr R_xlen_t runs = 16, run = 64;
  if (rows <= runs * run) {
    for (R_xlen_t i = 0; i < rows; ++i) f(i);
    return;
  }
  for (R_xlen_t k = 0; k < runs; ++k) {
    const R_xlen_t from = k * (rows - run) / (runs - 1);
    for (R_xlen_t i = from; i < from + run; ++i) f(i);
  }
}

// How many rows the windows hold, estimated from up to 64 windows spread
// over the batch against the span of a sample of the positions (for_sample)
// over the rows, as if the positions were spread evenly over that span: `held`, the
// rows of all windows counted once for each window that holds them, and
// `covered`, the rows from the lowest start to the highest stop.
struct Reach {
  double held = 0, covered = 0;
};

Reach estimate_reach(const Points& p, const double* starts, const double* stops,
                     R_xlen_t n) {
  Reach reach;
  if (n == 0 || p.nrow == 0) return reach;
  double lo = INFINITY, hi = -INFINITY;
  for_sample(p.nrow, [&](R_xlen_t i) {
    if (std::isfinite(p.x[i])) {
      lo = std::min(lo, p.x[i]);
      hi = std::max(hi, p.x[i]);
    }
  });
  if (lo > hi) return reach;
  // the share of the span within (s, e), in halves so that it stays finite
  const double span = hi * 0.5 - lo * 0.5;
  auto share = [lo, hi, span](double s, double e) {
    if (!(s < e)) return 0.0;
    if (!(span > 0)) return s < lo && lo < e ? 1.0 : 0.0;
    const double part = std::min(e, hi) * 0.5 - std::max(s, lo) * 0.5;
    return part > 0 ? std::min(1.0, part / span) : 0.0;
  };
  const R_xlen_t step = std::max<R_xlen_t>(1, n / 64);
  double sum = 0, first = INFINITY, last = -INFINITY;
  R_xlen_t seen = 0;
  for (R_xlen_t i = 0; i < n; i += step, ++seen) {
    sum += share(starts[i], stops[i]);
    if (starts[i] < stops[i]) {
      first = std::min(first, starts[i]);
      last = std::max(last, stops[i]);
    }
  }
  const double r = static_cast<double>(p.nrow);
  reach.held = sum / seen * r * static_cast<double>(n);
  reach.covered = share(first, last) * r;
  return reach;
}

// The share of rows one pass can be expected to visit for their values:
// of up to 256 rows spread evenly over the matrix, in row order, those
// whose value is above all before them. Values in no order give few such
// rows (about 6 of 256), and one pass passes over nearly all rows once its
// sieve knows each window's best so far; values that rise with the row
// give nearly all, and then it must look at nearly every row. The rows are
// taken one by one, not in runs, as values that rise by steps (rounded)
// would tie within a run.
double record_share(const Points& p) {
  const R_xlen_t step = std::max<R_xlen_t>(1, p.nrow / 256);
  double top = -INFINITY;
  int seen = 0, records = 0;
  for (R_xlen_t i = 0; i < p.nrow; i += step) {
    const double v = p.y[i];
    if (is_missing(v)) continue;
    ++seen;
    records += v > top;
    top = v > top ? v : top;
  }
  return seen > 0 ? static_cast<double>(records) / seen : 0.0;
}

// What each way of answering n windows over r rows costs, by estimates in
// nanoseconds measured on 1e5 to 3e7 rows (make bench, and each way pinned
// in turn). A scan reads the positions once per window, at about 0.3 a row
// while the matrix fits in the caches and 0.7 beyond. The one-pass batch
// reads the matrix once, at about 1.8 a row, and costs about 1500 a window
// (sorting the bounds, keeping its sieve up to date, the rows it looks at,
// answering), and for each row it visits what onepass_visit_cost gives;
// the share it visits is taken from record_share, and it checks itself as
// it goes (onepass.h). The rows in position order cost 20 to 30 a row to
// sort from shuffled positions on a quiet machine, up to 120 on a busy one
// (most of it moving rows about, and first writes to fresh memory), taken
// as 35; and 0.5 to find sorted. From them, windows in order are swept at
// about 25 a window, and 6 for each row from the first window to the last,
// which the sweep builds a record for about twice; long windows that barely
// overlap are read instead, at about 150 a window and 0.7 a row held. Many
// windows in no order are sorted by their starts at about 85 a window, and
// then swept the same way; fewer are searched for at about 150 a window,
// and their rows read at 0.7 a row, or, when they hold more than four times
// the rows, answered from a range maximum built for about 3 a row. Each way
// but the scan has a fixed cost of a few microseconds.
double sweep_cost(double w, const Reach& reach) {
  const bool read = reach.held >= 32 * w && reach.held <= 4 * reach.covered;
  return 25.0 * w + (read ? 150.0 * w + 0.7 * reach.held : 6.0 * reach.covered);
}

struct Costs {
  double scan, onepass, shuffled, sorted;

  Costs(R_xlen_t rows, R_xlen_t n, bool in_order, const Reach& reach)
      : r(static_cast<double>(rows)), w(static_cast<double>(n)) {
    scan = w * r * (r <= 2e6 ? 0.3 : 0.7);
    onepass = 5e3 + 1.8 * r + 1500.0 * w;
    const double answer =
        in_order ? sweep_cost(w, reach)
        : w >= r / ordered_share ? 85.0 * w + sweep_cost(w, reach)
        : 150.0 * w + std::min(0.7 * reach.held, 3.0 * r);
    shuffled = 5e3 + 35.0 * r + answer;
    sorted = 5e3 + 0.5 * r + answer;
  }

  // The rows one pass visits, a share of all: only positions not in order
  // can go to it, so only they need the share.
  void charge_visits(double share) { onepass += share * r * onepass_visit_cost(4 * w); }

 private:
  double r, w;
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
  // The rows the windows hold only add to the estimates but the scan's, so
  // they are estimated only when the scan does not win without them.
  const bool in_order = seem_in_order(starts, stops, n);
  Costs costs(p.nrow, n, in_order, Reach());
  if (p.complete() && !scan_wins(costs)) {
    costs = Costs(p.nrow, n, in_order, estimate_reach(p, starts, stops, n));
  }
#ifdef TOLVARIN_WAY
  const bool survey_them = p.complete();
#else
  const bool survey_them = p.complete() && !scan_wins(costs);
#endif
  if (survey_them) {
    const Survey survey = survey_positions(p);
    if (!survey.sorted) costs.charge_visits(record_share(p));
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
