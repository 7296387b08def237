# Simulated spectra for the benchmarks beside MALDIquant, sourced by
# bench/maldi.R and bench/layouts.R: Gaussian peaks of widths 3 to 12
# points, one to 2500 points, heights 5 to 50 times the noise (sd 0.1), over
# a slow baseline (`drift = TRUE`) or none. `count` spectra of `points`
# points each, as one long frame (spectrum, mz, intensity; one spectrum
# after another) and as MALDIquant's list of MassSpectrum objects, from the
# random-number state as it stands.
simulated_spectra <- function(count, points, drift) {
  one <- function() {
    i <- seq_len(points)
    y <- stats::rnorm(points, sd = 0.1)
    if (drift) y <- 1 + 0.5 * sin(i / points * 3) + y
    centre <- sort(sample(100:(points - 100), points / 2500))
    width <- stats::runif(length(centre), 3, 12)
    height <- exp(stats::runif(length(centre), log(0.5), log(5)))
    for (k in seq_along(centre)) {
      near <- max(1, centre[k] - 60):min(points, centre[k] + 60)
      y[near] <- y[near] + height[k] * exp(-0.5 * ((near - centre[k]) / width[k])^2)
    }
    y
  }
  intensity <- lapply(seq_len(count), function(s) one())
  mz <- as.double(seq_len(points))
  list(frame = data.frame(spectrum = rep(seq_len(count), each = points),
                          mz = rep(mz, count), intensity = unlist(intensity)),
       spectra = suppressWarnings(lapply(intensity, function(v) MALDIquant::createMassSpectrum(mz, v))))
}

# The share of peaks that `found` (find_peaks(by = "spectrum")) and
# `theirs` (detectPeaks() of the spectra) both find, the median over the
# spectra.
shared_peaks <- function(found, theirs) {
  mine <- split(found$position, found$spectrum)
  both <- mapply(function(a, b) {
    length(intersect(a, MALDIquant::mass(b))) / length(union(a, MALDIquant::mass(b)))
  }, mine, theirs)
  stats::median(both)
}
