# window_peaks() beside the batch and beside what an R user would write
# instead, in one process, each side called in turns (5 rounds, medians):
#
# - window_peaks() over peakvalues_batch() on the same data frame: hourly
#   windows over sorted and shuffled rows, 1e5 ten-minute windows, and 1e6
#   windows over 1e6 rows;
# - hourly, daily and +-5-minute event maxima of 1e7 POSIXct readings with
#   their times: data.table with one thread (a grouped which.max on a
#   data.table made beforehand, and the non-equi join), xts (xts() of the
#   frame's columns, then endpoints() and period.apply(max); and the same on
#   an xts object made beforehand, against window_peaks() of a matrix made
#   beforehand) and slider;
# - hourly maxima of each of 1e3 sensors in one frame of 1e7 readings,
#   window_peaks(by =) against data.table's grouped max() then a join back
#   for the time, and its by = .(sensor, hour) with which.max().
#
# Every peer's answer is checked identical to window_peaks()'s before it is
# timed; the run stops otherwise. Run with `make bench`; `make bench QUICK=1`
# runs 1e6 readings instead of 1e7.
suppressPackageStartupMessages({
  library(tolvarin)
  library(data.table)
  library(xts)
  library(slider)
})
setDTthreads(1)
options(width = 200)
quick <- nzchar(Sys.getenv("QUICK"))
rows <- if (quick) 1e6 else 1e7
rounds <- 5
started <- Sys.time()

# Median seconds of each function, called in turns.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "turns.R"))

sig <- function(x, digits = 3) signif(x, digits)

# ---- the readings ---------------------------------------------------------------

set.seed(20261231)
origin <- as.POSIXct("2024-01-01", tz = "UTC")
span <- rows  # about one reading a second
seconds <- sort(runif(rows, 0, span))
readings <- data.frame(time = origin + seconds, value = round(rnorm(rows), 3))
shuffled <- readings[sample(rows), ]
rownames(shuffled) <- NULL

hours <- seq(origin, by = "hour", length.out = ceiling(span / 3600))
days <- seq(origin, by = "day", length.out = ceiling(span / 86400))
tens <- origin + 100 * (0:(span / 100 - 1))
events <- origin + sort(sample(600:(span - 600), if (quick) 100 else 1000))

# The peaks of window_peaks() that have a value, as (value, time).
peaks_of <- function(w) {
  keep <- w$outcome == "peak"
  list(value = w$value[keep], time = w$position[keep])
}

# ---- window_peaks() over the batch ------------------------------------------------

small <- 1e6
smallframe <- data.frame(x = sort(runif(small)), y = rnorm(small))
narrow <- runif(small)
cases <- list(
  list("hourly windows, sorted rows", readings, hours, hours + 3600, 1.5),
  list("hourly windows, shuffled rows", shuffled, hours, hours + 3600, 2),
  list("1e5 ten-minute windows, sorted rows", readings, tens, tens + 600, 1.5),
  list("1e6 windows over 1e6 sorted rows", smallframe, narrow, narrow + 1e-5, 2.5),
  list("1e6 windows over 1e6 shuffled rows", smallframe[sample(small), ], narrow,
       narrow + 1e-5, 2.5)
)
over_batch <- do.call(rbind, lapply(cases, function(case) {
  frame <- case[[2]]
  w <- window_peaks(frame, case[[3]], case[[4]], bounds = "[)")
  # "[)" is "()" with each start moved to the double below it.
  closed <- tolvarin:::adjacent_double(as.double(case[[3]]), FALSE)
  attributes(closed) <- attributes(case[[3]])
  pairs <- peakvalues_batch(frame, closed, case[[4]])
  same(case[[1]], as.double(w$position), ifelse(w$outcome == "peak", pairs[2, ], NA))
  t <- turns(function() window_peaks(frame, case[[3]], case[[4]], bounds = "[)"),
             function() peakvalues_batch(frame, case[[3]], case[[4]]))
  data.frame(case = case[[1]], window_peaks_ms = sig(1000 * t[1]),
             batch_ms = sig(1000 * t[2]), ratio = sig(t[1] / t[2], 2), target = case[[5]])
}))
cat(sprintf("%.0e readings: window_peaks() over peakvalues_batch() on the same data frame\n", rows))
print(over_batch, row.names = FALSE)
rm(smallframe, cases)

# ---- peers: hourly, daily and event maxima ---------------------------------------

dt <- as.data.table(readings)
dt_shuffled <- as.data.table(shuffled)
prebuilt <- xts(readings$value, readings$time)
matrix_points <- cbind(as.double(readings$time), readings$value)

# data.table: the first largest value of each period, by which.max.
dt_grouped <- function(table, width) {
  res <- table[, {
    i <- which.max(value)
    list(value = value[i], time = time[i])
  }, by = .(period = floor(as.double(time) / width))]
  setorder(res, period)
  list(value = res$value, time = res$time)
}

# data.table: the windows joined to the readings, each answered by which.max.
dt_join <- function(table, starts, stops, closed_stop = FALSE) {
  windows <- data.table(start = starts, stop = stops)
  on <- if (closed_stop) c("time>=start", "time<=stop") else c("time>=start", "time<stop")
  res <- table[windows, on = on, {
    i <- which.max(value)
    list(peak_value = value[i], peak_time = x.time[i])
  }, by = .EACHI, nomatch = NULL]
  list(value = res$peak_value, time = res$peak_time)
}

xts_periods <- function(x, on) {
  ends <- endpoints(x, on = on)
  as.double(coredata(period.apply(x, ends, max)))
}

peer_rows <- list()
add <- function(task, peer, t_peer, t_ours, ours = "window_peaks(), data frame") {
  peer_rows[[length(peer_rows) + 1]] <<- data.frame(
    task = task, peer = peer, ours = ours, peer_ms = sig(1000 * t_peer),
    ours_ms = sig(1000 * t_ours), peer_over_ours = sig(t_peer / t_ours, 2))
}

for (period in list(list("hourly", hours, 3600, "hours", "hour"),
                    list("daily", days, 86400, "days", "day"))) {
  label <- period[[1]]
  starts <- period[[2]]
  stops <- starts + period[[3]]
  ours <- function() window_peaks(readings, starts, stops, bounds = "[)")
  want <- peaks_of(ours())
  same(paste(label, "data.table by"), dt_grouped(dt, period[[3]]), want)
  same(paste(label, "data.table join"), dt_join(dt, starts, stops), want)
  same(paste(label, "xts"), xts_periods(xts(readings$value, readings$time), period[[4]]),
       want$value)
  same(paste(label, "slider"), slide_period_dbl(readings$value, readings$time, period[[5]], max),
       want$value)
  t <- turns(ours,
             function() dt_grouped(dt, period[[3]]),
             function() dt_join(dt, starts, stops),
             function() xts_periods(xts(readings$value, readings$time), period[[4]]),
             function() slide_period_dbl(readings$value, readings$time, period[[5]], max))
  add(label, "data.table, by with which.max", t[2], t[1])
  add(label, "data.table, non-equi join", t[3], t[1])
  add(label, "xts(), endpoints + period.apply(max)", t[4], t[1])
  add(label, "slider::slide_period_dbl(max)", t[5], t[1])
  if (label == "hourly") {
    same("hourly, xts made beforehand", xts_periods(prebuilt, "hours"), want$value)
    on_matrix <- function() window_peaks(matrix_points, as.double(starts), as.double(stops),
                                         bounds = "[)")
    same("hourly, matrix", on_matrix()$value, window_peaks(readings, starts, stops, "[)")$value)
    t <- turns(ours, on_matrix, function() xts_periods(prebuilt, "hours"),
               function() cbind(as.double(readings$time), readings$value))
    add(label, "xts made beforehand", t[3], t[1])
    add(label, "xts made beforehand", t[3], t[2], "window_peaks(), matrix made beforehand")
    add(label, "(the frame's copy into a matrix alone)", t[4], t[1])
    ours_shuffled <- function() window_peaks(shuffled, starts, stops, bounds = "[)")
    same("hourly, shuffled, data.table by", dt_grouped(dt_shuffled, 3600), peaks_of(ours_shuffled()))
    t <- turns(ours_shuffled, function() dt_grouped(dt_shuffled, 3600))
    add("hourly, shuffled rows", "data.table, by with which.max", t[2], t[1])
  }
}

# Events: the largest reading within 5 minutes of each event, both ends in.
ours <- function() window_peaks(readings, events - 300, events + 300, bounds = "[]")
want <- peaks_of(ours())
xts_events <- function() vapply(seq_along(events), function(i) {
  max(coredata(window(prebuilt, start = events[i] - 300, end = events[i] + 300)))
}, 0)
same("events, data.table join", dt_join(dt, events - 300, events + 300, TRUE), want)
same("events, slider", hop_index_vec(readings$value, readings$time, events - 300,
                                     events + 300, max, .ptype = double()), want$value)
same("events, xts window()", xts_events(), want$value)
t <- turns(ours,
           function() dt_join(dt, events - 300, events + 300, TRUE),
           function() hop_index_vec(readings$value, readings$time, events - 300,
                                    events + 300, max, .ptype = double()),
           xts_events)
add("+-5 minutes of each event", "data.table, non-equi join", t[2], t[1])
add("+-5 minutes of each event", "slider::hop_index_vec(max)", t[3], t[1])
add("+-5 minutes of each event", "xts window() of each event, made beforehand", t[4], t[1])

cat(sprintf("\n%.0e POSIXct readings: peers over window_peaks() (how many times slower the peer is)\n", rows))
print(do.call(rbind, peer_rows), row.names = FALSE)
rm(dt, dt_shuffled, prebuilt, matrix_points, shuffled)

# ---- many sensors in one frame --------------------------------------------------

sensors <- 1000
sensor_frame <- data.frame(sensor = sample(sensors, rows, replace = TRUE),
                           time = readings$time, value = readings$value)
rm(readings)
sensor_dt <- as.data.table(sensor_frame)
ours <- function() window_peaks(sensor_frame, hours, hours + 3600, bounds = "[)",
                                columns = c("time", "value"), by = "sensor")
theirs <- function() sensor_dt[, {
  i <- which.max(value)
  list(value = value[i], time = time[i])
}, by = .(sensor, hour = floor(as.double(time) / 3600))]
# data.table's fastest form: a grouped max(), then a join back for the time
# (the first row that holds the maximum, as window_peaks() picks).
max_join <- function() {
  sensor_dt[, hour := floor(as.double(time) / 3600)]
  peaks <- sensor_dt[, .(value = max(value)), by = .(sensor, hour)]
  sensor_dt[peaks, on = .(sensor, hour, value), mult = "first",
            .(sensor, hour, value, time = x.time)]
}
got <- ours()
got <- got[got$outcome == "peak", ]
got <- got[order(got$sensor, got$start), ]
res <- theirs()
setorder(res, sensor, hour)
same("sensors, data.table by", list(res$sensor, res$value, res$time),
     list(got$sensor, got$value, got$position))
res <- max_join()
setorder(res, sensor, hour)
same("sensors, data.table max then join", list(res$sensor, res$value, res$time),
     list(got$sensor, got$value, got$position))
t <- turns(ours, max_join, theirs)
cat(sprintf("\n%d sensors, %.0e readings, hourly maxima of each: window_peaks(by = \"sensor\") %s ms; data.table max() then join %s ms (%s times as long), by = .(sensor, hour) with which.max() %s ms (%s times)\n",
            sensors, rows, sig(1000 * t[1]), sig(1000 * t[2]), sig(t[2] / t[1], 2),
            sig(1000 * t[3]), sig(t[3] / t[1], 2)))
cat(sprintf("\npeers.R took %.0f s\n", as.double(Sys.time() - started, units = "secs")))
