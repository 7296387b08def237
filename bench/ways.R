# The batch never stuck: how long the largest batches take, which run to
# their end, and how long a batch takes when its ways cannot have their
# memory. How soon an interrupt reaches the R functions is bench/interrupt.R.
# Run with `make bench` (QUICK=1: smaller).
suppressPackageStartupMessages(library(tolvarin))
quick <- nzchar(Sys.getenv("QUICK"))
set.seed(29)
started <- Sys.time()
sig <- function(x, digits) formatC(x, digits = digits, format = "fg")

# A child R process of its own for each measure, so that each starts with
# its memory free.
child <- function(lines, limit_kb = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(tolvarin))", lines), script)
  command <- paste(if (!is.null(limit_kb)) sprintf("ulimit -v %.0f;", limit_kb),
                   paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))),
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  system2("bash", c("-c", shQuote(command)), stdout = TRUE)
}

# ---- the largest batches ----------------------------------------------------------

# One batch runs to its end (no interrupt is taken during it), so how long
# the largest take is how long an interrupt may wait: 1e7 windows over 1e8
# shuffled rows (quick: 1e6 over 1e7), of 10 rows, 1e4 rows and 1% of the
# rows each, in no order; each in a child of its own, the best of two.
cat("\n== the largest batches: 1e7 windows over 1e8 shuffled rows\n")
rows <- if (quick) 1e7 else 1e8
largest <- do.call(rbind, lapply(c(10, 1e4, rows / 100), function(held) {
  out <- child(c(
    "set.seed(3)",
    sprintf("rows <- %.0f; points <- cbind(runif(rows), runif(rows))", rows),
    sprintf("s <- runif(rows / 10); e <- s + %.17g", held / rows),
    "t <- replicate(2, { gc(); system.time(peakvalues_batch(points, s, e))[['elapsed']] })",
    "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
    "cat(min(t), as.numeric(gsub('[^0-9]', '', hwm)) / 2^20)"
  ))
  v <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  data.frame(rows = sprintf("%.0e", rows), windows = sprintf("%.0e", rows / 10),
             rows_a_window = sprintf("%.0e", held), batch_s = sig(v[1], 3),
             peak_gb = sig(v[2], 2))
}))
print(largest, row.names = FALSE)

# ---- short of memory ------------------------------------------------------------

# 1e6 windows over 1e7 rows in a child under a 470 MB address-space limit,
# against the same call in a child without it; the answers must be
# identical.
cat("\n== 1e6 windows over 1e7 rows under a 470 MB address-space limit\n")
short <- do.call(rbind, lapply(c("in order", "no order", "values rising"), function(kind) {
  answer <- tempfile(fileext = ".rds")
  lines <- function(save) c(
    "set.seed(5)",
    "x <- runif(1e7); y <- runif(1e7)",
    if (kind == "values rising") "y <- seq_len(1e7) / 1e7",
    "points <- cbind(x, y); rm(x, y); invisible(gc())",
    "s <- runif(1e6)",
    if (kind == "in order") "s <- sort(s)",
    "e <- s + 1e-4",
    "t <- system.time(a <- peakvalues_batch(points, s, e))[['elapsed']]",
    if (save) sprintf("saveRDS(a, '%s')", answer) else sprintf("cat(identical(a, readRDS('%s')), '')", answer),
    "cat(t)"
  )
  free <- as.numeric(tail(child(lines(TRUE)), 1))
  v <- strsplit(tail(child(lines(FALSE), limit_kb = 481280), 1), " ")[[1]]
  unlink(answer)
  data.frame(windows = kind, free_s = sig(free, 3), limited_s = sig(as.numeric(v[2]), 3),
             ratio = sig(as.numeric(v[2]) / free, 3), identical = v[1])
}))
print(short, row.names = FALSE)

cat(sprintf("\nbench/ways.R took %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
