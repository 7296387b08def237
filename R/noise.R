#' Estimate the noise of a signal
#'
#' A robust estimate of the standard deviation of the noise on a signal, by
#' one of two methods:
#'
#' * `"diff"`: the median absolute deviation ([stats::mad()]) of the
#'   differences between successive readings in order of position, over
#'   `sqrt(2)`, since the difference of two readings carries the noise of
#'   both. A baseline that changes slowly beside the spacing of the readings,
#'   and peaks wider than a few readings, barely move it, so it needs neither
#'   to be removed first. Differences that are not numbers (of two infinite
#'   values) are left out. It assumes the noise of one reading is
#'   independent of the next: on a smoothed signal, whose successive readings
#'   move together, it comes out far too small.
#' * `"mad"`: [stats::mad()] of the readings themselves (over the baseline,
#'   when one is given). It does not rely on independent readings, so it
#'   suits smoothed signals; but anything that is not noise, a drift or the
#'   peaks, adds to it unless most readings are baseline, so remove the
#'   baseline first.
#'
#' The readings are the rows with a value and a finite position, in order of
#' position (rows at one position in the order of their rows).
#'
#' @inheritParams find_peaks
#' @param method `"diff"` (the default) or `"mad"`: how the noise is
#'   estimated (see Details).
#' @param baseline `NULL` or a numeric vector of one value per row of
#'   `points`, such as [find_baseline()] returns: the noise is estimated on
#'   the values minus the baseline. A missing baseline leaves that row out.
#' @param by `NULL`, or the names or numbers of the columns of `points` whose
#'   values tell one series from another, as for [window_peaks()]: the noise
#'   of each series is then estimated from its rows alone. With `by`,
#'   `columns` are by default the first two columns that are not `by`
#'   columns.
#' @return A single number; `NA` when there are fewer than two readings.
#'   With `by`, a data frame (of the class of `points`) with the `by`
#'   columns, then `noise`: one row per series, in order of first
#'   appearance.
#' @seealso [find_peaks()], whose `min_snr` compares heights with it.
#' @export
#' @examples
#' x <- seq(0, 10, by = 0.01)
#' y <- sin(x) + rnorm(length(x), sd = 0.2)
#' estimate_noise(cbind(x, y))  # about 0.2
#'
#' # smoothed, the readings move together: "diff" sees little noise
#' smooth <- as.numeric(stats::filter(y, rep(1 / 9, 9)))
#' estimate_noise(cbind(x, smooth))
#' estimate_noise(cbind(x, smooth), method = "mad",
#'                baseline = sin(x))  # about 0.2 / 3
#'
#' # one estimate per sensor
#' d <- data.frame(sensor = rep(c("quiet", "loud"), each = 500), time = c(x[1:500], x[1:500]),
#'                 level = c(rnorm(500, sd = 0.1), rnorm(500, sd = 2)))
#' estimate_noise(d, by = "sensor")
estimate_noise <- function(points, columns = c(1, 2), method = c("diff", "mad"),
                           baseline = NULL, by = NULL) {
  if (is.null(by)) {
    xy <- read_points(points, columns, columns_given = !missing(columns))
  } else {
    found <- series_points(points, by, columns, !missing(columns))
    xy <- found$xy
  }
  method <- check_choice(method, "method", noise_methods)
  check_baseline(baseline, length(xy$x))
  y <- xy$y
  if (!is.null(baseline)) y <- y - as.double(baseline)
  if (is.null(by)) {
    # only the values in order of position are needed from here on
    x <- xy$x
    xy <- NULL
    y <- signal_order(x, y)$y
    x <- NULL
    return(noise_of(y, method))
  }
  series <- found$series
  columns <- key_columns(found$keys, found$names, found$of$first)
  columns$noise <- if (method == "mad") series_mad(xy$x, y, series$sid, series$count)
    else series_noise(walled_signal(xy$x, y, series$sid), method, series$count)
  as_class_of(new_data_frame(columns), points)
}

noise_methods <- c("diff", "mad")

# The noise of readings already in order of position.
# The steps and their deviations are made a block at a time, and the steps
# let go before the deviations' median, so that at most two vectors of the
# signal's length are held at once; the result is stats::mad()'s, as
# `1.4826 * median(abs(steps - median(steps)))`.
noise_of <- function(y, method = "diff") {
  n <- length(y)
  if (n < 2) return(NA_real_)
  if (method == "mad") return(stats::mad(y))
  steps <- in_blocks(n - 1L, function(i) y[i + 1L] - y[i])
  if (anyNA(steps)) steps <- steps[!is.na(steps)]
  if (length(steps) == 0) return(NA_real_)
  centre <- stats::median(steps)
  steps <- in_blocks(length(steps), function(i) abs(steps[i] - centre))
  # over a long signal, let the steps go before the median copies the
  # deviations
  if (n > 1e6) invisible(gc(verbose = FALSE))
  1.4826 * stats::median(steps) / sqrt(2)
}

# A double vector of length `n` whose elements `i` are `f(i)`, made over
# blocks of `i` so that no temporary of length `n` is made.
in_blocks <- function(n, f, size = 1048576L) {
  out <- double(n)
  for (first in seq.int(1, n, by = size)) {
    i <- seq.int(first, min(n, first + size - 1))
    out[i] <- f(i)
  }
  out
}
