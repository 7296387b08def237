# Rows in chunks, against one matrix and one call:
#  - a signal of `rows` readings about a second apart, written to 10 files,
#    answered for its hourly windows by reading and answering the files one
#    at a time (peakvalues_chunked() with `read`), against reading them all
#    into one matrix and one call; each in a fresh R process that reports
#    its time and peak resident memory;
#  - the same rows in memory, answered by 1, 2 and 4 workers, forked
#    (parallel::mclapply) and in background sessions (future::multisession
#    with future.apply::future_lapply), against one call;
#  - combining 10 answers of 1e6 windows (1e5 in a quick run) against one
#    batch of those windows over all the rows, and against the plain R loop
#    over the answers that a user would write, called in turns;
#  - peaks over the chunks against one find_peaks() call;
#  - window_peaks_chunked() over 10 chunks of a data frame against one
#    window_peaks() call, in turns.
# Every answer is checked identical to the single call's, and the naive fold
# (the largest value across chunks) is counted wrong where it is.
# Run with `make bench` (after bench/bench.R); `make bench QUICK=1` runs 1e7
# rows instead of 1e8. PARTS, a comma-separated list of files, workers,
# peaks, combine and frames, runs only those parts.
suppressPackageStartupMessages({
  library(tolvarin)
  library(parallel)
  library(future)
  library(future.apply)
})
options(width = 120)
quick <- nzchar(Sys.getenv("QUICK"))
rows <- if (quick) 1e7 else 1e8
n_files <- 10
combine_windows <- if (quick) 1e5 else 1e6
started <- Sys.time()
parts <- strsplit(Sys.getenv("PARTS", "files,workers,peaks,combine,frames"), ",")[[1]]
dir <- file.path(tempdir(), "tolvarin-chunks")
dir.create(dir, showWarnings = FALSE)


# ---- timing (as in bench.R) ----------------------------------------------------

once <- function(f) {
  t <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - t)
}

# Median seconds of repeated runs after a warming one; a call slower than
# 2 s is timed by that run alone.
median_seconds <- function(f) {
  first <- once(f)
  if (first > 2) return(first)
  m <- bench::mark(f(), min_iterations = if (first < 0.1) 10 else 3,
                   min_time = if (quick) 0.2 else 0.5, check = FALSE,
                   memory = FALSE, filter_gc = FALSE)
  as.numeric(median(m$time[[1]]))
}

sig <- function(x, digits = 3) formatC(x, digits = digits, format = "fg")

check <- function(what, got, expected) {
  if (!identical(got, expected, num.eq = FALSE)) {
    stop(what, ": not identical to the single call", call. = FALSE)
  }
}

# ---- the signal ------------------------------------------------------------------

# A reading about every second (steps uniform on [0.5, 1.5) s), of a daily
# cycle below zero most of the time plus noise, so that many hours have a
# negative peak; file k holds rows (k - 1) * rows / 10 + 1 to k * rows / 10.
write_files <- function() {
  set.seed(17)
  per_file <- rows / n_files
  t0 <- 0
  files <- file.path(dir, sprintf("chunk-%02d.rds", seq_len(n_files)))
  for (k in seq_len(n_files)) {
    t <- t0 + cumsum(runif(per_file, 0.5, 1.5))
    t0 <- t[per_file]
    y <- 4 * sin(2 * pi * t / 86400) - 3 + rnorm(per_file)
    saveRDS(cbind(t, y, deparse.level = 0), files[k], compress = FALSE)
  }
  list(files = files, span = t0)
}

hourly <- function(span) {
  starts <- seq(0, span, by = 3600)
  list(starts = starts, stops = starts + 3600)
}

# ---- files: one at a time against one matrix -------------------------------------

# Runs `code` in a fresh R process, which saves its answers to `out` and
# prints its seconds and peak resident memory (VmHWM) in MB.
in_child <- function(code, out) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(tolvarin))",
    code,
    sprintf("saveRDS(answers, '%s')", out),
    "hwm <- grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)",
    "cat(seconds, as.numeric(gsub('[^0-9]', '', hwm)) / 1024, '\\n')"
  ), script)
  got <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(strsplit(trimws(tail(got, 1)), " +")[[1]])
}

run_files <- function(files, windows) {
  setup <- c(sprintf("files <- c(%s)", paste(sprintf("'%s'", files), collapse = ", ")),
             sprintf("w <- readRDS('%s')", file.path(dir, "windows.rds")))
  saveRDS(windows, file.path(dir, "windows.rds"))
  one_out <- file.path(dir, "one.rds")
  chunked_out <- file.path(dir, "chunked.rds")
  one <- in_child(c(setup,
    "t <- proc.time()[[3]]",
    "points <- do.call(rbind, lapply(files, readRDS))",
    "answers <- peakvalues_batch(points, w$starts, w$stops)",
    "seconds <- proc.time()[[3]] - t"), one_out)
  filled_out <- file.path(dir, "filled.rds")
  filled <- in_child(c(setup,
    "t <- proc.time()[[3]]",
    "per_file <- nrow(readRDS(files[1]))",
    "points <- matrix(0, per_file * length(files), 2)",
    "for (k in seq_along(files)) points[(k - 1) * per_file + seq_len(per_file), ] <- readRDS(files[k])",
    "answers <- peakvalues_batch(points, w$starts, w$stops)",
    "seconds <- proc.time()[[3]] - t"), filled_out)
  chunked <- in_child(c(setup,
    "t <- proc.time()[[3]]",
    "answers <- peakvalues_chunked(files, w$starts, w$stops, read = readRDS)",
    "seconds <- proc.time()[[3]] - t"), chunked_out)
  # Workers that each read their own files; the peak memory is the parent's.
  forked_out <- file.path(dir, "forked.rds")
  forked <- in_child(c(setup,
    "t <- proc.time()[[3]]",
    "forks <- function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 4)",
    "answers <- peakvalues_chunked(files, w$starts, w$stops, read = readRDS, engine = forks)",
    "seconds <- proc.time()[[3]] - t"), forked_out)
  future_out <- file.path(dir, "future.rds")
  futures <- in_child(c(setup,
    "suppressPackageStartupMessages(library(future.apply))",
    "plan(multisession, workers = 4)",
    "# Workers that have loaded the package, as those of a plan in use have.",
    "invisible(future_lapply(1:4, function(i) loadNamespace('tolvarin')))",
    "t <- proc.time()[[3]]",
    "answers <- peakvalues_chunked(files, w$starts, w$stops, read = readRDS, engine = future_lapply)",
    "seconds <- proc.time()[[3]] - t",
    "plan(sequential)"), future_out)
  expected <- readRDS(one_out)
  check("files read by 4 forked workers", readRDS(forked_out), expected)
  check("files read by 4 future workers", readRDS(future_out), expected)
  check("one matrix filled in place", readRDS(filled_out), expected)
  check("chunks read one at a time", readRDS(chunked_out), expected)
  data.frame(
    way = c("all files rbind()-ed into one matrix, one call",
            "all files into one matrix made first, one call",
            "one file at a time, combined",
            "each file read by one of 4 forked workers",
            "each file read by one of 4 future workers (multisession)"),
    seconds = c(one[1], filled[1], chunked[1], forked[1], futures[1]),
    over_rbind = c(one[1], filled[1], chunked[1], forked[1], futures[1]) / one[1],
    peak_rss_mb = round(c(one[2], filled[2], chunked[2], forked[2], futures[2])))
}

# ---- rows in memory: workers ------------------------------------------------------

read_all <- function(files) {
  per_file <- rows / n_files
  points <- matrix(0, rows, 2)
  for (k in seq_along(files)) {
    points[(k - 1) * per_file + seq_len(per_file), ] <- readRDS(files[k])
  }
  points
}

run_workers <- function(points, windows, expected) {
  single <- median_seconds(function() peakvalues_batch(points, windows$starts, windows$stops))
  res <- data.frame(engine = "one call", workers = 1, seconds = single, over_one_call = 1)
  # The rows held as n chunks, made before the timing. Forked workers
  # share them with the parent; background sessions are sent theirs, which
  # costs the time of writing the rows to them.
  for (n in c(1, 2, 4)) {
    chunks <- row_chunks(points, n)
    forks <- function(X, FUN, ...) mclapply(X, FUN, ..., mc.cores = n)
    run <- function() peakvalues_chunked(chunks, windows$starts, windows$stops,
                                         engine = forks)
    check(sprintf("%d forked workers", n), run(), expected)
    s <- median_seconds(run)
    res <- rbind(res, data.frame(engine = "parallel::mclapply", workers = n, seconds = s,
                                 over_one_call = s / single))
    rm(chunks)
    gc()
  }
  for (n in c(1, 2, 4)) {
    plan(multisession, workers = n)
    invisible(future_lapply(seq_len(n), function(i) i))
    chunks <- row_chunks(points, n)
    run <- function() peakvalues_chunked(chunks, windows$starts, windows$stops,
                                         engine = future_lapply)
    check(sprintf("%d future workers", n), run(), expected)
    s <- median_seconds(run)
    # With one worker, multisession runs the futures in this session.
    engine <- if (n == 1) "future, in this session" else "future multisession"
    res <- rbind(res, data.frame(engine = engine, workers = n, seconds = s,
                                 over_one_call = s / single))
    rm(chunks)
    plan(sequential)
    gc()
  }
  res
}

# ---- combining answers ---------------------------------------------------------------

# The plain loop over the answers, with the exact fold written out.
plain_loop <- function(answers) {
  best <- answers[[1]]
  for (k in seq_along(answers)[-1]) {
    a <- answers[[k]]
    peak <- !is.na(a[2, ])
    open <- is.na(best[2, ])
    wins <- peak & (open | a[1, ] > best[1, ])
    missing <- open & !peak & is.na(a[1, ]) & !is.na(best[1, ])
    best[, wins | missing] <- a[, wins | missing]
  }
  best
}

run_combine <- function() {
  set.seed(18)
  n <- combine_windows * 10
  x <- sort(runif(n, 0, 1e6))
  y <- 4 * sin(x / 1e3) - 3 + rnorm(n)
  starts <- sort(runif(combine_windows, 0, 1e6))
  stops <- starts + 50 * 1e6 / n
  res <- NULL
  for (layout in c("sorted rows, chunks of positions", "shuffled rows")) {
    points <- cbind(x, y)
    if (layout == "shuffled rows") points <- points[sample.int(n), ]
    answers <- lapply(row_chunks(points, 10), peakvalues_batch, starts, stops)
    expected <- peakvalues_batch(points, starts, stops)
    check("combine", peakvalues_combine(answers), expected)
    check("plain loop", plain_loop(answers), expected)
    naive <- do.call(pmax, lapply(answers, function(a) a[1, ]))
    wrong <- sum(!(naive == expected[1, ] | is.na(naive) & is.na(expected[1, ])),
                 na.rm = TRUE)
    # The batch and the combine called in turns, so that both see the same
    # load of a shared machine; the ratio is the median of the turns'.
    turns <- t(vapply(seq_len(if (quick) 7 else 11), function(i) {
      c(batch = once(function() peakvalues_batch(points, starts, stops)),
        combine = once(function() peakvalues_combine(answers)),
        loop = once(function() plain_loop(answers)))
    }, double(3)))
    res <- rbind(res, data.frame(
      layout = layout, windows = combine_windows, rows = n,
      batch_ms = median(turns[, "batch"]) * 1e3,
      combine_over_batch = median(turns[, "combine"] / turns[, "batch"]),
      plain_loop_over_batch = median(turns[, "loop"] / turns[, "batch"]),
      naive_wrong = wrong))
  }
  res
}

# ---- window_peaks() over chunks -------------------------------------------------

# Readings of POSIXct times in a data frame, hourly windows with the reading
# on the hour in its hour, over 10 chunks against window_peaks() over the
# stacked rows, called in turns.
run_frames <- function() {
  set.seed(19)
  n <- combine_windows * 10
  t0 <- as.POSIXct("2024-01-01", tz = "UTC")
  readings <- data.frame(time = t0 + sort(runif(n, 0, 3600 * combine_windows)),
                         temperature = rnorm(n))
  hours <- t0 + 3600 * seq(0, combine_windows - 1)
  chunks <- row_chunks(readings, 10)
  expected <- window_peaks(readings, hours, hours + 3600, bounds = "[)")
  check("window_peaks_chunked()",
        window_peaks_chunked(chunks, hours, hours + 3600, bounds = "[)"), expected)
  turns <- t(vapply(seq_len(if (quick) 5 else 7), function(i) {
    c(one = once(function() window_peaks(readings, hours, hours + 3600, bounds = "[)")),
      chunked = once(function() window_peaks_chunked(chunks, hours, hours + 3600, bounds = "[)")))
  }, double(2)))
  data.frame(rows = n, windows = combine_windows, chunks = 10,
             window_peaks_ms = median(turns[, "one"]) * 1e3,
             chunked_over_one_call = median(turns[, "chunked"] / turns[, "one"]))
}

# ---- peaks over chunks ---------------------------------------------------------------

run_peaks <- function(points) {
  n <- min(nrow(points), 1e7)
  points <- points[seq_len(n), ]
  chunks <- row_chunks(points, 10)
  halfwidth <- 1800
  one <- median_seconds(function() find_peaks(points, halfwidth, measure = FALSE))
  expected <- find_peaks(points, halfwidth, measure = FALSE)[c("row", "position", "value")]
  seq_run <- function() find_peaks_chunked(chunks, halfwidth)
  forks <- function(X, FUN, ...) mclapply(X, FUN, ..., mc.cores = 4)
  fork_run <- function() find_peaks_chunked(chunks, halfwidth, engine = forks)
  check("peaks over chunks", seq_run(), expected)
  check("peaks over chunks, 4 forked workers", fork_run(), expected)
  s <- median_seconds(seq_run)
  f <- median_seconds(fork_run)
  data.frame(way = c("find_peaks(), one call", "find_peaks_chunked(), 10 chunks",
                     "the same on 4 forked workers"),
             rows = n, peaks = nrow(expected), seconds = c(one, s, f),
             over_one_call = c(1, s / one, f / one))
}

# ---- the run -----------------------------------------------------------------------

cat(sprintf("Rows in chunks: %.0e rows in %d files, %s\n", rows, n_files,
            if (quick) "quick run" else "full run"))
if (any(c("files", "workers", "peaks") %in% parts)) {
  written <- write_files()
  windows <- hourly(written$span)
  cat(sprintf("%d hourly windows\n\n", length(windows$starts)))
}

if ("files" %in% parts) {
  cat("Files, read one at a time or all into one matrix (each in a fresh process;",
      "with workers, the peak memory is the parent's):\n")
  print(run_files(written$files, windows), row.names = FALSE, digits = 3)
}

if (any(c("workers", "peaks") %in% parts)) {
  points <- read_all(written$files)
  expected <- peakvalues_batch(points, windows$starts, windows$stops)
  answers <- lapply(written$files, function(f) peakvalues_batch(readRDS(f), windows$starts, windows$stops))
  naive <- do.call(pmax, lapply(answers, function(a) a[1, ]))
  cat(sprintf("\nThe naive fold (largest value across the files) is wrong in %d of %d hours.\n",
              sum(naive != expected[1, ] | is.na(naive) != is.na(expected[1, ]), na.rm = TRUE),
              ncol(expected)))
  rm(answers, naive)
}

if ("workers" %in% parts) {
  cat("\nThe same rows in memory, on workers:\n")
  print(run_workers(points, windows, expected), row.names = FALSE, digits = 3)
}

if ("peaks" %in% parts) {
  cat("\nPeaks over chunks (halfwidth half an hour):\n")
  print(run_peaks(points), row.names = FALSE, digits = 3)
}
if (exists("points", inherits = FALSE)) rm(points)
invisible(gc())

if ("combine" %in% parts) {
  cat(sprintf("\nCombining 10 answers of %.0e windows (about 50 rows each):\n", combine_windows))
  print(run_combine(), row.names = FALSE, digits = 3)
}

if ("frames" %in% parts) {
  cat(sprintf("\nwindow_peaks_chunked() of %.0e hourly windows over 10 chunks of a data frame, \"[)\":\n",
              combine_windows))
  print(run_frames(), row.names = FALSE, digits = 3)
}

unlink(dir, recursive = TRUE)
cat(sprintf("\n[chunks: %.0f s]\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
