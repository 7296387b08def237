# Benchmarks of tolvarin, in one R process on shared inputs:
#  - peakvalues_batch() against the data.table non-equi join an R user would
#    write instead, single-threaded;
#  - peakvalues() against a plain streaming read of the positions column;
#  - the peak resident memory of a single window over 5e7 rows and of a
#    batch of 1e6 windows over 1e6 rows, beside the size of their inputs.
# Run with `make bench`; `make bench QUICK=1` runs a smaller grid.
suppressPackageStartupMessages({
  library(tolvarin)
  library(data.table)
  library(Rcpp)
})
setDTthreads(1)
quick <- nzchar(Sys.getenv("QUICK"))

cppFunction('double stream_read(NumericMatrix m) {
  // eight sums, so that the loop is bound by memory, not by add latency
  const double* x = m.begin();
  const R_xlen_t n = m.nrow();
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  R_xlen_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += x[i + k];
  for (; i < n; ++i) s[0] += x[i];
  return s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
}')

# Median seconds of repeated evaluations of expr.
seconds <- function(expr, min_time = 0.3) {
  code <- substitute(expr)
  env <- parent.frame()
  f <- function() eval(code, env)
  m <- bench::mark(f(), min_iterations = 3, min_time = min_time,
                   check = FALSE, memory = FALSE, filter_gc = FALSE)
  as.numeric(median(m$time[[1]]))
}

make_points <- function(rows, order) {
  x <- runif(rows, 0, 1e6)
  if (order == "sorted") x <- sort(x)
  cbind(x, rnorm(rows))
}

# Windows holding about `points` rows each, or a share of the range.
make_windows <- function(n, width) {
  starts <- runif(n, 0, 1e6 - width)
  list(starts = starts, stops = starts + width)
}

fmt <- function(t) if (is.na(t)) "-" else sprintf("%.4f", t)

cat("Machine:", system("lscpu | sed -n 's/^Model name: *//p'", intern = TRUE),
    "|", parallel::detectCores(), "cores |", R.version.string, "\n\n")

# ---- batch against the join --------------------------------------------
cat("peakvalues_batch() against DT[W, on = .(x > s, x < e), max(y), by = .EACHI]\n")
grid <- expand.grid(window = c("10 points", "1% of range"),
                    n = if (quick) c(1e2, 1e4) else c(1e2, 1e4, 1e5),
                    order = c("sorted", "shuffled"),
                    rows = if (quick) 1e5 else c(1e5, 1e6),
                    stringsAsFactors = FALSE)
# The join materialises every (window, point) match: past this many it is
# not finished in reasonable time here, and is left out.
join_limit <- 2e7
batch <- NULL
set.seed(1)
for (g in seq_len(nrow(grid))) {
  rows <- grid$rows[g]
  n <- grid$n[g]
  width <- if (grid$window[g] == "10 points") 10 / rows * 1e6 else 1e4
  points <- make_points(rows, grid$order[g])
  w <- make_windows(n, width)
  t_tol <- seconds(peakvalues_batch(points, w$starts, w$stops))
  t_join <- NA
  if (n * rows * width / 1e6 <= join_limit) {
    DT <- data.table(x = points[, 1], y = points[, 2])
    W <- data.table(s = w$starts, e = w$stops)
    t_join <- seconds(DT[W, on = .(x > s, x < e), max(y), by = .EACHI])
  }
  batch <- rbind(batch, data.frame(
    rows = format(rows, scientific = TRUE), windows = format(n, scientific = TRUE),
    window = grid$window[g], positions = grid$order[g],
    tolvarin_s = fmt(t_tol), join_s = fmt(t_join),
    join_over_tolvarin = if (is.na(t_join)) "-" else sprintf("%.1f", t_join / t_tol)))
}
print(batch, row.names = FALSE)

# ---- scaling ---------------------------------------------------------------
cat("\nScaling of the batch (shuffled positions, 10-point windows)\n")
scaling <- NULL
for (k in if (quick) 0:1 else 0:3) {
  rows <- 2^k * 2.5e5
  n <- 2^k * 2.5e4
  points <- make_points(rows, "shuffled")
  w <- make_windows(n, 10 / rows * 1e6)
  scaling <- rbind(scaling, data.frame(
    rows = rows, windows = n,
    tolvarin_s = fmt(seconds(peakvalues_batch(points, w$starts, w$stops)))))
}
print(scaling, row.names = FALSE)

# ---- few windows: the direct scan -----------------------------------------
cat("\nFew windows: peakvalues_batch() against one peakvalues() call (a scan) per window\n")
few <- NULL
for (order in c("sorted", "shuffled")) for (n in c(1, 2, 5, 10, 30, 60, 100)) {
  points <- make_points(1e6, order)
  w <- make_windows(n, 1e4)
  t_batch <- seconds(peakvalues_batch(points, w$starts, w$stops))
  t_each <- seconds(lapply(seq_len(n), function(i) peakvalues(points, w$starts[i], w$stops[i])))
  few <- rbind(few, data.frame(rows = 1e6, windows = n, positions = order,
                               batch_s = fmt(t_batch), scans_s = fmt(t_each),
                               batch_over_scans = sprintf("%.2f", t_batch / t_each)))
}
print(few, row.names = FALSE)

# ---- single window against a streaming read --------------------------------
cat("\npeakvalues() against a streaming read of the positions column (shuffled)\n")
single <- NULL
for (rows in if (quick) 1e6 else c(1e6, 1e7)) {
  points <- make_points(rows, "shuffled")
  t_read <- seconds(stream_read(points))
  for (share in c(0.01, 0.5)) {
    start <- 2e5
    t_scan <- seconds(peakvalues(points, start, start + share * 1e6))
    single <- rbind(single, data.frame(
      rows = format(rows, scientific = TRUE), window = sprintf("%g%%", 100 * share),
      stream_read_s = fmt(t_read), peakvalues_s = fmt(t_scan),
      ratio = sprintf("%.2f", t_scan / t_read)))
  }
}
print(single, row.names = FALSE)

# ---- peak memory of big inputs ---------------------------------------------
# Each case runs in a fresh R process, which reports its own peak resident
# memory (VmHWM) at the end. The inputs are built in place (dim<- on a fresh
# vector), so that nothing but the call itself adds to the peak.
if (!quick && file.exists("/proc/self/status")) {
  cat("\nPeak resident memory, MB (each in a fresh R process)\n")
  peak_mb <- function(code) {
    script <- tempfile(fileext = ".R")
    writeLines(c("suppressPackageStartupMessages(library(tolvarin))", code,
                 "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
                 "cat(as.numeric(gsub('[^0-9]', '', hwm)) / 1024, '\\n')"), script)
    out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
    as.numeric(tail(out, 1))
  }
  mb <- function(bytes) bytes / 2^20
  cases <- list(
    list("R with the package loaded", "invisible(NULL)", 0, 0),
    list("inputs of the single window only",
         c("x <- runif(1e8); dim(x) <- c(5e7, 2)"), mb(1e8 * 8), 0),
    list("1 window over 5e7 rows",
         c("x <- runif(1e8); dim(x) <- c(5e7, 2)", "invisible(peakvalues(x, 0.2, 0.7))"),
         mb(1e8 * 8), 0),
    list("inputs of the batch only",
         c("x <- runif(2e6); dim(x) <- c(1e6, 2); s <- runif(1e6); e <- s + 1e-4"),
         mb(4e6 * 8), 0),
    list("1e6 windows over 1e6 rows (shuffled, indexed)",
         c("x <- runif(2e6); dim(x) <- c(1e6, 2); s <- runif(1e6); e <- s + 1e-4",
           "invisible(peakvalues_batch(x, s, e))"),
         mb(4e6 * 8), mb(2e6 * 8))
  )
  memory <- do.call(rbind, lapply(cases, function(k) data.frame(
    case = k[[1]], inputs_mb = round(k[[3]]), result_mb = round(k[[4]]),
    peak_rss_mb = round(peak_mb(k[[2]])))))
  print(memory, row.names = FALSE)
}
