# Calendar windows, and a rolling maximum beside slider.
#
#  - calendar_windows() over 10 and 100 years of Europe/Berlin times, each
#    unit, beside seq() of the same count of steps (fixed 3600 s for hours,
#    "DSTday" for days), which is what one writes by hand.
#  - Periods shorter than an hour, and multiples: a day of seconds, a year
#    of minutes and of quarter hours, ten years of 6 hours, beside seq() of
#    the same steps (in UTC, where its fixed steps are the clock's
#    periods, and in Europe/Berlin for those the clock's changes of whole
#    hours leave as long), their starts compared; and the last reading of
#    every quarter hour and 6 hours of a year of readings a minute apart,
#    from calendar_windows() and findInterval(), beside xts's endpoints(),
#    in UTC, compared.
#  - The warmest reading of every calendar hour of a year of readings a
#    minute apart: calendar_windows() and window_peaks(), and their share.
#  - The maximum over the preceding hour at every reading:
#    window_peaks(d, d$time - 3600, d$time, "(]") beside
#    slider::slide_index_max(before = 3600), their answers compared.
# Every ratio is of two times taken in turns in this process. Run with
# `R_LIBS=.lib Rscript bench/calendar.R`.
suppressPackageStartupMessages(library(tolvarin))
has_slider <- requireNamespace("slider", quietly = TRUE)

# Medians of `times` timings of each function, called in turns; a call
# quicker than 20 ms is repeated within a timing, and its time divided.
in_turns <- function(..., times = 7) {
  calls <- list(...)
  reps <- vapply(calls, function(f) {
    once <- system.time(f(), gcFirst = FALSE)[["elapsed"]]
    max(1, ceiling(0.02 / max(once, 1e-4)))
  }, 1)
  seconds <- matrix(NA_real_, times, length(calls), dimnames = list(NULL, names(calls)))
  for (i in seq_len(times)) {
    for (k in seq_along(calls)) {
      f <- calls[[k]]
      seconds[i, k] <- system.time(for (r in seq_len(reps[k])) f(),
                                   gcFirst = FALSE)[["elapsed"]] / reps[k]
    }
  }
  apply(seconds, 2, median)
}

zone <- "Europe/Berlin"
start <- as.POSIXct("2015-01-01", tz = zone)
rows <- list()
for (years in c(10, 100)) {
  x <- c(start, start + years * 365.25 * 86400)
  for (unit in c("hour", "day", "week", "month", "year")) {
    n <- nrow(calendar_windows(x, unit))
    by_hand <- switch(unit, hour = function() seq(start, by = 3600, length.out = n + 1),
                      day = function() seq(start, by = "DSTday", length.out = n + 1),
                      NULL)
    t <- if (is.null(by_hand)) in_turns(calendar = function() calendar_windows(x, unit))
         else in_turns(calendar = function() calendar_windows(x, unit), seq = by_hand)
    rows[[length(rows) + 1]] <- data.frame(
      years = years, unit = unit, windows = n, ms = signif(1000 * t[["calendar"]], 3),
      "over seq()" = if (is.null(by_hand)) NA else round(t[["calendar"]] / t[["seq"]], 2),
      check.names = FALSE)
  }
}
cat("calendar_windows(), Europe/Berlin\n")
print(do.call(rbind, rows), row.names = FALSE)

# Shorter periods and multiples, beside seq(); each answer checked first.
short <- list(
  list("a day of seconds", "sec", "UTC", 86400 - 1),
  list("a year of minutes", "min", "UTC", 365 * 86400 - 1),
  list("a year of minutes", "min", zone, 365 * 86400 - 1),
  list("a year of quarter hours", "15 min", "UTC", 365 * 86400 - 1),
  list("a year of quarter hours", "15 min", zone, 365 * 86400 - 1),
  list("ten years of 6 hours", "6 hours", "UTC", 3652 * 86400 - 1)
)
rows <- list()
for (case in short) {
  from <- as.POSIXct("2024-01-01", tz = case[[3]])
  x <- c(from, from + case[[4]])
  w <- calendar_windows(x, case[[2]])
  n <- nrow(w)
  stepped <- seq(from, by = case[[2]], length.out = n + 1)
  if (!identical(as.double(c(w$start, w$stop[n])), as.double(stepped))) {
    stop("calendar_windows() and seq() differ: ", case[[1]], " in ", case[[3]], call. = FALSE)
  }
  t <- in_turns(calendar = function() calendar_windows(x, case[[2]]),
                seq = function() seq(from, by = case[[2]], length.out = n + 1))
  rows[[length(rows) + 1]] <- data.frame(
    range = case[[1]], unit = case[[2]], zone = case[[3]], windows = n,
    ms = signif(1000 * t[["calendar"]], 3), "seq() ms" = signif(1000 * t[["seq"]], 3),
    "over seq()" = round(t[["calendar"]] / t[["seq"]], 2), check.names = FALSE)
}
cat("\nShorter periods and multiples, beside seq() (the same starts)\n")
print(do.call(rbind, rows), row.names = FALSE)

if (requireNamespace("xts", quietly = TRUE)) {
  set.seed(1)
  from <- as.POSIXct("2024-01-01", tz = "UTC")
  time <- from + sort(runif(525600, 0, 365 * 86400))
  series <- xts::xts(rnorm(525600), time)
  rows <- list()
  for (case in list(c("15 min", "minutes", "15"), c("6 hours", "hours", "6"))) {
    # The last row of every period that holds one, after a 0, as endpoints() gives them.
    ours <- function() {
      w <- calendar_windows(time, case[1])
      unique(c(0L, findInterval(w$stop, time, left.open = TRUE)))
    }
    theirs <- function() xts::endpoints(series, case[2], k = as.integer(case[3]))
    if (!identical(ours(), theirs())) {
      stop("calendar_windows() and endpoints() differ: ", case[1], call. = FALSE)
    }
    t <- in_turns(calendar = ours, endpoints = theirs,
                  windows = function() calendar_windows(time, case[1]))
    rows[[length(rows) + 1]] <- data.frame(
      unit = case[1], periods = length(theirs()) - 1,
      "calendar_windows() ms" = signif(1000 * t[["windows"]], 3),
      "and findInterval() ms" = signif(1000 * t[["calendar"]], 3),
      "endpoints() ms" = signif(1000 * t[["endpoints"]], 3),
      "over endpoints()" = round(t[["calendar"]] / t[["endpoints"]], 2), check.names = FALSE)
  }
  cat("\nThe last reading of every period of a year of readings a minute apart, UTC,",
      "beside xts::endpoints() (the same rows)\n")
  print(do.call(rbind, rows), row.names = FALSE)
}

set.seed(1)
readings <- data.frame(time = start + sort(runif(525600, 0, 365 * 86400)),
                       temperature = rnorm(525600))
t <- in_turns(
  windows = function() calendar_windows(readings$time, "hour"),
  both = function() {
    w <- calendar_windows(readings$time, "hour")
    window_peaks(readings, w$start, w$stop, bounds = "[)")
  })
cat(sprintf("\nHourly maxima of a year of readings a minute apart (%d hours): %.1f ms, of which calendar_windows() %.1f ms (%.0f%%)\n",
            nrow(calendar_windows(readings$time, "hour")), 1000 * t[["both"]],
            1000 * t[["windows"]], 100 * t[["windows"]] / t[["both"]]))

if (has_slider) {
  for (n in c(1.3e5, 1e6)) {
    d <- data.frame(time = start + sort(runif(n, 0, 31 * 86400)), temperature = rnorm(n))
    ours <- window_peaks(d, d$time - 3600, d$time, "(]")$value
    theirs <- slider::slide_index_max(d$temperature, d$time, before = 3600)
    t <- in_turns(
      window_peaks = function() window_peaks(d, d$time - 3600, d$time, "(]"),
      slider = function() slider::slide_index_max(d$temperature, d$time, before = 3600),
      times = 5)
    cat(sprintf("Maximum over the preceding hour, %g readings: window_peaks %.0f ms, slider %.0f ms (slider / window_peaks %.1f), answers identical: %s\n",
                n, 1000 * t[["window_peaks"]], 1000 * t[["slider"]],
                t[["slider"]] / t[["window_peaks"]], identical(ours, theirs)))
  }
}
