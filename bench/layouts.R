# Many series in the layouts users keep, beside the peer each would pick, in
# one process, each side called in turns (3 rounds, medians):
#
# - hourly maximum and its time of each of 1e5 sensors with 100 readings
#   over one day (1e7 readings), rows in time order (integer keys, and the
#   same keys as strings), sensor by sensor, and shuffled: window_peaks(by =)
#   beside data.table with one thread (order() then !duplicated(), and a
#   grouped max() then a join back for the time) and collapse (GRP(), fmax()
#   and ffirst() of the times at the maximum);
# - the maximum over the preceding hour at every reading, 1e3 sensors with
#   1e4 readings over a year, in time order, sensor by sensor and shuffled:
#   window_peaks(by =, groups =) with a window per reading, bounds "(]",
#   beside slider::slide_index_max() of each sensor's readings (after
#   ordering them by time where they are not);
# - 200 spectra of 5e4 points: a TopHat baseline of 10 and of 100 points on
#   either side, MAD noise, SNR 5, peaks of 20 points on either side:
#   find_baseline(by =) and find_peaks(by =) beside MALDIquant's
#   removeBaseline() and detectPeaks() over the list of spectra.
#
# Every peer's answer is checked equal to tolvarin's before it is timed (the
# spectra: the share of peaks both find is printed). Run with
# `Rscript bench/layouts.R` after `make install` (R_LIBS=.lib); QUICK=1 runs
# a tenth of the readings, LAYOUTS=rolling (or a list) only the tasks named.
suppressPackageStartupMessages({
  library(tolvarin)
  library(data.table)
  library(collapse)
  library(slider)
  library(MALDIquant)
})
setDTthreads(1)
set_collapse_threads <- get0("set_collapse", asNamespace("collapse"))
if (!is.null(set_collapse_threads)) set_collapse_threads(nthreads = 1)
options(width = 200)
quick <- nzchar(Sys.getenv("QUICK"))
# LAYOUTS=hourly,rolling,spectra runs only the tasks named.
parts <- strsplit(Sys.getenv("LAYOUTS", "hourly,rolling,spectra"), ",")[[1]]
wanted <- function(part) part %in% parts
scale <- if (quick) 0.1 else 1
rounds <- 3
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "turns.R"))
source(file.path(here, "spectra.R"))
origin <- as.POSIXct("2024-01-01", tz = "UTC")
# `empty = "drop"` where window_peaks() has it: only the pairs that hold rows.
drops <- "empty" %in% names(formals(window_peaks))
row_line <- function(task, layout, ours, peers) {
  cat(sprintf("  %-34s %-22s tolvarin %6.2f s", task, layout, ours))
  for (name in names(peers)) {
    cat(sprintf("; %s %.2f s (%.2fx)", name, peers[[name]], peers[[name]] / ours))
  }
  cat("\n")
}

# ---- hourly maxima of 1e5 sensors ------------------------------------------------
if (wanted("hourly")) {

  set.seed(20270103)
  sensors <- 1e5 * scale
  readings <- sensors * 100
  by_time <- data.frame(sensor = sample(rep(seq_len(sensors), each = 100)),
                        time = origin + sort(runif(readings, 0, 86400)),
                        value = round(rnorm(readings), 3))
  layouts <- list(
    "time order" = by_time,
    "time order, strings" = transform(by_time, sensor = sprintf("s%06d", sensor)),
    "sensor by sensor" = by_time[order(by_time$sensor, by_time$time), ],
    "shuffled" = by_time[sample(readings), ]
  )
  rm(by_time)
  hours <- origin + 3600 * 0:23
  cat(sprintf("Hourly maximum and its time, %.0e sensors x 100 readings over a day:\n", sensors))
  for (layout in names(layouts)) {
    frame <- layouts[[layout]]
    rownames(frame) <- NULL
    table <- as.data.table(frame)
    ours <- function() {
      if (drops) {
        window_peaks(frame, hours, hours + 3600, bounds = "[)", by = "sensor", empty = "drop")
      } else {
        window_peaks(frame, hours, hours + 3600, bounds = "[)", by = "sensor")
      }
    }
    ordered <- function() {
      t <- table[, .(sensor, time, value, hour = floor(as.double(time) / 3600))]
      t <- t[order(sensor, hour, -value)]
      t[!duplicated(t, by = c("sensor", "hour")), .(sensor, hour, value, time)]
    }
    max_join <- function() {
      t <- table[, .(sensor, time, value, hour = floor(as.double(time) / 3600))]
      peaks <- t[, .(value = max(value)), by = .(sensor, hour)]
      t[peaks, on = .(sensor, hour, value), mult = "first", .(sensor, hour, value, time = x.time)]
    }
    grouped <- function() {
      hour <- floor(as.double(frame$time) / 3600)
      g <- GRP(list(sensor = frame$sensor, hour = hour))
      top <- fmax(frame$value, g, TRA = "replace_fill")
      at <- frame$time
      at[frame$value != top] <- NA
      keys <- g$groups
      list(sensor = keys$sensor, hour = keys$hour, value = fmax(frame$value, g, use.g.names = FALSE),
           time = ffirst(at, g, use.g.names = FALSE))
    }
    got <- ours()
    got <- got[got$outcome == "peak", ]
    key <- order(got$sensor, got$start)
    want <- list(got$sensor[key], got$value[key], got$position[key])
    for (peer in list(list("order", ordered), list("max then join", max_join))) {
      res <- peer[[2]]()
      setorder(res, sensor, hour)
      same(peer[[1]], list(res$sensor, res$value, res$time), want)
    }
    res <- grouped()
    same("collapse", list(res$sensor, res$value, res$time), want)
    t <- turns(ours, ordered, max_join, grouped)
    row_line("hourly maxima", layout, t[1],
             list(`data.table order` = t[2], `data.table max+join` = t[3], collapse = t[4]))
    rm(frame, table, got)
    invisible(gc())
  }
  rm(layouts)
  invisible(gc())
}

# ---- a rolling maximum over the preceding hour, 1e3 sensors ----------------------
if (wanted("rolling")) {

  set.seed(20270104)
  sensors <- 1000
  readings <- 1e7 * scale
  by_time <- data.frame(sensor = sample(sensors, readings, replace = TRUE),
                        time = origin + sort(runif(readings, 0, 365 * 86400)),
                        value = round(rnorm(readings), 3))
  layouts <- list(
    "time order" = by_time,
    "sensor by sensor" = by_time[order(by_time$sensor, by_time$time), ],
    "shuffled" = by_time[sample(readings), ]
  )
  rm(by_time)
  cat(sprintf("Maximum over the preceding hour at every reading, %d sensors, %.0e readings over a year:\n",
              sensors, readings))
  for (layout in names(layouts)) {
    frame <- layouts[[layout]]
    rownames(frame) <- NULL
    ours <- function() window_peaks(frame, frame$time - 3600, frame$time, bounds = "(]",
                                    by = "sensor", groups = frame$sensor)
    slider_each <- function() {
      out <- double(nrow(frame))
      for (at in split(seq_len(nrow(frame)), frame$sensor)) {
        # slide_index_max() needs each sensor's times in order
        if (is.unsorted(frame$time[at])) at <- at[order(frame$time[at])]
        out[at] <- slide_index_max(frame$value[at], frame$time[at], before = 3600)
      }
      out
    }
    same("slider", slider_each(), ours()$value)
    t <- turns(ours, slider_each)
    row_line("rolling maximum", layout, t[1], list(slider = t[2]))
    rm(frame)
    invisible(gc())
  }
  rm(layouts)
  invisible(gc())
}

# ---- 200 spectra beside MALDIquant -------------------------------------------------
if (wanted("spectra")) {

  # Spectra over a slow baseline (bench/spectra.R).
  spectra_count <- 200 * scale
  set.seed(20270105)
  made <- simulated_spectra(spectra_count, 5e4, drift = TRUE)
  frame <- made$frame
  spectra <- made$spectra
  rm(made)
  cat(sprintf("%d spectra of 5e4 points, TopHat baseline, MAD noise, SNR 5, peaks of 20 points:\n",
              spectra_count))
  for (tophat in c(10, 100)) {
    ours <- function(measure) {
      base <- find_baseline(frame, tophat + 0.5, by = "spectrum")
      find_peaks(frame, 20.5, min_snr = 5, noise = "mad", baseline = base,
                 measure = measure, by = "spectrum")
    }
    maldi <- function() {
      detectPeaks(removeBaseline(spectra, method = "TopHat", halfWindowSize = tophat),
                  halfWindowSize = 20, method = "MAD", SNR = 5)
    }
    found <- ours(FALSE)
    theirs <- maldi()
    t <- turns(function() ours(FALSE), function() ours(TRUE), maldi)
    row_line(sprintf("spectra, TopHat of %d", tophat), "spectrum by spectrum", t[1],
             list(MALDIquant = t[3]))
    row_line(sprintf("spectra, TopHat of %d, measured", tophat), "spectrum by spectrum", t[2],
             list(MALDIquant = t[3]))
    cat(sprintf("    peaks: %d here, %d by MALDIquant; share found by both (median of spectra) %.4f\n",
                nrow(found), sum(lengths(lapply(theirs, mass))), shared_peaks(found, theirs)))
  }
}
