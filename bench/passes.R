# The full-length passes of the R around the batch: for each call, over a
# data frame of POSIXct readings (and a double matrix for the calls without
# `by`), how many vectors of at least 4 bytes a row it allocates (counted by
# utils::Rprofmem() with that threshold), how many times is.unsorted(),
# findInterval() and order() are called over a vector of the rows' length
# (counted by trace()), and its time (the median of a few calls).
#
#   R_LIBS=.lib Rscript bench/passes.R            # 1e6 rows
#   PASSES_ROWS=1e5 R_LIBS=.lib Rscript bench/passes.R
#
# Then the whole window_peaks() call over its batch (see below).
#
# The calls with `by` read 1e3 sensors of equal size in three layouts: rows
# in time order (the sensors interleaved), sensor by sensor (each sensor a
# run of rows in time order) and shuffled; window_peaks(by =) with hourly
# windows, kept and dropped, and with a window over the preceding hour at
# each reading, in its own sensor. Without `by`, the readings are
# one series, about a second apart, in time order. Run it against two
# builds (R_LIBS) to compare them.
suppressPackageStartupMessages(library(tolvarin))
options(width = 200)
rows <- as.numeric(Sys.getenv("PASSES_ROWS", "1e6"))
rounds <- as.integer(Sys.getenv("PASSES_ROUNDS", "5"))
if (!capabilities("profmem")) stop("this R is built without memory profiling")

set.seed(20240601)
origin <- as.POSIXct("2024-01-01", tz = "UTC")
single <- data.frame(time = origin + sort(runif(rows, 0, rows)), value = rnorm(rows))
single_matrix <- cbind(as.double(single$time), single$value)
sensors <- 1000
each <- rows / sensors
# sensor by sensor: each sensor's readings about a minute apart
by_sensor <- data.frame(
  sensor = rep(seq_len(sensors), each = each),
  time = origin + rep(60 * seq_len(each), sensors) + runif(rows, 0, 30),
  value = rnorm(rows))
in_time <- by_sensor[order(by_sensor$time), ]
shuffled <- by_sensor[sample(rows), ]
rownames(in_time) <- rownames(shuffled) <- NULL
span <- range(single$time)
hours <- seq(trunc(span[1], "hours"), span[2], by = "hour")
sensor_hours <- seq(origin, max(by_sensor$time), by = "hour")

calls <- list(
  "window_peaks(df)" = list(
    frame = function() window_peaks(single, hours, hours + 3600, bounds = "[)"),
    matrix = function() window_peaks(single_matrix, as.double(hours), as.double(hours) + 3600,
                                     bounds = "[)")),
  "find_peaks(df)" = list(
    frame = function() find_peaks(single, 10),
    matrix = function() find_peaks(single_matrix, 10)),
  "window_peaks(df, by =)" = list(
    layouts = function(frame) window_peaks(frame, sensor_hours, sensor_hours + 3600,
                                           bounds = "[)", by = "sensor")),
  "window_peaks(df, by =, drop)" = list(
    layouts = function(frame) window_peaks(frame, sensor_hours, sensor_hours + 3600,
                                           bounds = "[)", by = "sensor", empty = "drop")),
  "window_peaks(df, by =, groups =)" = list(
    layouts = function(frame) window_peaks(frame, frame$time - 3600, frame$time, bounds = "(]",
                                           by = "sensor", groups = frame$sensor)),
  "find_peaks(df, by =)" = list(
    layouts = function(frame) find_peaks(frame, 600, by = "sensor")),
  "find_baseline(df, by =)" = list(
    layouts = function(frame) find_baseline(frame, 600, by = "sensor")),
  "estimate_noise(df, by =, mad)" = list(
    layouts = function(frame) estimate_noise(frame, by = "sensor", method = "mad"))
)
layouts <- list("time order" = in_time, "sensor by sensor" = by_sensor, shuffled = shuffled)

# The calls of is.unsorted(), findInterval() and order() over a vector of
# at least `rows` elements, counted while f() runs.
counted <- c("is.unsorted", "findInterval", "order")
count_passes <- function(f) {
  counts <- setNames(integer(length(counted)), counted)
  long <- function(...) any(vapply(list(...), length, 1) >= rows)
  tracers <- list(
    is.unsorted = function(x) if (length(x) >= rows) counts[["is.unsorted"]] <<- counts[["is.unsorted"]] + 1L,
    findInterval = function(x, vec) if (length(x) >= rows || length(vec) >= rows)
      counts[["findInterval"]] <<- counts[["findInterval"]] + 1L,
    order = function(...) if (long(...)) counts[["order"]] <<- counts[["order"]] + 1L)
  for (name in counted) {
    args <- switch(name, order = list(quote(...)), findInterval = list(quote(x), quote(vec)),
                   list(quote(x)))
    suppressMessages(trace(name, tracer = as.call(c(tracers[[name]], args)),
                           print = FALSE, where = baseenv()))
  }
  on.exit(for (name in counted) suppressMessages(untrace(name, where = baseenv())))
  f()
  counts
}

# The allocations of at least 4 bytes a row while f() runs.
count_allocations <- function(f) {
  file <- tempfile()
  gc()
  utils::Rprofmem(file, threshold = 4 * rows)
  f()
  utils::Rprofmem(NULL)
  lines <- readLines(file)
  unlink(file)
  sum(grepl("^[0-9]+ ?:", lines))
}

seconds <- function(f) {
  f()
  median(vapply(seq_len(rounds), function(i) {
    gc()
    system.time(f())[["elapsed"]]
  }, 0))
}

measure <- function(name, input, f) {
  passes <- count_passes(f)
  data.frame(call = name, input = input, allocations = count_allocations(f),
             is.unsorted = passes[["is.unsorted"]], findInterval = passes[["findInterval"]],
             order = passes[["order"]], seconds = signif(seconds(f), 3))
}

started <- Sys.time()
res <- list()
for (name in names(calls)) {
  case <- calls[[name]]
  if (!is.null(case$frame)) {
    res[[length(res) + 1]] <- measure(name, "data frame", case$frame)
    res[[length(res) + 1]] <- measure(name, "double matrix", case$matrix)
  } else {
    for (layout in names(layouts)) {
      frame <- layouts[[layout]]
      res[[length(res) + 1]] <- measure(name, layout, function() case$layouts(frame))
    }
  }
}
cat(sprintf("%.0e rows (%d sensors with `by`): allocations of %.0f bytes or more, passes over full-length vectors, median seconds of %d calls (package %s)\n",
            rows, sensors, 4 * rows, rounds, find.package("tolvarin")))
print(do.call(rbind, res), row.names = FALSE)

# ---- window_peaks() over its batch ------------------------------------------------
# The whole window_peaks() call over peakvalues_batch() alone, the two called
# in turns (PASSES_TURNS rounds, medians): on a data frame of POSIXct times
# with bounds "[)" against the batch of the same data frame, and on a double
# matrix against the batch of the same matrix. PASSES_BIG rows (1e7 by
# default; 0 leaves this part out) with hourly windows, and 1e6 windows
# over 1e6 rows, rows sorted and shuffled.
big <- as.numeric(Sys.getenv("PASSES_BIG", "1e7"))
if (big > 0) {
  turns <- as.integer(Sys.getenv("PASSES_TURNS", "7"))
  over_batch <- function(label, input, ours, batch) {
    ours()
    batch()
    t <- vapply(seq_len(turns), function(i) {
      gc()
      a <- system.time(ours())[["elapsed"]]
      gc()
      c(a, system.time(batch())[["elapsed"]])
    }, numeric(2))
    t <- apply(t, 1, median)
    data.frame(case = label, input = input, window_peaks_ms = signif(1000 * t[1], 3),
               batch_ms = signif(1000 * t[2], 3), ratio = signif(t[1] / t[2], 3))
  }
  cases <- list()
  x <- sort(runif(big, 0, big))
  hourly <- seq(origin, by = "hour", length.out = ceiling(big / 3600))
  small <- 1e6
  narrow <- runif(small, 0, 1e6 - 10)
  narrow_starts <- origin + narrow
  narrow_stops <- narrow_starts + 10
  shapes <- list(
    list("hourly windows, %s rows", big, hourly, hourly + 3600),
    list("1e6 windows over 1e6 %s rows", small, narrow_starts, narrow_stops))
  for (shape in shapes) {
    for (order in c("sorted", "shuffled")) {
      n <- shape[[2]]
      at <- if (n == big) x else sort(runif(n, 0, 1e6))
      if (order == "shuffled") at <- at[sample(n)]
      frame <- data.frame(time = origin + at, value = rnorm(n))
      matrix <- cbind(at, frame$value)
      starts <- shape[[3]]
      stops <- shape[[4]]
      label <- sprintf(shape[[1]], order)
      cases[[length(cases) + 1]] <- over_batch(
        label, "data frame", function() window_peaks(frame, starts, stops, bounds = "[)"),
        function() peakvalues_batch(frame, starts, stops))
      s <- as.double(starts)
      e <- as.double(stops)
      cases[[length(cases) + 1]] <- over_batch(
        label, "double matrix", function() window_peaks(matrix, s, e, bounds = "[)"),
        function() peakvalues_batch(matrix, s, e))
      rm(frame, matrix, at)
    }
  }
  cat(sprintf("\nwindow_peaks() over peakvalues_batch(), in turns (%d rounds, medians); targets: 1.5 on a data frame, 5 on a matrix\n", turns))
  print(do.call(rbind, cases), row.names = FALSE)
}
cat(sprintf("took %.0f s\n", as.numeric(Sys.time() - started, units = "secs")))
