# Calendar windows, and a rolling maximum beside slider.
#
#  - calendar_windows() over 10 and 100 years of Europe/Berlin times, each
#    unit, beside seq() of the same count of steps (fixed 3600 s for hours,
#    "DSTday" for days), which is what one writes by hand.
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
