#include "choice.h"

#include <algorithm>
#include <cmath>

#include "buffer.h"
#include "search.h"
#include "onepass.h"
#include "ordered.h"
#include "scan.h"
#include "sorted.h"
#include "sweep.h"

namespace {

// ---- estimates ---------------------------------------------------------------

// Whether the windows seem to come in the order of their positions: those
// at up to 64 places spread over the batch that hold rows by their bounds
// have starts and stops that never decrease. Only a guess for the costs:
// the sweep itself finds out for sure.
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
// over the batch against the span of a sample of the positions, as if the
// positions were spread evenly over that span: `held`, the rows of all
// windows counted once for each window that holds them, and `covered`, the
// rows from the lowest start to the highest stop.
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

// The share of rows one pass can be expected to visit for their values: of
// up to 256 rows spread evenly over the matrix, in row order, those whose
// value is above all before them (few for values in no order, nearly all
// for values that rise with the row). Taken one by one, not in runs, as
// values that rise by steps would tie within a run.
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

// ---- costs -------------------------------------------------------------------

// Each way's cost is a fixed part, a part for each row and a part for each
// window (or row a window holds). Where a way switches between methods by a
// threshold of its own (sweep.h, sorted.h, ordered.h), the cost takes the
// same switch by the same names.
//
// The constants were fitted to the timings of each way pinned
// (TOLVARIN_WAY) on 1e5 to 3e7 rows by bench/bench.R ("the choice of way"),
// in nanoseconds of the machine they were timed on.
constexpr double call_cost = 5e3;  // the fixed part of one pass and of the sorted rows
// A scan: each row of each window, dearer once the rows outgrow the caches.
constexpr double scan_row_cost = 0.3;
constexpr double scan_row_uncached_cost = 0.7;
constexpr double scan_cached_rows = 2e6;
// One pass: each row, and each window (its bounds sorted, its cells, its
// answer from the range maximum); the visits are charged apart
// (onepass_visit_cost).
constexpr double onepass_row_cost = 1.8;
constexpr double onepass_window_cost = 1500.0;
// The rows put in position order: each row sorted into the copy, or each
// row surveyed when they are in order already.
constexpr double sort_row_cost = 35.0;
constexpr double in_place_row_cost = 0.5;
// Windows from the rows in position order: each window swept, each entry
// from the lowest start to the highest stop swept past; each window read
// one by one, and each entry the windows hold read; each window sorted by
// its start (ordered.h); each window searched for, and each row for a
// range maximum over them all (sorted.h).
constexpr double sweep_window_cost = 25.0;
constexpr double sweep_entry_cost = 6.0;
constexpr double read_window_cost = 150.0;
constexpr double read_entry_cost = 0.7;
constexpr double order_window_cost = 85.0;
constexpr double search_window_cost = 150.0;
constexpr double rangemax_row_cost = 3.0;

// Windows from the rows in position order, once those are had: swept, or
// read one by one when long windows barely overlap (sweep.h).
double sweep_cost(double w, const Reach& reach) {
  const bool read = reach.held >= sweep_long_window * w &&
      reach.held <= sweep_overlap * reach.covered;
  return sweep_window_cost * w +
         (read ? read_window_cost * w + read_entry_cost * reach.held
               : sweep_entry_cost * reach.covered);
}

struct Costs {
  double scan, one_pass, sorted_copy, sorted_in_place;

  Costs(R_xlen_t rows, R_xlen_t n, bool in_order, const Reach& reach)
      : r(static_cast<double>(rows)), w(static_cast<double>(n)) {
    scan = w * r * (r <= scan_cached_rows ? scan_row_cost : scan_row_uncached_cost);
    one_pass = call_cost + onepass_row_cost * r + onepass_window_cost * w;
    // windows swept as they come; many in no order sorted by their starts
    // first (ordered.h); fewer searched for, and read or answered from a
    // range maximum (sorted.h)
    const double answer =
        in_order ? sweep_cost(w, reach)
        : w >= r / ordered_share ? order_window_cost * w + sweep_cost(w, reach)
        : search_window_cost * w + (reach.held < read_share * r ? read_entry_cost * reach.held
                                                               : rangemax_row_cost * r);
    // the rows put in position order, or found in it already
    sorted_copy = call_cost + sort_row_cost * r + answer;
    sorted_in_place = call_cost + in_place_row_cost * r + answer;
  }

  // The rows one pass visits, a share of all: only positions not in order
  // can go to it, so only they need the share. A window makes up to four
  // cells.
  void charge_visits(double share) { one_pass += share * r * onepass_visit_cost(4 * w); }

 private:
  double r, w;
};

// Whether a scan of each window is the cheapest way whatever the order of
// the positions, so that they need not be surveyed.
bool scan_wins(const Costs& c) {
  return c.scan <= std::min({c.one_pass, c.sorted_copy, c.sorted_in_place});
}

Way choose(const Costs& c, R_xlen_t n, const Survey& survey) {
#ifdef TOLVARIN_WAY
  // A build for the benchmarks and the ways' tests, with the way pinned.
  (void)c;
  (void)n;
  (void)survey;
  return static_cast<Way>(TOLVARIN_WAY);
#endif
  if (survey.in_order) return c.sorted_in_place < c.scan ? Way::sorted_rows : Way::scan;
  if (c.scan <= std::min(c.one_pass, c.sorted_copy)) return Way::scan;
  return c.one_pass < c.sorted_copy && n < onepass_max_windows ? Way::one_pass : Way::sorted_rows;
}

// ---- the ways ----------------------------------------------------------------

// The ways tried, in order, after the chosen one: the other way over all
// rows, then those that need less memory, the scan last (it needs none).
constexpr Way chain[] = {Way::one_pass, Way::sorted_rows, Way::pieces, Way::blocks,
                         Way::scan};

// The smallest piece of rows and block of windows tried before giving way.
// A pinned build starts with a third of the rows or windows, and goes down
// to one, so that the tests cross many pieces and blocks.
#ifdef TOLVARIN_WAY
constexpr R_xlen_t least_piece = 1;
constexpr int least_block = 1;
R_xlen_t first_piece(R_xlen_t rows) { return (rows + 2) / 3; }
int first_block(int n) { return (n + 2) / 3; }
#else
constexpr R_xlen_t least_piece = 1 << 12;
constexpr int least_block = 1 << 8;
R_xlen_t first_piece(R_xlen_t rows) { return (rows + 1) / 2; }
int first_block(int n) { return (n + 1) / 2; }
#endif

struct Batch {
  const Points& p;
  const double* starts;
  const double* stops;
  int n;
  double* out;
};

// Each window scanned in turn.
void scan_answer(const Batch& b) {
  for (int i = 0; i < b.n; ++i) {
    scan_window(b.p, b.starts[i], b.stops[i]).write(b.out + 2 * static_cast<R_xlen_t>(i), b.p.x);
  }
}

// From the rows in position order: windows in order are swept as they
// come; those that are not (from the first that breaks the order on), when
// they are many, are taken in the order of their starts, otherwise searched
// for. False when the memory cannot be had; all of it is given back.
bool sorted_rows_answer(const Points& p, const Survey& survey, const double* starts,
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
  return search_answer(rows, starts, stops, rest, out);
}

// Folds the pair of a later piece of rows into a window's pair so far: the
// later one's value wins only when above (the earlier row wins a tie), and
// its rows inside count even without a value.
inline void fold_pair(double* pair, const double* later) {
  const bool seen = !std::isnan(pair[1]);
  if (!std::isnan(later[1])) {
    if (!seen || later[0] > pair[0]) {
      pair[0] = later[0];
      pair[1] = later[1];
    }
  } else if (!seen && std::isnan(later[0])) {
    pair[0] = later[0];
  }
}

// The rows a piece at a time, each piece answered from its rows in
// position order and folded into the answers so far. A piece that cannot
// have its memory is tried again at half the size.
bool pieces_answer(const Batch& b) {
  const R_xlen_t rows = b.p.nrow;
  if (rows == 0) return sorted_rows_answer(b.p, survey_positions(b.p), b.starts, b.stops, b.n, b.out);
  R_xlen_t piece = first_piece(rows);
  Buffer<double> later;
  for (R_xlen_t from = 0; from < rows;) {
    const R_xlen_t count = std::min(piece, rows - from);
    const Points part = b.p.rows(from, count);
    if (from > 0 && !later.allocate(2 * static_cast<std::size_t>(b.n))) return false;
    double* to = from == 0 ? b.out : later.get();
    if (!sorted_rows_answer(part, survey_positions(part), b.starts, b.stops, b.n, to)) {
      if (piece <= least_piece) return false;
      piece = std::max(least_piece, piece / 2);
      continue;
    }
    if (from > 0) {
      for (R_xlen_t k = 0; k < b.n; ++k) fold_pair(b.out + 2 * k, to + 2 * k);
    }
    from += count;
  }
  return true;
}

// The windows a block at a time, each block in one pass over all rows. A
// block that cannot have its memory is tried again at half the size.
bool blocks_answer(const Batch& b) {
  int block = first_block(b.n);
  for (int k = 0; k < b.n;) {
    const int count = std::min(block, b.n - k);
    const R_xlen_t at = k;
    if (onepass_answer(b.p, b.starts + at, b.stops + at, count, b.out + 2 * at) ==
        OnePassEnd::answered) {
      k += count;
      continue;
    }
    if (block <= least_block) return false;
    block = std::max(least_block, block / 2);
  }
  return true;
}

OnePassEnd try_way(Way way, const Batch& b, const Survey& survey, double budget) {
  auto ended = [](bool answered) {
    return answered ? OnePassEnd::answered : OnePassEnd::no_memory;
  };
  switch (way) {
    case Way::one_pass:
      return onepass_answer(b.p, b.starts, b.stops, b.n, b.out, budget);
    case Way::sorted_rows:
      return ended(sorted_rows_answer(b.p, survey, b.starts, b.stops, b.n, b.out));
    case Way::pieces:
      return ended(pieces_answer(b));
    case Way::blocks:
      return ended(blocks_answer(b));
    case Way::scan:
      break;
  }
  scan_answer(b);
  return OnePassEnd::answered;
}

}  // namespace

void answer_windows(const Points& p, const double* starts, const double* stops, int n,
                    double* out) {
  const Batch batch{p, starts, stops, n, out};
  // A matrix of fewer than two columns is always scanned, so that its
  // warnings come per read, in order. The rows the windows hold only add
  // to the costs but the scan's, and the positions are surveyed only when
  // a scan would not win even if they were sorted.
  if (!p.complete()) return scan_answer(batch);
  const bool in_order = seem_in_order(starts, stops, n);
  Costs costs(p.nrow, n, in_order, Reach());
  if (!scan_wins(costs)) costs = Costs(p.nrow, n, in_order, estimate_reach(p, starts, stops, n));
#ifndef TOLVARIN_WAY
  if (scan_wins(costs)) return scan_answer(batch);
#endif
  const Survey survey = survey_positions(p);
  if (!survey.in_order) costs.charge_visits(record_share(p));
  // One pass gives way when its visits to come would cost more than the
  // rows in position order do in all.
#ifdef TOLVARIN_WAY
  const double budget = INFINITY;
#else
  const double budget = costs.sorted_copy;
#endif
  const Way first = choose(costs, n, survey);
  if (try_way(first, batch, survey, budget) == OnePassEnd::answered) return;
  for (const Way way : chain) {
    if (way == first) continue;
    if (try_way(way, batch, survey, INFINITY) == OnePassEnd::answered) return;
  }
}
