# find_peaks() with its measures beside scipy.signal's find_peaks(),
# peak_prominences() and peak_widths(), run from Debian's python3-scipy.
#
# Two signals of 1e6 and 1e7 points (1e5 and 1e6 with QUICK=1), each written
# once to a file of doubles that both sides read: "sine", evenly spaced
# readings of Gaussian peaks on a slow sine, with noise; and "drift", the same
# peaks on a random walk, where higher ground often lies far away and the
# searches from a peak run long. Every local top is kept: scipy's
# find_peaks(y) with no thresholds beside find_peaks(cbind(i, y), 1.5), a
# window of one reading on each side, with positions i = 0, 1, ... so that
# both measure in the same units. The sets of peaks are compared (they differ
# only at the ends of the signal and on plateaus, by their rules), and the
# prominences, widths and crossings of the shared peaks must be equal to the
# last bit, at rel_height 0.5 (each time) and at 0.25, 0.75 and 1 (checked
# once), but where the rules differ at rel_height 1: find_peaks() takes the
# width at the key col where `value - prominence` rounds below it (see
# ?find_peaks, section "Prominence and width"), scipy at the rounded level.
# There a crossing may differ (one left crossing of 3.2 million peaks on the
# drifting signal of 1e7 points), and it must then be, to the bit, the
# crossing that scipy's own walk gives at the key col (`key_col`, how many
# such peaks differ; each is checked).
#
# Each side is timed inside its own process: scipy by time.perf_counter()
# around its three calls, after reading the file; find_peaks() by
# system.time() in this one. The two are called in turns, three calls of each
# per turn, and the ratio is the median over the turns of find_peaks()'s
# median over scipy's. Run with `make bench`.
suppressPackageStartupMessages(library(tolvarin))
options(width = 120)
quick <- nzchar(Sys.getenv("QUICK"))
sizes <- if (quick) c(1e5, 1e6) else c(1e6, 1e7)
python <- "/usr/bin/python3"  # Debian's, with scipy; the first on PATH may lack it
turns <- 3
started <- Sys.time()

script <- '
import sys, time, numpy as np
from scipy.signal import find_peaks, peak_prominences, peak_widths
y = np.fromfile(sys.argv[1], dtype="<f8")
calls, out = int(sys.argv[2]), sys.argv[3]
times = []
for k in range(calls):
    t = time.perf_counter()
    peaks, _ = find_peaks(y)
    prominence = peak_prominences(y, peaks)
    widths = peak_widths(y, peaks, rel_height=0.5, prominence_data=prominence)
    times.append(time.perf_counter() - t)
print(" ".join(repr(t) for t in times))
if out != "-":
    columns = [peaks.astype("f8"), prominence[0]]
    columns += [prominence[1].astype("f8"), prominence[2].astype("f8")]
    for rel in (0.25, 0.5, 0.75, 1.0):
        w = peak_widths(y, peaks, rel_height=rel, prominence_data=prominence)
        columns += [w[0], w[2], w[3]]
    np.stack(columns).astype("<f8").tofile(out)
'
script_file <- tempfile(fileext = ".py")
writeLines(script, script_file)

# Times of `calls` calls in one Python process, and with `out` its peaks and
# measures at each rel_height.
scipy_run <- function(signal_file, calls, out = "-") {
  line <- system2(python, c(script_file, signal_file, calls, out), stdout = TRUE)
  as.double(strsplit(line, " ")[[1]])
}

make_signal <- function(n, kind = "sine", seed = 1) {
  set.seed(seed)
  i <- seq_len(n)
  y <- if (kind == "sine") 1 + 0.5 * sin(i / (n / 7)) + stats::rnorm(n, sd = 0.1) else
    cumsum(stats::rnorm(n, sd = 0.05)) + stats::rnorm(n, sd = 0.1)
  centres <- sort(sample(n, max(10, n %/% 2500)))
  for (c in centres) {
    near <- max(1, c - 60):min(n, c + 60)
    y[near] <- y[near] + stats::runif(1, 0.5, 5) * exp(-0.5 * ((near - c) / 6)^2)
  }
  y
}

# The crossing on `side` (-1, 1) of the peak at row `peak` at `level` as
# scipy's peak_widths() finds it: walking from the peak to the first reading
# at or below the level, never past the base (at row `base`), and
# interpolating when the reading is below it; positions from 0.
scipy_crossing <- function(y, peak, base, level, side) {
  i <- peak
  while (i != base && level < y[i]) i <- i + side
  if (!(y[i] < level)) return(i - 1)
  (i - 1) - side * (level - y[i]) / (y[i - side] - y[i])
}

# The shared peaks, and whether their measures are the same to the last bit
# (at rel_height 1, but for the crossings at the key col; see the top).
compare <- function(ours, theirs, y) {
  n <- length(y)
  their_rows <- as.integer(theirs[1, ]) + 1L
  ours_only <- setdiff(ours$row, their_rows)
  theirs_only <- setdiff(their_rows, ours$row)
  # ours may keep the two ends, which scipy never does; a plateau gives
  # scipy its middle reading (the left of the two middle ones) and
  # find_peaks() its first, which then tops the reading before it
  at_ends <- ours_only %in% c(1L, n)
  plateau <- function(rows) rows > 1 & rows < n & (y[pmax(rows - 1L, 1L)] == y[rows] |
                                                    y[pmin(rows + 1L, n)] == y[rows])
  shared <- match(intersect(ours$row, their_rows), their_rows)
  mine <- match(their_rows[shared], ours$row)
  same <- identical(ours$prominence[mine], theirs[2, shared])
  key_col <- 0L
  for (k in 0:3) {
    rel <- c(0.25, 0.5, 0.75, 1)[k + 1]
    m <- if (rel == 0.5) ours else
      find_peaks(cbind(seq_along(y) - 1, y), 1.5, rel_height = rel)
    measures <- list(c(m$width[mine], m$left[mine], m$right[mine]),
                     c(theirs[5 + 3 * k, shared], theirs[6 + 3 * k, shared],
                       theirs[7 + 3 * k, shared]))
    if (rel < 1) {
      same <- same && identical(measures[[1]], measures[[2]])
      next
    }
    # At the key col: the peaks whose measures differ are those where the
    # level rounds below the key col, and their crossings are scipy's at it.
    count <- length(shared)
    differ <- which(rowSums(matrix(!(measures[[1]] == measures[[2]]), count)) > 0)
    peak <- their_rows[shared][differ]
    bases <- cbind(theirs[3, shared][differ], theirs[4, shared][differ]) + 1
    key <- pmax(y[bases[, 1]], y[bases[, 2]])
    level <- y[peak] - ours$prominence[mine][differ]
    rule <- level < key
    for (j in seq_along(differ)) {
      left <- scipy_crossing(y, peak[j], bases[j, 1], key[j], -1)
      right <- scipy_crossing(y, peak[j], bases[j, 2], key[j], 1)
      at <- mine[differ[j]]
      rule[j] <- rule[j] && identical(c(m$left[at], m$right[at], m$width[at]),
                                      c(left, right, right - left)) &&
        identical(scipy_crossing(y, peak[j], bases[j, 1], level[j], -1),
                  theirs[15, shared][differ[j]]) &&
        identical(scipy_crossing(y, peak[j], bases[j, 2], level[j], 1),
                  theirs[16, shared][differ[j]])
    }
    same <- same && all(rule)
    key_col <- length(differ)
  }
  data.frame(peaks = nrow(ours), scipy_peaks = ncol(theirs),
             ours_only = length(ours_only), at_ends = sum(at_ends),
             on_plateaus = sum(plateau(ours_only)) + sum(plateau(theirs_only)),
             theirs_only = length(theirs_only), same_measures = same, key_col = key_col)
}

row_for <- function(n, kind) {
  y <- make_signal(n, kind)
  signal_file <- tempfile(fileext = ".f8")
  result_file <- tempfile(fileext = ".f8")
  on.exit(unlink(c(signal_file, result_file)))
  writeBin(y, signal_file, endian = "little")
  points <- cbind(position = seq_along(y) - 1, value = y)
  ours <- function() find_peaks(points, 1.5)
  scipy_run(signal_file, 1, result_file)
  theirs <- readBin(result_file, "double", n = 16 * n, endian = "little")
  theirs <- matrix(theirs, nrow = 16, byrow = TRUE)
  checked <- compare(ours(), theirs, y)
  ratios <- our_times <- their_times <- double(0)
  for (turn in seq_len(turns)) {
    theirs_s <- stats::median(scipy_run(signal_file, 3))
    ours_s <- stats::median(vapply(1:3, function(k) system.time(ours())[["elapsed"]],
                                   numeric(1)))
    their_times <- c(their_times, theirs_s)
    our_times <- c(our_times, ours_s)
    ratios <- c(ratios, ours_s / theirs_s)
  }
  bare <- stats::median(vapply(1:3, function(k) {
    system.time(find_peaks(points, 1.5, measure = FALSE))[["elapsed"]]
  }, numeric(1)))
  cbind(data.frame(signal = kind, points = n, scipy_s = round(stats::median(their_times), 3),
                   ours_s = round(stats::median(our_times), 3),
                   ours_over_scipy = round(stats::median(ratios), 2),
                   bare_s = round(bare, 3)),
        checked)
}

cat("find_peaks(cbind(i, y), 1.5) with prominence and width (ours_s) beside scipy's",
    "\nfind_peaks(y) + peak_prominences() + peak_widths() (scipy_s), every top kept;",
    "\nbare_s: find_peaks(measure = FALSE); same_measures: every measure equal to the bit,",
    "\nbut at rel_height 1 the key_col peaks, whose level value - prominence rounds below",
    "\nthe key col: find_peaks() takes the width at the key col (?find_peaks, \"Prominence",
    "\nand width\"), scipy at the rounded level, and each such crossing is scipy's at the key col\n\n")
cases <- expand.grid(points = sizes, signal = c("sine", "drift"), stringsAsFactors = FALSE)
print(do.call(rbind, Map(row_for, cases$points, cases$signal)), row.names = FALSE)
cat(sprintf("\n[bench/scipy.R: %.0f s]\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))
