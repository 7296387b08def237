# Many series as one signal.
#
#  - find_peaks(by =) over 1e5 series of 10 readings beside find_peaks() over
#    the same readings as one series, with and without the measures, the rows
#    in key-then-position order and shuffled.
#  - 200 spectra of 5e4 points in one long frame, noise by MAD, SNR 5:
#    find_peaks(by =) beside MALDIquant's detectPeaks() over the list of
#    spectra (run, never read), without the measures and with prominence
#    and width, and the share of peaks both find.
# Every figure is a ratio of two times taken in turns in this process: each
# turn times one call of each, and the median of the turns' ratios is given.
# Run with `Rscript bench/maldi.R` after `make install`.
suppressPackageStartupMessages({
  library(tolvarin)
  library(MALDIquant)
})
options(width = 120)
turns <- as.integer(Sys.getenv("TURNS", "5"))

# The median over `turns` of the time of each call in `calls`, and of each
# one's time over the first's, calls taken in turns after a warming round.
in_turns <- function(calls) {
  for (f in calls) f()
  times <- vapply(seq_len(turns), function(t) {
    vapply(calls, function(f) system.time(f())[["elapsed"]], numeric(1))
  }, numeric(length(calls)))
  times <- matrix(times, nrow = length(calls))
  data.frame(call = names(calls), seconds = apply(times, 1, stats::median),
             over_first = apply(sweep(times, 2, times[1, ], "/"), 1, stats::median))
}

# ---- 1e5 series of 10 readings -------------------------------------------------

set.seed(1)
count <- 1e5
size <- 10
n <- count * size
y <- stats::rnorm(n)
one <- cbind(position = as.double(seq_len(n)), value = y)
series <- data.frame(sensor = rep(seq_len(count), each = size),
                     x = rep(as.double(seq_len(size)), count), y = y)
shuffled <- series[sample(n), ]
for (measure in c(TRUE, FALSE)) {
  cat(sprintf("\n1e5 series of 10 readings, measure = %s:\n", measure))
  print(in_turns(list(
    "find_peaks(), one series" = function() find_peaks(one, 1.5, measure = measure),
    "find_peaks(by =), in order" = function() find_peaks(series, 1.5, by = "sensor", measure = measure),
    "find_peaks(by =), shuffled" = function() find_peaks(shuffled, 1.5, by = "sensor", measure = measure)
  )), row.names = FALSE)
}
rm(one, series, shuffled, y)

# ---- 200 spectra of 5e4 points beside MALDIquant -------------------------------

# Spectra without a baseline (bench/spectra.R).
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "spectra.R"))
spectra_count <- 200
points <- 5e4
half_window <- 10
snr <- 5
set.seed(2)
made <- simulated_spectra(spectra_count, points, drift = FALSE)
frame <- made$frame
spectra <- made$spectra
rm(made)
ours <- function(measure) {
  find_peaks(frame, half_window + 0.5, min_snr = snr, noise = "mad",
             measure = measure, by = "spectrum")
}
maldi <- function() detectPeaks(spectra, halfWindowSize = half_window, method = "MAD", SNR = snr)
cat("\n200 spectra of 5e4 points, noise by MAD, SNR 5:\n")
print(in_turns(list(
  "MALDIquant::detectPeaks()" = maldi,
  "find_peaks(by =), measure = FALSE" = function() ours(FALSE),
  "find_peaks(by =), prominence and width" = function() ours(TRUE)
)), row.names = FALSE)
found <- ours(FALSE)
theirs <- maldi()
cat(sprintf("peaks: %d found here, %d by detectPeaks(); share found by both: %.4f\n",
            nrow(found), sum(lengths(lapply(theirs, mass))), shared_peaks(found, theirs)))
