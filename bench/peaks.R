# Peak picking beside its peers, and what measuring the peaks costs.
#
#  - Peers: on synthetic signals of 1e5, 1e6 and 1e7 evenly spaced points
#    (Gaussian peaks of known centres on a drift, with noise), find_peaks()
#    with an index window beside MALDIquant's detectPeaks() and
#    pracma::findpeaks(), all given the same baseline-removed signal: the
#    share of peaks each peer agrees on with find_peaks(), peaks found,
#    missed and spurious against the truth, and the peers' times over
#    find_peaks()'s. The peers are run, never read.
#  - Costs: find_peaks() with prominence and width over the find_peaks() of
#    tolvarin 0.1.0 (kept below as it was), at 1e6 and 1e7 points, sorted
#    and shuffled, on the same signal with a threshold and with every top
#    kept; and all the R work of find_peaks() but the batch call over the
#    batch call, with and without the measures.
# Every figure is a ratio of two times taken side by side in this process.
# Run with `make bench`; `make bench QUICK=1` runs 1e5 and 1e6 only.
suppressPackageStartupMessages({
  library(tolvarin)
  library(MALDIquant)
  library(pracma)
})
options(width = 120)
quick <- nzchar(Sys.getenv("QUICK"))
sizes <- if (quick) c(1e5, 1e6) else c(1e5, 1e6, 1e7)
started <- Sys.time()

# ---- timing --------------------------------------------------------------------

# The median of five calls after a warming one, or of three with the
# warming one for a call slower than a second.
seconds <- function(f) {
  first <- system.time(value <- f())[["elapsed"]]
  more <- if (first > 1) 2 else 5
  times <- vapply(seq_len(more), function(i) system.time(f())[["elapsed"]], numeric(1))
  if (first > 1) times <- c(first, times)
  list(time = stats::median(times), value = value)
}

# ---- the signal ----------------------------------------------------------------

# Gaussian peaks of widths (standard deviations) 3 to 12 points and heights
# 5 to 50 times the noise, at least 40 points apart, on a slow drift; one
# peak to 2500 points.
make_signal <- function(n, seed = 1) {
  set.seed(seed)
  count <- max(10, round(n / 2500))
  gaps <- 40 + stats::rexp(count + 1)
  centre <- round(200 + cumsum(gaps / sum(gaps) * (n - 400 - 40 * count) + 40))
  centre <- centre[centre < n - 200][seq_len(count)]
  centre <- centre[!is.na(centre)]
  width <- stats::runif(length(centre), 3, 12)
  height <- exp(stats::runif(length(centre), log(0.5), log(5)))
  x <- seq_len(n)
  y <- 1 + 0.5 * sin(x / (n / 7)) + stats::rnorm(n, sd = 0.1)
  for (k in seq_along(centre)) {
    near <- max(1, centre[k] - 60):min(n, centre[k] + 60)
    y[near] <- y[near] + height[k] * exp(-0.5 * ((near - centre[k]) / width[k])^2)
  }
  list(points = cbind(position = as.double(x), value = y), centre = centre,
       width = width)
}

# Each true peak matched to the nearest found peak within its width.
score <- function(found, centre, width) {
  distance <- abs(outer(centre, found, "-"))
  taken <- rep(FALSE, length(found))
  hit <- rep(FALSE, length(centre))
  for (k in order(distance)) {
    i <- (k - 1) %% length(centre) + 1
    j <- (k - 1) %/% length(centre) + 1
    if (distance[k] > width[i]) break
    if (!hit[i] && !taken[j]) {
      hit[i] <- TRUE
      taken[j] <- TRUE
    }
  }
  c(found = sum(hit), missed = sum(!hit), spurious = sum(!taken))
}

agreement <- function(a, b) length(intersect(a, b)) / length(union(a, b))

# ---- peers ---------------------------------------------------------------------

half_window <- 10   # points on each side, for every method
snr <- 5

peer_row <- function(n) {
  signal <- make_signal(n)
  points <- signal$points
  baseline <- find_baseline(points, 60, centred = TRUE)
  flat <- points[, 2] - baseline
  above <- cbind(points[, 1], flat)
  threshold <- snr * estimate_noise(above)

  ours <- seconds(function() {
    find_peaks(above, half_window + 0.5, min_height = threshold)
  })
  mine <- ours$value$row
  spectrum <- suppressWarnings(createMassSpectrum(points[, 1], flat))
  maldi <- seconds(function() {
    detectPeaks(spectrum, halfWindowSize = half_window, method = "MAD", SNR = snr)
  })
  maldi_rows <- as.integer(mass(maldi$value))
  # pracma's minpeakdistance takes a time that grows with the square of the
  # peaks above the height; over this signal's few it stays short
  prac <- seconds(function() {
    pracma::findpeaks(flat, minpeakheight = threshold,
                      minpeakdistance = half_window + 1)
  })
  prac_rows <- as.integer(prac$value[, 2])
  pipeline <- seconds(function() {
    b <- find_baseline(points, 60, centred = TRUE)
    find_peaks(points, half_window + 0.5, min_snr = snr, baseline = b)
  })
  truth <- function(rows) score(rows, signal$centre, signal$width)
  rbind(
    data.frame(points = n, method = "find_peaks()", peaks = length(mine),
               agree = 1, t(truth(mine)), time_over_ours = 1),
    data.frame(points = n, method = "MALDIquant::detectPeaks()",
               peaks = length(maldi_rows), agree = agreement(mine, maldi_rows),
               t(truth(maldi_rows)), time_over_ours = maldi$time / ours$time),
    data.frame(points = n, method = "pracma::findpeaks()",
               peaks = length(prac_rows), agree = agreement(mine, prac_rows),
               t(truth(prac_rows)), time_over_ours = prac$time / ours$time),
    data.frame(points = n, method = "find_baseline() + find_peaks(min_snr)",
               peaks = nrow(pipeline$value),
               agree = agreement(mine, pipeline$value$row),
               t(truth(pipeline$value$row)),
               time_over_ours = pipeline$time / ours$time)
  )
}

# ---- costs ---------------------------------------------------------------------

# find_peaks() as tolvarin 0.1.0 had it, without its argument checks: the
# yardstick for the cost of the measures.
find_peaks_0.1.0 <- function(points, halfwidth, min_height = -Inf) {
  position <- as.double(points[, 1])
  value <- as.double(points[, 2])
  pairs <- peakvalues_batch(points, position - halfwidth, position + halfwidth)
  own <- which(pairs[1, ] == value & pairs[2, ] == position &
    value >= min_height)
  own <- own[!duplicated(position[own])]
  own <- own[order(position[own])]
  data.frame(row = own, position = position[own], value = value[own])
}

cost_row <- function(n, case, points, halfwidth, min_height) {
  old <- seconds(function() find_peaks_0.1.0(points, halfwidth, min_height))
  bare <- seconds(function() {
    find_peaks(points, halfwidth, min_height, measure = FALSE)
  })
  full <- seconds(function() find_peaks(points, halfwidth, min_height))
  batch <- seconds(function() {
    peakvalues_batch(points, points[, 1] - halfwidth, points[, 1] + halfwidth)
  })
  stopifnot(identical(old$value, bare$value[1:3]),
            identical(bare$value, full$value[1:4]))
  data.frame(points = n, case = case, peaks = nrow(full$value),
             batch_s = round(batch$time, 3),
             old_s = round(old$time, 3),
             measured_over_old = round(full$time / old$time, 2),
             bare_over_old = round(bare$time / old$time, 2),
             rest_bare = round((bare$time - batch$time) / batch$time, 2),
             rest_measured = round((full$time - batch$time) / batch$time, 2))
}

cost_rows <- function(n) {
  signal <- make_signal(n)
  points <- signal$points
  above <- cbind(points[, 1], points[, 2] - find_baseline(points, 60, centred = TRUE))
  threshold <- snr * estimate_noise(above)
  shuffled <- above[sample(n), ]
  rbind(
    cost_row(n, "sorted, 5 x noise", above, half_window + 0.5, threshold),
    cost_row(n, "sorted, every top", above, half_window + 0.5, -Inf),
    cost_row(n, "shuffled, 5 x noise", shuffled, half_window + 0.5, threshold),
    cost_row(n, "shuffled, every top", shuffled, half_window + 0.5, -Inf)
  )
}

# ---- run -----------------------------------------------------------------------

cat("Peers: the same baseline-removed signal, a window of", half_window,
    "points on each side,\na threshold of", snr, "times the noise",
    "(agree: shared / either's peaks, against find_peaks())\n\n")
peers <- do.call(rbind, lapply(sizes, peer_row))
peers$agree <- round(peers$agree, 3)
peers$time_over_ours <- signif(peers$time_over_ours, 3)
print(peers, row.names = FALSE)

cat("\nCosts: find_peaks() over find_peaks() of tolvarin 0.1.0 (old_s), with the",
    "\nmeasures and without (bare: measure = FALSE); and the rest of find_peaks(),",
    "\nall it does but the batch call (reading the columns, picking the tops, the",
    "\nmeasures, the data frame), over the batch call with its bounds (batch_s):",
    "\nrest_bare and rest_measured\n\n")
costs <- do.call(rbind, lapply(sizes[sizes >= 1e6], cost_rows))
print(costs, row.names = FALSE)

cat(sprintf("\n[bench/peaks.R: %.0f s]\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
