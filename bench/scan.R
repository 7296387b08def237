# peakvalues() against streaming reads of the same matrix: a read of the
# positions only (the least a scan of one window can read) and a read of
# both columns (all a scan can read). Positions are shuffled, uniform on
# [0, 1e6], values normal; a window holds a given share of the rows. Each
# scan is timed right after the two reads, in turns, so that drift in the
# machine's speed falls on all three alike; the figures are medians over the
# turns, and the ratios are those of the medians.
#
#   R_LIBS=.lib Rscript bench/scan.R
#
# Two builds side by side (the package cannot be loaded twice into one
# process): with SCAN_COMPARE, the script runs itself in turns against each
# library named there, SCAN_RUNS times (5 by default), and prints the
# medians of each build's ratios over its runs.
#
#   SCAN_COMPARE=before=/tmp/lib-old,after=.lib Rscript bench/scan.R
args <- commandArgs(trailingOnly = TRUE)
compare <- Sys.getenv("SCAN_COMPARE")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

if (nzchar(compare)) {
  builds <- strsplit(strsplit(compare, ",")[[1]], "=")
  runs <- as.integer(Sys.getenv("SCAN_RUNS", "5"))
  rscript <- file.path(R.home("bin"), "Rscript")
  all <- NULL
  for (run in seq_len(runs)) {
    for (build in builds) {
      csv <- tempfile(fileext = ".csv")
      status <- system2(rscript, c(shQuote(script), shQuote(csv)), stdout = FALSE,
                        env = c(paste0("R_LIBS=", build[2]), "SCAN_COMPARE="))
      if (status != 0) stop("run against ", build[2], " failed")
      all <- rbind(all, cbind(build = build[1], run = run, read.csv(csv)))
      unlink(csv)
    }
  }
  keys <- c("build", "rows", "share")
  medians <- aggregate(all[, c("positions_ms", "both_ms", "scan_ms",
                               "scan_over_positions", "scan_over_both")],
                       all[, keys], median)
  ranges <- aggregate(list(scan_over_positions_range = all$scan_over_positions),
                      all[, keys], function(r) sprintf("%.2f-%.2f", min(r), max(r)))
  out <- merge(medians, ranges, by = keys)
  out <- out[order(out$rows, out$share, match(out$build, sapply(builds, `[`, 1))), ]
  cat(sprintf("medians over %d runs of each build, in turns\n", runs))
  print(format(out, digits = 3), row.names = FALSE)
  quit(save = "no")
}

suppressPackageStartupMessages({
  library(tolvarin)
  library(Rcpp)
})

sourceCpp(file.path(if (length(script)) dirname(script) else "bench", "reads.cpp"))

seconds <- function(f) {
  t <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - t)
}

# Medians over turns of (positions read, both-columns read, scan); each scan
# takes the next of a few windows of the share, so that no one window's
# layout decides.
time_share <- function(points, share, turns) {
  width <- share * 1e6
  starts <- seq(0, 1e6 - width, length.out = 7)
  t <- matrix(NA_real_, turns, 3)
  for (k in seq_len(turns)) {
    s <- starts[(k - 1) %% length(starts) + 1]
    t[k, 1] <- seconds(function() stream_positions(points))
    t[k, 2] <- seconds(function() stream_read(points))
    t[k, 3] <- seconds(function() peakvalues(points, s, s + width))
  }
  apply(t, 2, median)
}

set.seed(1)
shares <- c(1e-4, 1e-2, 0.5)
result <- NULL
for (rows in c(1e6, 1e7)) {
  points <- cbind(runif(rows, 0, 1e6), rnorm(rows))
  turns <- if (rows >= 1e7) 41 else 201
  for (share in shares) time_share(points, share, 5)  # warm up
  for (share in shares) {
    m <- time_share(points, share, turns)
    result <- rbind(result, data.frame(
      rows = rows, share = share,
      positions_ms = m[1] * 1e3, both_ms = m[2] * 1e3, scan_ms = m[3] * 1e3,
      scan_over_positions = m[3] / m[1], scan_over_both = m[3] / m[2]
    ))
  }
}
if (length(args) >= 1) {
  write.csv(result, args[1], row.names = FALSE)
} else {
  print(format(result, digits = 3), row.names = FALSE)
}
