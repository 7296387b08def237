# Benchmarks of tolvarin, all in one R process on shared inputs:
#  - a grid of peakvalues_batch() calls, up to as many windows as rows, each
#    beside a streaming read of the same matrix (the floor: no exact answer
#    can avoid reading the data once), the same windows asked one
#    peakvalues() call at a time, and the data.table non-equi join an R user
#    would write instead; printed as tables and drawn to out/bench.png (or
#    the path in BENCH_PNG);
#  - a window centred on every point, the batch beside a plain monotone
#    deque (this file's own C++) and slider::slide_index_max(); printed as a
#    table and drawn to bench-every-point.png beside the grid's plot;
#  - peakvalues() against streaming reads of the positions and of both
#    columns;
#  - the peak resident memory of a few big calls, each in a fresh process,
#    beside the size of their inputs.
# Every figure that matters is a ratio of two times taken side by side, since
# absolute times drift on a shared machine.
# Run with `make bench`; `make bench QUICK=1` runs a smaller set.
suppressPackageStartupMessages({
  library(tolvarin)
  library(data.table)
  library(Rcpp)
})
# slider is a peer of the series of a window on every point; without it the
# run would fail only after the grid's minutes.
if (!requireNamespace("slider", quietly = TRUE))
  stop("the benchmark needs the R package slider (Debian: r-cran-slider)", call. = FALSE)
setDTthreads(1)
options(width = 120)
quick <- nzchar(Sys.getenv("QUICK"))
png_path <- Sys.getenv("BENCH_PNG", "out/bench.png")
every_point_png <- file.path(dirname(png_path), "bench-every-point.png")
started <- Sys.time()

# ---- parts -----------------------------------------------------------------------

# Seconds each part of the run took, so that a run shows where its time went
# and whether it keeps within its budget.
part_seconds <- c()

part <- function(name, code) {
  t0 <- Sys.time()
  force(code)
  s <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  part_seconds[name] <<- s
  cat(sprintf("[%s: %.0f s]\n", name, s))
  invisible(NULL)
}

# ---- the benchmark's own C++ ---------------------------------------------------

# The streaming reads come from reads.cpp beside this script, shared with
# scan.R; the deque is this file's own.
compile_peers <- function() {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  sourceCpp(file.path(if (length(script)) dirname(script) else "bench", "reads.cpp"))
  compile_deque()
}

compile_deque <- function() sourceCpp(code = '
#include <Rcpp.h>
#include <memory>
using namespace Rcpp;

// The plain answer for windows over sorted finite positions whose starts and
// stops never decrease (the caller checks both), with the same 2 x n result.
// The rows inside window i are then rows [lo, hi), and both ends only move
// forward. The deque holds, in row order, the rows below hi with a value
// larger than that of every later row below hi; its first row at or past lo
// is the answer. Only strictly smaller values are popped, so among equal
// values the earliest row stays in front, as the package requires.
// [[Rcpp::export]]
NumericMatrix deque_sweep(NumericMatrix points, NumericVector starts,
                          NumericVector stops) {
  const R_xlen_t rows = points.nrow(), n = starts.size();
  const double* x = points.begin();
  const double* y = x + rows;
  const double* s = starts.begin();
  const double* e = stops.begin();
  NumericMatrix out(no_init(2, n));
  double* o = out.begin();
  // Every row enters at most once, so an array of rows never wraps.
  std::unique_ptr<int[]> q(new int[rows + 1]);
  R_xlen_t head = 0, tail = 0, lo = 0, hi = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    for (; hi < rows && x[hi] < e[i]; ++hi) {
      const double v = y[hi];
      if (v != v) continue;  // NA and NaN values are skipped
      while (tail > head && y[q[tail - 1]] < v) --tail;
      q[tail++] = static_cast<int>(hi);
    }
    for (; lo < hi && !(x[lo] > s[i]); ++lo) {}
    while (head < tail && q[head] < lo) ++head;
    if (lo == hi) {
      o[2 * i] = 0;
      o[2 * i + 1] = NA_REAL;
    } else if (head == tail) {
      o[2 * i] = NA_REAL;
      o[2 * i + 1] = NA_REAL;
    } else {
      o[2 * i] = y[q[head]];
      o[2 * i + 1] = x[q[head]];
    }
  }
  return out;
}
')

# The deque is the yardstick of the series of a window on every point, so it
# is held to the package's rules first, on small awkward inputs: repeated
# positions, tied values, NA, NaN and -Inf values, windows that hold no
# point or only missing values, bounds that fall on positions. A difference
# is a bug in the deque or in the package.
check_deque <- function() {
  rows <- 2000
  x <- sort(round(runif(rows, 0, 100), 1))
  y <- round(rnorm(rows))
  y[sample(rows, 300)] <- NA
  y[sample(rows, 300)] <- NaN
  y[sample(rows, 5)] <- -Inf
  points <- cbind(x, y)
  spread <- sort(runif(3000, -5, 105))
  seen <- NULL
  for (width in c(0, 0.05, 0.1, 0.3, 3, 40)) {
    for (starts in list(spread, x - width / 2)) {
      stops <- starts + width
      got <- deque_sweep(points, starts, stops)
      if (!identical(got, peakvalues_batch(points, starts, stops)))
        stop(sprintf("the deque and peakvalues_batch() disagree on small inputs (width %g)",
                     width), call. = FALSE)
      seen <- cbind(seen, got)
    }
  }
  # Without these outcomes among the answers the check above proves little.
  stopifnot(any(seen[1, ] == 0 & is.na(seen[2, ])), any(is.na(seen[1, ])),
            any(seen[1, ] == -Inf, na.rm = TRUE))
}

# ---- timing ------------------------------------------------------------------

# Seconds of one run of f().
once <- function(f) {
  t <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - t)
}

# Median seconds of repeated runs of f(). A first run warms the caches and
# sizes the repeats: a call slower than `alone` seconds is timed by that run
# alone, so that a slow point costs one run and not several; a faster one is
# run again, at least three times (ten when it takes under a tenth of a
# second) and until min_time has passed, and that first run is left out. A quick run settles for rougher figures.
median_seconds <- function(f, min_time = if (quick) 0.2 else 0.5,
                           alone = if (quick) 1 else 5) {
  first <- once(f)
  if (first > alone) return(first)
  # On this shared machine a call now and then takes twice its time (fresh
  # memory, other guests), more often early on; ten calls at least keep
  # those from the median when calls take a tenth of a second or less.
  m <- bench::mark(f(), min_iterations = if (first < 0.1) 10 else 3, min_time = min_time,
                   check = FALSE, memory = FALSE, filter_gc = FALSE)
  as.numeric(median(m$time[[1]]))
}

# Significant digits, with "-" for a point that was left out.
sig <- function(x, digits) ifelse(is.na(x), "-", formatC(x, digits = digits, format = "fg"))

# ---- inputs --------------------------------------------------------------------

# Positions uniform on [0, 1e6], in row order or not, with normal values.
make_points <- function(rows, order) {
  x <- runif(rows, 0, 1e6)
  if (order == "sorted") x <- sort(x)
  cbind(x, rnorm(rows))
}

# A "10-point" window holds about ten rows whatever the size of the matrix;
# a "1%" window spans a hundredth of the range, so it grows with the matrix.
window_width <- function(kind, rows) if (kind == "10-point") 10 / rows * 1e6 else 1e4

make_windows <- function(n, width) {
  starts <- runif(n, 0, 1e6 - width)
  list(starts = starts, stops = starts + width)
}

# ---- the three ways of answering many windows ----------------------------------

# What an R user without a batch call writes: one call per window.
one_by_one <- function(points, starts, stops) {
  vapply(seq_along(starts), function(i) peakvalues(points, starts[i], stops[i]),
         numeric(2))
}

# What an R user holding the matrix writes with data.table; building the
# tables is part of the cost, since the matrix is what the user has.
join <- function(points, starts, stops) {
  DT <- data.table(x = points[, 1], y = points[, 2])
  W <- data.table(s = starts, e = stops)
  DT[W, on = .(x > s, x < e), max(y), by = .EACHI]
}

# One peakvalues() call scans every row, so n calls visit n * rows rows; past
# this they take minutes and are left out.
one_by_one_limit <- 3e9
# The join materialises every (window, point) match before taking the
# maxima; past this many it runs out of reasonable time and memory here.
join_limit <- 2e7

# ---- the grid ------------------------------------------------------------------

grid_rows <- if (quick) c(1e5, 1e6) else c(1e5, 1e6, 1e7, 3e7)
grid_orders <- c("sorted", "shuffled")
grid_kinds <- c("10-point", "1%")

# Powers of ten up to as many windows as rows, where a window on every point
# lives. The largest matrix gets only a couple of counts: it is there to show
# the trend, and each of its calls takes seconds.
grid_windows <- function(rows) {
  if (rows >= 3e7) return(c(1e2, 1e3))
  n <- if (quick) c(1e1, 1e3) else 10^(1:7)
  unique(c(n[n < rows], rows))
}

# One grid point: the floor right before the batch, so that drift between
# points cancels in their ratio, then the alternatives on the same windows.
measure_point <- function(points, order, kind, n) {
  rows <- nrow(points)
  width <- window_width(kind, rows)
  w <- make_windows(n, width)
  floor_s <- median_seconds(function() stream_read(points))
  batch_s <- median_seconds(function() peakvalues_batch(points, w$starts, w$stops))
  each_s <- if (n * rows <= one_by_one_limit)
    median_seconds(function() one_by_one(points, w$starts, w$stops)) else NA
  join_s <- if (n * rows * width / 1e6 <= join_limit)
    median_seconds(function() join(points, w$starts, w$stops)) else NA
  data.frame(rows = rows, windows = n, positions = order, kind = kind,
             floor_s = floor_s, batch_s = batch_s, each_s = each_s,
             join_s = join_s, stringsAsFactors = FALSE)
}

run_grid <- function() {
  out <- list()
  for (rows in grid_rows) for (order in grid_orders) {
    t0 <- Sys.time()
    points <- make_points(rows, order)
    for (kind in grid_kinds) for (n in grid_windows(rows)) {
      out[[length(out) + 1]] <- measure_point(points, order, kind, n)
      gc()
    }
    rm(points)
    gc()
    message(sprintf("  grid: %.0e rows, %s, %.0f s", rows, order,
                    as.numeric(difftime(Sys.time(), t0, units = "secs"))))
  }
  do.call(rbind, out)
}

print_grid <- function(res) {
  cat("peakvalues_batch(): time in ms, and as a ratio to one streaming read of",
      "both columns (floor),\nto n peakvalues() calls (one_by_one) and, as",
      "times faster, to the single-threaded join\n",
      "DT[W, on = .(x > s, x < e), max(y), by = .EACHI]",
      "(\"-\": left out as too slow)\n")
  for (kind in grid_kinds) {
    r <- res[res$kind == kind, ]
    cat(sprintf("\n%s windows\n", kind))
    print(data.frame(
      rows = sprintf("%.0e", r$rows), windows = sprintf("%.0e", r$windows),
      positions = r$positions,
      batch_ms = sig(1e3 * r$batch_s, 3),
      batch_over_floor = sig(r$batch_s / r$floor_s, 2),
      batch_over_one_by_one = sig(r$batch_s / r$each_s, 2),
      join_over_batch = sig(r$join_s / r$batch_s, 2)), row.names = FALSE)
  }
}

# ---- a window on every point -----------------------------------------------------

# Peak picking: one window (x_i - h, x_i + h) centred on every point, as many
# windows as points, h such that a window holds about k points.
every_point_sizes <- if (quick) c(1e5, 1e6) else c(1e5, 1e6, 1e7)
every_point_counts <- c(10, 1000)
every_point_cases <- c("in order", "random order", "shuffled rows")

# Positions on [0, 1e6] hold r / 1e6 points a unit; a window holds its own
# point and about k - 1 others.
half_width <- function(k, r) (k - 1) / 2 * 1e6 / r

# The three cases over one set of sorted points, as lists of the inputs and
# of what a slider user would write for them. The random order and the
# shuffled rows share one permutation p: they ask the same windows in the
# same order, and differ only in the order of the rows. slider needs its
# index sorted, so it answers every point in position order and the answers
# are then put in the windows' order (the rows ordered first, for shuffled
# rows), as its user would have to.
every_point_inputs <- function(x, y, h, p) {
  sorted <- cbind(x, y)
  starts <- x - h
  stops <- x + h
  xs <- x[p]
  ys <- y[p]
  list(
    "in order" = list(points = sorted, starts = starts, stops = stops,
                      slider = function() slider::slide_index_max(y, x, before = h, after = h)),
    "random order" = list(points = sorted, starts = starts[p], stops = stops[p],
                          slider = function() slider::slide_index_max(y, x, before = h, after = h)[p]),
    "shuffled rows" = list(points = cbind(xs, ys), starts = starts[p], stops = stops[p],
                           slider = function() {
                             o <- order(xs)
                             v <- numeric(length(xs))
                             v[o] <- slider::slide_index_max(ys[o], xs[o], before = h, after = h)
                             v
                           }))
}

# The batch must give the deque's answers, bit for bit: over the same sorted
# rows exactly, and over shuffled rows too, since with continuous values no
# two rows tie for a window's largest value. A difference is a bug in one of
# them, and timing it would mean nothing.
check_every_point <- function(case, batch, deque, p) {
  want <- if (case == "in order") deque else deque[, p]
  if (!identical(batch, want)) {
    bad <- which(colSums(batch != want | is.na(batch) != is.na(want), na.rm = TRUE) > 0)
    stop(sprintf(paste("peakvalues_batch() and the deque disagree (%s, %d points,",
                       "%d windows differ, the first is %d): a bug in one of them"),
                 case, ncol(deque), length(bad), bad[1]), call. = FALSE)
  }
}

# The mean number of points inside the windows (x - h, x + h), x sorted.
mean_inside <- function(x, h) {
  mean(findInterval(x + h, x, left.open = TRUE) - findInterval(x - h, x))
}

measure_every_point <- function(x, y, k, p) {
  r <- length(x)
  h <- half_width(k, r)
  cases <- every_point_inputs(x, y, h, p)
  inorder <- cases[["in order"]]
  stopifnot(!is.unsorted(x), !is.unsorted(inorder$starts), !is.unsorted(inorder$stops))
  inside <- mean_inside(x, h)
  deque <- deque_sweep(inorder$points, inorder$starts, inorder$stops)
  # slider's windows are closed; say how often that changed a maximum here.
  slider_differs <- sum(inorder$slider() != deque[1, ])
  deque_s <- median_seconds(function() deque_sweep(inorder$points, inorder$starts, inorder$stops))
  out <- list()
  for (case in every_point_cases) {
    w <- cases[[case]]
    check_every_point(case, peakvalues_batch(w$points, w$starts, w$stops), deque, p)
    batch_s <- median_seconds(function() peakvalues_batch(w$points, w$starts, w$stops))
    slider_s <- median_seconds(w$slider)
    out[[case]] <- data.frame(points = r, k = k, inside = inside, case = case,
                              batch_s = batch_s, deque_s = deque_s, slider_s = slider_s,
                              slider_differs = slider_differs, stringsAsFactors = FALSE)
    gc()
  }
  res <- do.call(rbind, out)
  res$in_order_s <- res$batch_s[1]
  res
}

run_every_point <- function() {
  out <- list()
  for (r in every_point_sizes) {
    t0 <- Sys.time()
    x <- sort(runif(r, 0, 1e6))
    y <- rnorm(r)
    p <- sample.int(r)
    for (k in every_point_counts) out[[length(out) + 1]] <- measure_every_point(x, y, k, p)
    rm(x, y, p)
    gc()
    message(sprintf("  every point: %.0e points, %.0f s", r,
                    as.numeric(difftime(Sys.time(), t0, units = "secs"))))
  }
  do.call(rbind, out)
}

print_every_point <- function(res) {
  cat(paste0(
    "A window (x - h, x + h) centred on every point, positions uniform: sorted rows with the\n",
    "windows in position order (in order), the same windows in random order, and the rows\n",
    "shuffled with the windows in row order. Time in ms, and the batch as a ratio to a plain\n",
    "monotone deque over the sorted rows in order (this benchmark's C++, the same 2 x n result,\n",
    "checked identical to the batch's), to the in-order batch (over_in_order), and, as times\n",
    "faster, to slider::slide_index_max(y, x, before = h, after = h), which gives values only,\n",
    "over closed windows [x - h, x + h]; it needs sorted positions, so for random order and\n",
    "shuffled rows it answers every point in position order (ordering the rows first), and\n",
    "its answers are then put in the windows' order.\n"))
  print(data.frame(
    points = sprintf("%.0e", res$points), per_window = sig(res$inside, 3), case = res$case,
    batch_ms = sig(1e3 * res$batch_s, 3), deque_ms = sig(1e3 * res$deque_s, 3),
    slider_ms = sig(1e3 * res$slider_s, 3),
    batch_over_deque = sig(res$batch_s / res$deque_s, 2),
    slider_over_batch = sig(res$slider_s / res$batch_s, 2),
    over_in_order = sig(res$batch_s / res$in_order_s, 2)), row.names = FALSE)
  d <- unique(res[, c("points", "k", "slider_differs")])
  cat(sprintf("slider's closed windows changed %s of the in-order maxima.\n",
              if (all(d$slider_differs == 0)) "none" else
                paste(sprintf("%d (%.0e points, %d a window)", d$slider_differs,
                              d$points, d$k), collapse = ", ")))
}

# ---- one window -----------------------------------------------------------------

single_rows <- c(1e6, 1e7)
single_shares <- c(1e-4, 0.01, 0.5)

# Both reads right before each scan, so that drift cancels in the ratios.
measure_single <- function(points, share) {
  start <- 2e5
  pos_s <- median_seconds(function() stream_positions(points))
  both_s <- median_seconds(function() stream_read(points))
  scan_s <- median_seconds(function() peakvalues(points, start, start + share * 1e6))
  data.frame(rows = nrow(points), share = share, pos_s = pos_s, both_s = both_s,
             scan_s = scan_s)
}

run_single <- function() {
  out <- list()
  for (rows in single_rows) {
    points <- make_points(rows, "shuffled")
    for (share in single_shares) out[[length(out) + 1]] <- measure_single(points, share)
    rm(points)
    gc()
  }
  do.call(rbind, out)
}

print_single <- function(res) {
  cat("peakvalues() over shuffled positions, against a streaming read of the",
      "positions alone and of both columns\n")
  print(data.frame(
    rows = sprintf("%.0e", res$rows), window = sprintf("%g%% of rows", 100 * res$share),
    positions_read_ms = sig(1e3 * res$pos_s, 3), both_read_ms = sig(1e3 * res$both_s, 3),
    peakvalues_ms = sig(1e3 * res$scan_s, 3),
    over_positions_read = sig(res$scan_s / res$pos_s, 2),
    over_both_read = sig(res$scan_s / res$both_s, 2)), row.names = FALSE)
}

# ---- the choice of way ----------------------------------------------------------

# Builds of the package's sources with the way pinned at compile time
# (-DTOLVARIN_WAY: 2 one pass, 3 the rows in position order), loaded beside
# the installed package under names of their own, so that the choice and
# each way it chooses from are timed in turns in this one process on the
# same inputs. Each build exports the batch's entry under its usual name;
# R finds it in that build's library.
build_pinned <- function(way) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  src <- file.path(if (length(script)) dirname(script) else "bench", "..", "src")
  dir <- file.path(tempdir(), paste0("way", way))
  dir.create(dir, showWarnings = FALSE)
  file.copy(list.files(src, "\\.(cpp|h)$", full.names = TRUE), dir, overwrite = TRUE)
  writeLines(sprintf("PKG_CPPFLAGS = -I%s -DTOLVARIN_WAY=%d -DRCPP_DEMANGLER_ENABLED=0",
                     shQuote(system.file("include", package = "Rcpp")), way),
             file.path(dir, "Makevars"))
  so <- file.path(dir, paste0("tolvarin_way", way, .Platform$dynlib.ext))
  old <- setwd(dir)
  on.exit(setwd(old))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", basename(so), list.files(dir, "\\.cpp$")),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("the build with the way pinned to ", way, " failed")
  entry <- getNativeSymbolInfo("_tolvarin_peakvalues_batch_cpp", dyn.load(so))
  function(points, starts, stops) .Call(entry, points, starts, stops)
}

# Medians of the calls, taken in turns (each turn starting one further
# along, so that none always follows the same one); the answers of those
# named in `answers` must be identical.
in_turns <- function(calls, turns, answers) {
  first <- calls[[answers[1]]]()
  for (name in answers[-1]) {
    if (!identical(calls[[name]](), first)) stop("the answers of ", name, " differ")
  }
  t <- matrix(NA_real_, turns, length(calls), dimnames = list(NULL, names(calls)))
  for (k in seq_len(turns)) for (j0 in seq_along(calls)) {
    j <- (j0 + k - 2) %% length(calls) + 1
    gc()
    t[k, j] <- once(calls[[j]])
  }
  apply(t, 2, median)
}

# Two inputs on which the choice once took a way about twice the cost of
# another: hourly windows in position order over rows about a second apart
# (against the same windows shuffled), and values that rise with the row
# over shuffled rows with windows of 1% (against the same rows with values
# in no order, and against sorting the rows in R first).
run_ways <- function() {
  onepass <- build_pinned(2)
  in_order <- build_pinned(3)
  turns <- if (quick) 3 else 7
  out <- list()
  rows <- if (quick) 3e6 else 3e7
  x <- cumsum(runif(rows, 0.5, 1.5))
  points <- cbind(x, rnorm(rows))
  starts <- seq(0, max(x) - 3600, by = 3600)
  o <- sample(length(starts))
  for (windows in c("in order", "shuffled")) {
    s <- if (windows == "in order") starts else starts[o]
    m <- in_turns(list(
      chosen = function() peakvalues_batch(points, s, s + 3600),
      onepass = function() onepass(points, s, s + 3600),
      sorted_rows = function() in_order(points, s, s + 3600),
      floor = function() stream_read(points)
    ), turns, c("chosen", "onepass", "sorted_rows"))
    out[[length(out) + 1]] <- data.frame(case = "hourly windows", rows = rows,
      windows = length(s), variant = windows, t(m), r_sorted = NA)
  }
  rm(points, x)
  gc()
  rows <- if (quick) 1e6 else 1e7
  n <- if (quick) 2e4 else 2e5
  x <- runif(rows, 0, 1e6)
  s <- runif(n, 0, 1e6 - 1e4)
  for (values in c("rising", "no order")) {
    points <- cbind(x, if (values == "rising") seq_len(rows) / rows else rnorm(rows))
    m <- in_turns(list(
      chosen = function() peakvalues_batch(points, s, s + 1e4),
      onepass = function() onepass(points, s, s + 1e4),
      sorted_rows = function() in_order(points, s, s + 1e4),
      r_sorted = function() peakvalues_batch(points[order(points[, 1]), ], s, s + 1e4),
      floor = function() stream_read(points)
    ), turns, c("chosen", "onepass", "sorted_rows", "r_sorted"))
    out[[length(out) + 1]] <- data.frame(case = "1% windows", rows = rows, windows = n,
      variant = paste("values", values), t(m))
    rm(points)
    gc()
  }
  do.call(rbind, out)
}

print_ways <- function(res) {
  cat("The choice of way against each way pinned (one pass; the rows in position",
      "order), ms,
medians of calls in turns; r_sorted: the rows sorted in R",
      "(order() and a subset) and then the batch
")
  best <- pmin(res$onepass, res$sorted_rows)
  print(data.frame(
    case = res$case, rows = sprintf("%.0e", res$rows), windows = res$windows,
    variant = res$variant, floor_ms = sig(1e3 * res$floor, 3),
    chosen_ms = sig(1e3 * res$chosen, 3), onepass_ms = sig(1e3 * res$onepass, 3),
    sorted_rows_ms = sig(1e3 * res$sorted_rows, 3),
    r_sorted_ms = sig(1e3 * res$r_sorted, 3),
    chosen_over_best = sig(res$chosen / best, 2),
    chosen_over_floor = sig(res$chosen / res$floor, 2),
    chosen_over_r_sorted = sig(res$chosen / res$r_sorted, 2)), row.names = FALSE)
  h <- res[res$case == "hourly windows", ]
  cat(sprintf("hourly windows, in order over shuffled (chosen): %.2f\n",
              h$chosen[h$variant == "in order"] / h$chosen[h$variant == "shuffled"]))
}

# ---- in R's terms --------------------------------------------------------------

# window_peaks() is the batch with the R around it: the frame's columns taken
# out, the winning rows found from the batch's answer, the outcomes and the
# data frame built. Its whole call, beside the batch alone
# over the same matrix and windows (the two called in turns), for 1e6
# windows over 1e6 rows; a data frame of POSIXct times and closed bounds
# beside that.
run_r_terms <- function() {
  rows <- if (quick) 1e5 else 1e6
  cases <- expand.grid(order = c("sorted", "shuffled"),
                       input = c("matrix, ()", "data frame of times, [)"),
                       stringsAsFactors = FALSE)
  res <- lapply(seq_len(nrow(cases)), function(i) {
    points <- make_points(rows, cases$order[i])
    w <- make_windows(rows, window_width("10-point", rows))
    batch <- function() peakvalues_batch(points, w$starts, w$stops)
    if (cases$input[i] == "matrix, ()") {
      call <- function() window_peaks(points, w$starts, w$stops)
    } else {
      origin <- as.POSIXct("2024-01-01", tz = "UTC")
      frame <- data.frame(time = origin + points[, 1], value = points[, 2])
      starts <- origin + w$starts
      stops <- origin + w$stops
      call <- function() window_peaks(frame, starts, stops, bounds = "[)")
    }
    t <- alternating_seconds(batch, call)
    data.frame(rows = rows, windows = rows, positions = cases$order[i],
               input = cases$input[i], batch_ms = sig(1000 * t[1], 3),
               window_peaks_ms = sig(1000 * t[2], 3), ratio = sig(t[2] / t[1], 2))
  })
  do.call(rbind, res)
}

# Median seconds of f() and of g(), called in turns, so that both meet the
# same state of the machine and of R's heap.
alternating_seconds <- function(f, g, rounds = if (quick) 7 else 15) {
  f()
  g()
  t <- vapply(seq_len(rounds), function(i) c(once(f), once(g)), numeric(2))
  apply(t, 1, median)
}

print_r_terms <- function(res) {
  cat("window_peaks(), the whole call, over peakvalues_batch() alone (10-point windows)\n")
  print(res, row.names = FALSE)
}

# ---- peak memory of big inputs ---------------------------------------------
# Each case runs in a fresh R process, which reports its own peak resident
# memory (VmHWM) at the end. The inputs are built in place (dim<- on a fresh
# vector), so that nothing but the call itself adds to the peak.

peak_mb <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(tolvarin))", code,
               "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
               "cat(as.numeric(gsub('[^0-9]', '', hwm)) / 1024, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(tail(out, 1))
}

run_memory <- function() {
  mb <- function(bytes) bytes / 2^20
  single_inputs <- "x <- runif(1e8); dim(x) <- c(5e7, 2)"
  wide_inputs <- "x <- runif(2e6); dim(x) <- c(1e6, 2); s <- runif(1e6); e <- s + 1e-4"
  # Positions on [0, 1) here, so a width of 10 / 1e7 holds about ten rows.
  tall_inputs <- "x <- runif(2e7); dim(x) <- c(1e7, 2); s <- runif(1e3); e <- s + 1e-6"
  cases <- list(
    list("R with the package loaded", "invisible(NULL)", 0, 0),
    list("inputs of the single window only", single_inputs, mb(1e8 * 8), 0),
    list("1 window over 5e7 rows",
         c(single_inputs, "invisible(peakvalues(x, 0.2, 0.7))"), mb(1e8 * 8), 0),
    list("inputs of the 1e6-window batch only", wide_inputs, mb(4e6 * 8), 0),
    list("1e6 windows over 1e6 rows (shuffled, indexed)",
         c(wide_inputs, "invisible(peakvalues_batch(x, s, e))"),
         mb(4e6 * 8), mb(2e6 * 8)),
    list("inputs of the 1e3-window batch only", tall_inputs, mb((2e7 + 2e3) * 8), 0),
    list("1e3 windows over 1e7 rows (shuffled, 10-point)",
         c(tall_inputs, "invisible(peakvalues_batch(x, s, e))"),
         mb((2e7 + 2e3) * 8), mb(2e3 * 8))
  )
  do.call(rbind, lapply(cases, function(k) data.frame(
    case = k[[1]], inputs_mb = round(k[[3]]), result_mb = round(k[[4]]),
    peak_rss_mb = round(peak_mb(k[[2]])))))
}

# ---- the plots -----------------------------------------------------------------

# Powers of ten, or, for ratios over a range of a few decades that powers
# alone would leave almost bare, 1, 2 and 5 times them.
log_axis <- function(side, lim, fine = FALSE) {
  k <- seq(floor(log10(lim[1])), ceiling(log10(lim[2])))
  if (!fine) {
    axis(side, at = 10^k, labels = parse(text = paste0("10^", k)), las = 1)
  } else {
    at <- as.vector(outer(c(1, 2, 5), 10^k))
    axis(side, at = at, labels = format(at, drop0trailing = TRUE, trim = TRUE), las = 1)
  }
}

# A hue per row count, dark for sorted and light for shuffled positions.
series_colour <- function(rows, order) {
  hue <- c(250, 130, 20, 300)[match(rows, grid_rows)]
  hcl(hue, c = 90, l = ifelse(order == "sorted", 35, 65))
}
series_pch <- function(order) ifelse(order == "sorted", 16, 17)

plot_panel <- function(res, kind, ylim) {
  r <- res[res$kind == kind, ]
  xlim <- range(res$windows)
  plot(NA, xlim = xlim, ylim = ylim, log = "xy", axes = FALSE,
       xlab = "windows", ylab = "time / one streaming read of the matrix",
       main = sprintf("%s windows", kind))
  log_axis(1, xlim)
  log_axis(2, ylim)
  box()
  abline(h = 10^seq(-2, 6), col = "grey92")
  abline(h = 1, col = "grey50", lty = 3)
  for (rows in grid_rows) for (order in grid_orders) {
    s <- r[r$rows == rows & r$positions == order, ]
    if (!nrow(s)) next
    col <- series_colour(rows, order)
    lines(s$windows, s$batch_s / s$floor_s, col = col, lwd = 2.5,
          type = "o", pch = series_pch(order))
    j <- !is.na(s$join_s)
    lines(s$windows[j], s$join_s[j] / s$floor_s[j], col = col, lwd = 2,
          lty = 2, type = "o", pch = series_pch(order), cex = 0.8)
  }
}

# Two panels side by side and a column of legends, drawn into a png at path.
draw_figure <- function(path, legend_width, panels, legends) {
  dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
  png(path, width = 1400, height = 600, res = 120)
  on.exit(dev.off())
  layout(matrix(1:3, 1), widths = c(1, 1, legend_width))
  par(mar = c(4.5, 4.8, 3, 1))
  panels()
  par(mar = c(4.5, 0, 3, 0))
  plot.new()
  legends()
}

plot_grid <- function(res, path) {
  ylim <- range(c(res$batch_s, res$join_s) / res$floor_s, 1, na.rm = TRUE)
  draw_figure(path, 0.38, function() {
    for (kind in grid_kinds) plot_panel(res, kind, ylim)
  }, grid_legends)
}

grid_legends <- function() {
  series <- expand.grid(order = grid_orders, rows = grid_rows, stringsAsFactors = FALSE)
  legend("topleft", bty = "n", title = "rows, positions",
         legend = sprintf("%.0e, %s", series$rows, series$order),
         col = series_colour(series$rows, series$order),
         pch = series_pch(series$order), lwd = 2.5)
  legend("bottomleft", bty = "n", lwd = 2, lty = c(1, 2, 3),
         col = c("black", "black", "grey50"),
         legend = c("peakvalues_batch()", "data.table join", "one read of the matrix"))
}

# A hue per case; the batch solid, slider dashed, both over the deque.
case_colour <- function(case) {
  hcl(c(250, 130, 20)[match(case, every_point_cases)], c = 90, l = 45)
}
case_pch <- function(case) c(16, 17, 15)[match(case, every_point_cases)]

plot_every_point_panel <- function(res, k, ylim) {
  r <- res[res$k == k, ]
  xlim <- range(res$points) * c(0.8, 1.25)
  plot(NA, xlim = xlim, ylim = ylim, log = "xy", axes = FALSE,
       xlab = "points (= windows)", ylab = "time / plain deque over sorted rows in order",
       main = sprintf("about %g points a window", k))
  log_axis(1, range(res$points))
  log_axis(2, ylim, fine = TRUE)
  box()
  abline(h = as.vector(outer(c(1, 2, 5), 10^seq(-2, 3))), col = "grey92")
  abline(h = 1, col = "grey50", lty = 3)
  for (case in every_point_cases) {
    s <- r[r$case == case, ]
    lines(s$points, s$batch_s / s$deque_s, col = case_colour(case), lwd = 2.5,
          type = "o", pch = case_pch(case))
    lines(s$points, s$slider_s / s$deque_s, col = case_colour(case), lwd = 2,
          lty = 2, type = "o", pch = case_pch(case), cex = 0.8)
  }
}

plot_every_point <- function(res, path) {
  ylim <- range(c(res$batch_s, res$slider_s) / res$deque_s, 1)
  draw_figure(path, 0.45, function() {
    for (k in every_point_counts) plot_every_point_panel(res, k, ylim)
  }, every_point_legends)
}

every_point_legends <- function() {
  legend("topleft", bty = "n", title = "case",
         legend = every_point_cases, col = case_colour(every_point_cases),
         pch = case_pch(every_point_cases), lwd = 2.5)
  legend("bottomleft", bty = "n", lwd = 2, lty = c(1, 2, 3),
         col = c("black", "black", "grey50"),
         legend = c("peakvalues_batch()", "slider::slide_index_max()",
                    "plain deque (sorted, in order)"))
}

# ---- run -----------------------------------------------------------------------

cat("Machine:", system("lscpu | sed -n 's/^Model name: *//p'", intern = TRUE),
    "|", parallel::detectCores(), "cores |", R.version.string, "\n\n")

set.seed(1)
part("peers, compiled and checked", {
  compile_peers()
  check_deque()
})

part("grid", {
  grid <- run_grid()
  print_grid(grid)
  plot_grid(grid, png_path)
  cat("\nPlot:", png_path, "\n")
})

cat("\n")
part("window on every point", {
  every <- run_every_point()
  print_every_point(every)
  plot_every_point(every, every_point_png)
  cat("\nPlot:", every_point_png, "\n")
})

cat("\n")
part("one window", print_single(run_single()))

cat("\n")
part("choice of way", print_ways(run_ways()))

cat("\n")
part("in R's terms", print_r_terms(run_r_terms()))

if (!quick && file.exists("/proc/self/status")) {
  cat("\n")
  part("peak memory", {
    cat("Peak resident memory, MB (each in a fresh R process)\n")
    print(run_memory(), row.names = FALSE)
  })
}

cat("\nTime taken, s:", paste(sprintf("%s %.0f", names(part_seconds), part_seconds),
                             collapse = "; "), "\n")
cat(sprintf("Benchmark took %.1f min\n",
            as.numeric(difftime(Sys.time(), started, units = "mins"))))
