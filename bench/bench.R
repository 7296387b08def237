# Benchmarks of tolvarin, all in one R process on shared inputs:
#  - a grid of peakvalues_batch() calls, up to as many windows as rows, each
#    beside a streaming read of the same matrix (the floor: no exact answer
#    can avoid reading the data once), the same windows asked one
#    peakvalues() call at a time, and the data.table non-equi join an R user
#    would write instead; printed as tables and drawn to out/bench.png (or
#    the path in BENCH_PNG);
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
setDTthreads(1)
options(width = 120)
quick <- nzchar(Sys.getenv("QUICK"))
png_path <- Sys.getenv("BENCH_PNG", "out/bench.png")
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

compile_peers <- function() sourceCpp(code = '
#include <Rcpp.h>
using namespace Rcpp;

// Sixteen sums, unrolled so that they live in registers: the loop is then
// bound by memory, not by add latency or by stores of the sums.
static double sum16(const double* x, R_xlen_t n) {
  double s[16] = {};
  R_xlen_t i = 0;
  for (; i + 16 <= n; i += 16)
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) s[k] += x[i + k];
  double total = 0;
  for (; i < n; ++i) total += x[i];
  for (int k = 0; k < 16; ++k) total += s[k];
  return total;
}

// Every element, both columns: the least any exact answer of a batch has to
// read.
// [[Rcpp::export]]
double stream_read(NumericMatrix m) { return sum16(m.begin(), Rf_xlength(m)); }

// The positions alone: the least one window has to read before it knows
// which values to look at.
// [[Rcpp::export]]
double stream_positions(NumericMatrix m) { return sum16(m.begin(), m.nrow()); }
')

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
# run again, at least three times and until min_time has passed, and that
# first run is left out.
median_seconds <- function(f, min_time = if (quick) 0.2 else 0.5, alone = 5) {
  first <- once(f)
  if (first > alone) return(first)
  m <- bench::mark(f(), min_iterations = 3, min_time = min_time,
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

log_axis <- function(side, lim) {
  k <- seq(floor(log10(lim[1])), ceiling(log10(lim[2])))
  axis(side, at = 10^k, labels = parse(text = paste0("10^", k)), las = 1)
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

plot_grid <- function(res, path) {
  dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
  png(path, width = 1400, height = 600, res = 120)
  on.exit(dev.off())
  layout(matrix(1:3, 1), widths = c(1, 1, 0.38))
  par(mar = c(4.5, 4.8, 3, 1))
  ratios <- c(res$batch_s, res$join_s) / res$floor_s
  ylim <- range(ratios, 1, na.rm = TRUE)
  for (kind in grid_kinds) plot_panel(res, kind, ylim)
  par(mar = c(4.5, 0, 3, 0))
  plot.new()
  series <- expand.grid(order = grid_orders, rows = grid_rows, stringsAsFactors = FALSE)
  legend("topleft", bty = "n", title = "rows, positions",
         legend = sprintf("%.0e, %s", series$rows, series$order),
         col = series_colour(series$rows, series$order),
         pch = series_pch(series$order), lwd = 2.5)
  legend("bottomleft", bty = "n", lwd = 2, lty = c(1, 2, 3),
         col = c("black", "black", "grey50"),
         legend = c("peakvalues_batch()", "data.table join", "one read of the matrix"))
}

# ---- run -----------------------------------------------------------------------

cat("Machine:", system("lscpu | sed -n 's/^Model name: *//p'", intern = TRUE),
    "|", parallel::detectCores(), "cores |", R.version.string, "\n\n")

set.seed(1)
part("peers, compiled", compile_peers())

part("grid", {
  grid <- run_grid()
  print_grid(grid)
  plot_grid(grid, png_path)
  cat("\nPlot:", png_path, "\n")
})

cat("\n")
part("one window", print_single(run_single()))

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
