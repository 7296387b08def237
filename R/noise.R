#' Estimate the noise of a signal
#'
#' A robust estimate of the standard deviation of the noise on a signal: the
#' median absolute deviation ([stats::mad()]) of the differences between
#' successive readings in order of position, over `sqrt(2)`, since the
#' difference of two readings carries the noise of both. A baseline that
#' changes slowly beside the spacing of the readings, and peaks wider than a
#' few readings, barely move it, so it needs neither to be removed first.
#'
#' The readings are the rows with a value and a finite position, in order of
#' position (rows at one position in the order of their rows); differences
#' that are not numbers (of two infinite values) are left out.
#'
#' @inheritParams find_peaks
#' @return A single number; `NA` when there are fewer than two readings.
#' @seealso [find_peaks()], whose `min_snr` compares heights with it.
#' @export
#' @examples
#' x <- seq(0, 10, by = 0.01)
#' y <- sin(x) + rnorm(length(x), sd = 0.2)
#' estimate_noise(cbind(x, y))  # about 0.2
estimate_noise <- function(points, columns = c(1, 2)) {
  xy <- points_xy(points, columns, !missing(columns))
  noise_of(signal_order(xy$x, xy$y)$y)
}

# The noise of readings already in order of position.
noise_of <- function(y) {
  steps <- diff(y)
  steps <- steps[!is.na(steps)]
  if (length(steps) == 0) return(NA_real_)
  stats::mad(steps) / sqrt(2)
}
