# A year of logs: readings of many sensors in files of consecutive rows, in
# time order, every file holding some hours of every sensor; the hourly
# maximum and its time for every sensor, in one window_peaks_chunked() call
# with `empty = "drop"`, and the peaks of every sensor in one
# find_peaks_chunked() call. Not part of `make bench`: the full size writes
# 20 GB and wants about 16 GB of memory for 8 workers.
#
#   Rscript bench/year.R make           writes the files (in parallel)
#   Rscript bench/year.R hours W        one window_peaks_chunked() call on W
#                                       forked workers (0: no engine), its
#                                       answer saved for the check
#   Rscript bench/year.R peer W         data.table per file on W forked
#                                       workers and a merge of the hours cut
#                                       by file boundaries, checked against
#                                       the saved answer on every sensor-hour
#   Rscript bench/year.R peaks W        find_peaks_chunked() on W workers
#   Rscript bench/year.R all            make, then each of the above in a
#                                       fresh process: hours on 1 and 8
#                                       workers, the peer on 8, peaks on 8
#   Rscript bench/year.R clean          removes the files
#
# Each run prints its elapsed time, the peak resident memory (VmHWM) of the
# session and of each worker (read by each forked worker from its own
# /proc/<pid>/status as its last act), and the sizes of a chunk and of the
# answer. YEAR_SIZE = full (1e9 readings of 1e4 sensors in 100 files of 1e7,
# the year) or small (the default: 1e8 readings of 1e4 sensors in 20 files,
# a tenth of the year, so that each sensor-hour holds as many readings);
# YEAR_DIR is where the files go (default: tolvarin-year-<size> in the
# system's temporary directory, beside this session's own).
suppressPackageStartupMessages({
  library(tolvarin)
  library(parallel)
  library(data.table)
})
size <- Sys.getenv("YEAR_SIZE", "small")
logs <- switch(size,
  full = list(readings = 1e9, sensors = 1e4, files = 100, hours = 8760),
  small = list(readings = 1e8, sensors = 1e4, files = 20, hours = 876),
  tiny = list(readings = 2e6, sensors = 1e3, files = 8, hours = 24 * 7),
  stop("YEAR_SIZE must be full, small or tiny"))
dir <- Sys.getenv("YEAR_DIR", file.path(dirname(tempdir()), paste0("tolvarin-year-", size)))
files <- file.path(dir, sprintf("part-%03d.rds", seq_len(logs$files)))
answer_file <- file.path(dir, "answer.rds")
t0 <- as.POSIXct("2026-01-01", tz = "UTC")
span <- logs$hours * 3600
per_file <- logs$readings / logs$files

gb <- function(bytes) sprintf("%.2f GB", bytes / 2^30)
hwm <- function(pid = Sys.getpid()) {
  line <- grep("^VmHWM", readLines(sprintf("/proc/%d/status", pid)), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# File f: rows (f - 1) * per_file + 1 to f * per_file of the whole, reading
# i at whole second floor((i - 1) * span / readings) from the start of the
# year, sensor (i - 1) %% sensors + 1 (so each sensor reads every
# span * sensors / readings seconds); a daily cycle with a phase per sensor
# and noise, to a tenth of a degree (ties are many), and a missing value
# every 99,991 readings.
make_file <- function(f) {
  i <- (f - 1) * per_file + seq_len(per_file)
  sensor <- as.integer((i - 1) %% logs$sensors + 1)
  seconds <- floor((i - 1) * (span / logs$readings))
  set.seed(f)
  value <- round(10 * sin(2 * pi * seconds / 86400 + sensor / 7) +
                   rnorm(per_file, sd = 0.5), 1)
  value[i %% 99991 == 0] <- NA
  chunk <- data.frame(sensor = sensor, time = .POSIXct(as.numeric(t0) + seconds, tz = "UTC"),
                      value = value)
  saveRDS(chunk, files[f], compress = FALSE)
  invisible()
}

# The engine for W workers: forked, each reporting its own peak memory when
# its work is done, through a file named by its process.
marks <- file.path(dir, "workers")
forks <- function(workers) {
  function(X, FUN, ...) {
    mclapply(X, function(x, ...) {
      answer <- FUN(x, ...)
      writeLines(format(hwm()), file.path(marks, Sys.getpid()))
      answer
    }, ..., mc.cores = workers)
  }
}
worker_marks <- function() {
  got <- vapply(list.files(marks, full.names = TRUE), function(f) as.numeric(readLines(f)), 1)
  unlink(list.files(marks, full.names = TRUE))
  got
}
report <- function(what, seconds, extra = "") {
  workers <- worker_marks()
  chunk <- file.size(files[1])
  cat(sprintf("%s: %.1f s; session peak %s%s; chunk %s%s\n", what, seconds, gb(hwm()),
              if (length(workers) > 0) sprintf(", workers' peaks %s to %s (%.2f to %.2f chunks)",
                                               gb(min(workers)), gb(max(workers)),
                                               min(workers) / chunk, max(workers) / chunk) else "",
              gb(chunk), extra))
}
hours_of <- function() {
  calendar_windows(c(t0, t0 + span - 1), "hour")
}

args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args) > 0) args[1] else "all"
workers <- if (length(args) > 1) as.numeric(args[2]) else 8
dir.create(marks, recursive = TRUE, showWarnings = FALSE)

if (mode == "make") {
  t <- system.time(mclapply(seq_len(logs$files), make_file, mc.cores = 8))[["elapsed"]]
  cat(sprintf("%s: %g readings of %g sensors in %d files (%s on disk) in %.0f s\n", size,
              logs$readings, logs$sensors, logs$files,
              gb(sum(file.size(files))), t))
}

if (mode == "hours") {
  engine <- if (workers > 0) forks(workers)
  gc(reset = TRUE)
  t <- system.time(
    answer <- window_peaks_chunked(files, hours_of(), read = readRDS, by = "sensor",
                                   empty = "drop", engine = engine,
                                   workers = if (workers > 0) workers)
  )[["elapsed"]]
  size_of <- as.numeric(object.size(answer))
  report(sprintf("window_peaks_chunked(), %s workers", if (workers > 0) workers else "no"),
         t, sprintf("; answer %s rows, %s (session peak %.2f answers)",
                    format(nrow(answer), big.mark = ","), gb(size_of), hwm() / size_of))
  if (workers == 8 || workers == 0) {
    saveRDS(list(value = answer$value, position = as.numeric(answer$position),
                 row = answer$row, sensor = answer$sensor, hour = as.numeric(answer$start)),
            answer_file, compress = FALSE)
  }
}

if (mode == "peer") {
  setDTthreads(1)
  t <- system.time({
    parts <- mclapply(seq_along(files), function(f) {
      dt <- setDT(readRDS(files[f]))
      dt[, row := .I + (f - 1) * per_file]
      dt[, hour := floor(as.numeric(time) / 3600) * 3600]
      got <- dt[!is.na(value), .(value = max(value), at = time[which.max(value)],
                                 row = row[which.max(value)]), keyby = .(sensor, hour)]
      got[, file := f]
      got
    }, mc.cores = workers)
    # The hours cut by a file boundary are in two files: the larger value
    # wins, of equal ones the earlier file's.
    whole <- rbindlist(parts)
    rm(parts)
    setorder(whole, sensor, hour, -value, file)
    whole <- whole[!duplicated(whole, by = c("sensor", "hour"))]
  })[["elapsed"]]
  report(sprintf("data.table per file and a merge, %d workers", workers), t,
         sprintf("; %s sensor-hours", format(nrow(whole), big.mark = ",")))
  if (file.exists(answer_file)) {
    ours <- readRDS(answer_file)
    # Every sensor-hour held readings, none of them all missing.
    same <- identical(ours$sensor, whole$sensor) && identical(ours$hour, whole$hour) &&
      identical(ours$value, whole$value) &&
      identical(ours$position, as.numeric(whole$at)) &&
      identical(as.numeric(ours$row), as.numeric(whole$row))
    cat(sprintf("window_peaks_chunked() equal to data.table on every sensor-hour: %s\n", same))
    if (!same) quit(status = 1)
  }
}

if (mode == "peaks") {
  engine <- if (workers > 0) forks(workers)
  gc(reset = TRUE)
  t <- system.time(
    peaks <- find_peaks_chunked(files, halfwidth = as.difftime(6, units = "hours"),
                                read = readRDS, by = "sensor", engine = engine,
                                workers = if (workers > 0) workers)
  )[["elapsed"]]
  report(sprintf("find_peaks_chunked(), %s workers", if (workers > 0) workers else "no"), t,
         sprintf("; %s peaks, %s; session peak %.2f chunks",
                 format(nrow(peaks), big.mark = ","), gb(as.numeric(object.size(peaks))),
                 hwm() / file.size(files[1])))
}

if (mode == "clean") unlink(dir, recursive = TRUE)

if (mode == "all") {
  self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
  run <- function(...) system2("Rscript", c(self, ...))
  run("make")
  run("hours", 1)
  run("hours", 8)
  run("peer", 8)
  run("peaks", 8)
}
