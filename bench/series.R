# Many series in one frame: window_peaks(by =) beside data.table and slider,
# in one process, each side called in turns (3 rounds, medians):
#
# - 1e7 readings of 1e5 sensors (100 each, over one day), hourly maxima with
#   their times: window_peaks(by =), every window in every sensor and only
#   those that hold readings (empty = "drop"), against data.table with one
#   thread, a grouped max() then a join back for the time (its fastest
#   idiomatic form), and a grouped which.max();
# - a rolling maximum over the preceding hour at every reading, per sensor,
#   1e7 readings of 1e3 sensors over a year: window_peaks(by =, groups =)
#   with a window per reading, bounds "(]", against slider::slide_index_max()
#   of each sensor's readings.
#
# Every peer's answer is checked identical to window_peaks()'s before it is
# timed. Run with `Rscript bench/series.R` after `make install`
# (R_LIBS=.lib); QUICK=1 runs 1e6 readings.
suppressPackageStartupMessages({
  library(tolvarin)
  library(data.table)
  library(slider)
})
setDTthreads(1)
quick <- nzchar(Sys.getenv("QUICK"))
rows <- if (quick) 1e6 else 1e7
rounds <- 3

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "turns.R"))
origin <- as.POSIXct("2024-01-01", tz = "UTC")

# ---- hourly maxima of 1e5 sensors ---------------------------------------------
set.seed(20261221)
sensors <- rows / 100
frame <- data.frame(sensor = sample(rep(seq_len(sensors), each = 100)),
                    time = origin + sort(runif(rows, 0, 86400)),
                    value = round(rnorm(rows), 3))
hours <- origin + 3600 * 0:23
table <- as.data.table(frame)
ours <- function() window_peaks(frame, hours, hours + 3600, bounds = "[)", by = "sensor")
dropped <- function() window_peaks(frame, hours, hours + 3600, bounds = "[)", by = "sensor",
                                   empty = "drop")
max_join <- function() {
  table[, hour := floor(as.double(time) / 3600)]
  peaks <- table[, .(value = max(value)), by = .(sensor, hour)]
  table[peaks, on = .(sensor, hour, value), mult = "first",
        .(sensor, hour, value, time = x.time)]
}
which_max <- function() table[, {
  i <- which.max(value)
  list(value = value[i], time = time[i])
}, by = .(sensor, hour = floor(as.double(time) / 3600))]
got <- ours()
got <- got[got$outcome == "peak", ]
got <- got[order(got$sensor, got$start), ]
rownames(got) <- NULL
held <- dropped()
held <- held[held$outcome == "peak", ]
held <- held[order(held$sensor, held$start), ]
rownames(held) <- NULL
same("empty = \"drop\"", held, got)
for (peer in list(list("max then join", max_join), list("which.max", which_max))) {
  res <- peer[[2]]()
  setorder(res, sensor, hour)
  same(peer[[1]], list(res$sensor, res$value, res$time), list(got$sensor, got$value, got$position))
}
t <- turns(ours, dropped, max_join, which_max)
cat(sprintf("%.0e readings of %.0e sensors, hourly maxima with their times:\n", rows, sensors))
cat(sprintf("  window_peaks(by =) %.2f s, with empty = \"drop\" %.2f s; data.table max() then join %.2f s (%.2fx, %.2fx); by with which.max() %.2f s (%.2fx, %.2fx)\n",
            t[1], t[2], t[3], t[3] / t[1], t[3] / t[2], t[4], t[4] / t[1], t[4] / t[2]))
rm(frame, table, got)
invisible(gc())

# ---- a rolling maximum over the preceding hour, 1e3 sensors ----------------------
set.seed(20261222)
sensors <- 1000
frame <- data.frame(sensor = sample(sensors, rows, replace = TRUE),
                    time = origin + sort(runif(rows, 0, 365 * 86400)),
                    value = round(rnorm(rows), 3))
ours <- function() window_peaks(frame, frame$time - 3600, frame$time, bounds = "(]",
                                by = "sensor", groups = frame$sensor)
slider_each <- function() {
  out <- double(rows)
  for (at in split(seq_len(rows), frame$sensor)) {
    out[at] <- slide_index_max(frame$value[at], frame$time[at], before = 3600)
  }
  out
}
same("slider", slider_each(), ours()$value)
t <- turns(ours, slider_each)
cat(sprintf("%.0e readings of %d sensors over a year, the maximum over the preceding hour at each:\n",
            rows, sensors))
cat(sprintf("  window_peaks(by =, groups =) %.2f s; slide_index_max() of each sensor %.2f s (%.2fx)\n",
            t[1], t[2], t[2] / t[1]))
