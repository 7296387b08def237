# find_peaks(min_distance =) beside scipy.signal's find_peaks(x, distance =),
# run from Debian's python3-scipy.
#
# Signals of 1e5 and 1e6 points (1e5 with QUICK=1), each written once to a
# file of doubles that both sides read: "sine" and "drift" as in
# bench/scipy.R (Gaussian peaks on a slow sine, or on a random walk, with
# noise), and "ties", the sine's readings rounded to 0.1 with 0.001 added to
# every other one, so that many local maxima share a height but no two
# neighbours are equal (no plateaus). The first and last readings are put
# below all others, so that neither side takes them: the two sides then
# start from the same local maxima, scipy's find_peaks(y) and
# find_peaks(cbind(i, y), 1.5) with positions i = 0, 1, ..., which the run
# checks. For each distance (whole and fractional, from 2 to 5000 samples)
# the peaks kept must be the same:
#  - same_as_scipy: ours beside scipy's own;
#  - same_as_stable: ours beside scipy's rule with the maxima ordered by a
#    stable sort of their heights (numpy's argsort(kind = "stable"), taken
#    from the highest, the later of equal heights first), run in the same
#    Python process. scipy orders them by numpy's default sort, which keeps
#    no order among equal heights once there are more than 16 maxima; where
#    heights tie, scipy's choice among them is its sort's, and this column
#    shows that ours differs from scipy's by that choice alone.
# The run stops if ours and the stable rule ever differ, or ours and scipy's
# own where no two maxima share a height.
#
# Times: scipy's find_peaks(y, distance = d) by time.perf_counter() in its
# process, after reading the file; ours, find_peaks(points, 1.5, min_distance
# = d, measure = FALSE), by system.time() here. The two are called in turns,
# three calls of each per turn, and ours_over_scipy is the median over the
# turns of our median over scipy's. filter_share: the share of our time that
# keeping the peaks apart adds to find_peaks(points, 1.5, measure = FALSE)
# (the two timed in turns). Run with `Rscript bench/distance.R` after `make
# install`.
suppressPackageStartupMessages(library(tolvarin))
options(width = 200)
quick <- nzchar(Sys.getenv("QUICK"))
sizes <- if (quick) 1e5 else c(1e5, 1e6)
distances <- c(2, 7.5, 150, 5000)
python <- "/usr/bin/python3"  # Debian's, with scipy; the first on PATH may lack it
turns <- 3
started <- Sys.time()

script <- '
import sys, time, numpy as np
from scipy.signal import find_peaks
y = np.fromfile(sys.argv[1], dtype="<f8")
d, calls, out = float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
times = []
for k in range(calls):
    t = time.perf_counter()
    kept, _ = find_peaks(y, distance=d)
    times.append(time.perf_counter() - t)
print(" ".join(repr(t) for t in times))
if out != "-":
    maxima, _ = find_peaks(y)
    # the rule with equal heights in a stable order: from the highest down,
    # the later of equal heights first; each kept removes those nearer
    order = np.argsort(y[maxima], kind="stable")[::-1]
    removed = np.zeros(len(maxima), dtype=bool)
    stable = []
    for i in order:
        if removed[i]:
            continue
        stable.append(maxima[i])
        lo = np.searchsorted(maxima, maxima[i] - d, side="right")
        hi = np.searchsorted(maxima, maxima[i] + d, side="left")
        removed[lo:hi] = True
    stable = np.sort(np.array(stable, dtype="f8"))
    ties = len(np.unique(y[maxima])) < len(maxima)
    head = np.array([len(maxima), len(kept), len(stable), float(ties)], dtype="f8")
    np.concatenate([head, maxima.astype("f8"), kept.astype("f8"), stable]).astype("<f8").tofile(out)
'
script_file <- tempfile(fileext = ".py")
writeLines(script, script_file)

# Times of `calls` calls in one Python process, and with `out` the maxima,
# scipy's peaks kept and the stable rule's, in a file.
scipy_run <- function(signal_file, d, calls, out = "-") {
  line <- system2(python, c(script_file, signal_file, format(d, digits = 17), calls, out),
                  stdout = TRUE)
  as.double(strsplit(line, " ")[[1]])
}

make_signal <- function(n, kind = "sine", seed = 1) {
  set.seed(seed)
  i <- seq_len(n)
  y <- if (kind == "drift") cumsum(stats::rnorm(n, sd = 0.05)) + stats::rnorm(n, sd = 0.1) else
    1 + 0.5 * sin(i / (n / 7)) + stats::rnorm(n, sd = 0.1)
  centres <- sort(sample(n, max(10, n %/% 2500)))
  for (c in centres) {
    near <- max(1, c - 60):min(n, c + 60)
    y[near] <- y[near] + stats::runif(1, 0.5, 5) * exp(-0.5 * ((near - c) / 6)^2)
  }
  if (kind == "ties") y <- round(y, 1) + (i %% 2) * 0.001
  y[c(1, n)] <- min(y) - 1
  y
}

median_time <- function(f) {
  stats::median(vapply(1:3, function(k) system.time(f())[["elapsed"]], numeric(1)))
}

row_for <- function(n, kind, d) {
  y <- make_signal(n, kind)
  signal_file <- tempfile(fileext = ".f8")
  result_file <- tempfile(fileext = ".f8")
  on.exit(unlink(c(signal_file, result_file)))
  writeBin(y, signal_file, endian = "little")
  points <- cbind(position = seq_along(y) - 1, value = y)
  ours <- function() find_peaks(points, 1.5, min_distance = d, measure = FALSE)
  bare <- function() find_peaks(points, 1.5, measure = FALSE)
  scipy_run(signal_file, d, 1, result_file)
  theirs <- readBin(result_file, "double", n = 3 * n + 4, endian = "little")
  counts <- theirs[1:3]
  ties <- theirs[4] == 1
  parts <- split(theirs[-(1:4)], rep(1:3, counts))
  maxima <- parts[["1"]]
  kept <- find_peaks(points, 1.5, min_distance = d, measure = FALSE)$row - 1
  candidates <- bare()$row - 1
  same_maxima <- identical(candidates, maxima)
  same_scipy <- identical(kept, parts[["2"]])
  same_stable <- identical(kept, parts[["3"]])
  if (!same_maxima || !same_stable || (!ties && !same_scipy)) {
    stop(sprintf("%s, %g points, distance %g: maxima %s, as scipy %s, as the stable rule %s",
                 kind, n, d, same_maxima, same_scipy, same_stable), call. = FALSE)
  }
  ratios <- our_times <- their_times <- shares <- double(0)
  for (turn in seq_len(turns)) {
    theirs_s <- stats::median(scipy_run(signal_file, d, 3))
    ours_s <- median_time(ours)
    bare_s <- median_time(bare)
    their_times <- c(their_times, theirs_s)
    our_times <- c(our_times, ours_s)
    ratios <- c(ratios, ours_s / theirs_s)
    shares <- c(shares, (ours_s - bare_s) / ours_s)
  }
  data.frame(signal = kind, points = n, distance = d, maxima = length(maxima),
             kept = length(kept), tied_heights = ties, same_as_scipy = same_scipy,
             same_as_stable = same_stable,
             scipy_s = round(stats::median(their_times), 4),
             ours_s = round(stats::median(our_times), 4),
             ours_over_scipy = round(stats::median(ratios), 2),
             filter_share = round(stats::median(shares), 2))
}

cat("find_peaks(cbind(i, y), 1.5, min_distance = d, measure = FALSE) (ours_s) beside",
    "\nscipy's find_peaks(y, distance = d) (scipy_s)\n\n")
cases <- expand.grid(distance = distances, signal = c("sine", "drift", "ties"),
                     points = sizes, stringsAsFactors = FALSE)
print(do.call(rbind, Map(row_for, cases$points, cases$signal, cases$distance)),
      row.names = FALSE)
cat(sprintf("\n[bench/distance.R: %.0f s]\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
