# Peaks matched across spectra, beside MALDIquant.
#
# 200 simulated spectra of 3e4 points (m/z 1000 to 10000, each on a grid of
# its own), each holding about 85% of 260 compounds at masses off by about
# 100 ppm, peaks as wide as 3e-4 of their mass, over noise; their peaks
# found by find_peaks(by = "spectrum") (SNR 5, noise by MAD), about 200 a
# spectrum. The same peaks go to MALDIquant as MassPeaks made by
# createMassPeaks() (outside the timing, as its user holds them). Timed:
#
#  - MALDIquant: binPeaks(peaks, method, tolerance = 0.002), then
#    intensityMatrix() of the binned peaks;
#  - tolvarin: match_peaks(found, 0.002, by = "spectrum", method), then
#    peak_table() of the matched peaks;
#
# for "strict" and "relaxed", and the same at 2000 spectra (not with QUICK=1).
# Before timing, the run stops unless the answers agree: with "strict",
# binPeaks()'s new masses are the group positions and the two matrices are
# identical, numbers and positions; with "relaxed", each group's column of
# intensityMatrix() is identical to peak_table()'s (intensityMatrix() has a
# column more for each peak that binPeaks() leaves at its own mass). Each
# pair is called in turns in this process (bench/turns.R, 7 rounds), and
# the medians compared.
# Run with `Rscript bench/match.R` after `make install`.
suppressPackageStartupMessages({
  library(tolvarin)
  library(MALDIquant)
})
options(width = 120)
rounds <- 7
quick <- nzchar(Sys.getenv("QUICK")) && Sys.getenv("QUICK") != "0"
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "turns.R"))

points <- 3e4
tolerance <- 0.002
set.seed(3)
compounds <- sort(exp(stats::runif(260, log(1000), log(10000))))
make_spectrum <- function() {
  mz <- seq(1000, 10000, length.out = points) + stats::runif(1, 0, 0.3)
  y <- stats::rnorm(points, sd = 0.05)
  present <- which(stats::runif(length(compounds)) < 0.85)
  centre <- compounds[present] * (1 + stats::rnorm(length(present), sd = 1e-4))
  height <- exp(stats::runif(length(present), log(0.5), log(5)))
  for (k in seq_along(present)) {
    sd <- centre[k] * 3e-4
    near <- which(abs(mz - centre[k]) < 6 * sd)
    y[near] <- y[near] + height[k] * exp(-0.5 * ((mz[near] - centre[k]) / sd)^2)
  }
  list(mz = mz, intensity = y)
}

# The peaks of `count` spectra, as find_peaks() gives them and as MassPeaks.
spectra_peaks <- function(count) {
  found <- lapply(seq_len(count), function(s) {
    spectrum <- make_spectrum()
    frame <- data.frame(spectrum = s, mz = spectrum$mz, intensity = spectrum$intensity)
    find_peaks(frame, 2, min_snr = 5, noise = "mad", measure = FALSE, by = "spectrum")
  })
  found <- do.call(rbind, found)
  masses <- lapply(split(found, found$spectrum), function(p) {
    createMassPeaks(mass = p$position, intensity = p$value)
  })
  list(found = found, masses = unname(masses))
}

# Stops unless the two answers agree as the header says.
check_same <- function(label, method, binned, theirs, matched, ours) {
  fail <- function(what) stop(sprintf("%s, %s: %s", label, method, what), call. = FALSE)
  moved <- unlist(lapply(binned, mass), use.names = FALSE)
  if (method == "strict") {
    if (!identical(moved, matched$group_position)) fail("new masses differ from the group positions")
    if (!identical(attr(ours, "position"), attr(theirs, "mass"))) fail("the columns' positions differ")
    if (!identical(`attributes<-`(ours, NULL), `attributes<-`(theirs, NULL))) fail("the matrices differ")
  } else {
    columns <- match(attr(ours, "position"), attr(theirs, "mass"))
    if (anyNA(columns)) fail("a group position is not a column of intensityMatrix()")
    if (!identical(`attributes<-`(ours, NULL), `attributes<-`(theirs[, columns], NULL))) {
      fail("the groups' columns differ")
    }
  }
}

sizes <- if (quick) 200 else c(200, 2000)
results <- list()
for (count in sizes) {
  data <- spectra_peaks(count)
  found <- data$found
  masses <- data$masses
  for (method in c("strict", "relaxed")) {
    maldi <- function() intensityMatrix(binPeaks(masses, method = method, tolerance = tolerance))
    mine <- function() peak_table(match_peaks(found, tolerance, by = "spectrum", method = method))
    binned <- binPeaks(masses, method = method, tolerance = tolerance)
    matched <- match_peaks(found, tolerance, by = "spectrum", method = method)
    theirs <- intensityMatrix(binned)
    ours <- peak_table(matched)
    check_same(sprintf("%d spectra", count), method, binned, theirs, matched, ours)
    times <- turns(maldi, mine)
    results[[length(results) + 1]] <- data.frame(
      spectra = count, peaks = nrow(found), method = method,
      table = sprintf("%d x %d", nrow(ours), ncol(ours)),
      maldiquant_columns = ncol(theirs),
      maldiquant_ms = round(1000 * times[1], 1), tolvarin_ms = round(1000 * times[2], 1),
      maldiquant_over_tolvarin = signif(times[1] / times[2], 3))
  }
}
cat("\nbinPeaks() + intensityMatrix() beside match_peaks() + peak_table(), tolerance 0.002,",
    "answers checked equal first:\n")
print(do.call(rbind, results), row.names = FALSE)
