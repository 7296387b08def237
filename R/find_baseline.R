#' Find the baseline of a signal
#'
#' The morphological opening of the signal over windows of positions: for
#' each row the smallest value within `halfwidth` of its position, the window
#' `(x[i] - halfwidth, x[i] + halfwidth)`; then for each row the largest of
#' those minima within `halfwidth` of it. A peak narrower than the window
#' cannot lift it, while a drift slow beside the window comes through. Each
#' step asks [peakvalues_batch()] for a window on every row, a block of rows
#' at a time over positions in order, which needs less memory; rows in no
#' order are ordered by position once, and then read so.
#'
#' Windows are those of [peakvalues()], open at both ends, over the rows in
#' any order. Missing values (`NA`, `NaN`) are skipped, so a row with a
#' missing value still gets the baseline at its position. A row with a
#' missing or infinite position gets `NA`, as does a row whose window holds
#' no value.
#'
#' The opening runs along the bottom of the noise. With `centred = TRUE` it
#' is lifted by the median of the values over it, so that it runs through
#' the middle of the noise instead: the baseline to measure heights from
#' when the threshold comes from the noise, as with `min_snr` in
#' [find_peaks()].
#'
#' @inheritParams find_peaks
#' @param halfwidth A single positive finite number: how far the windows
#'   reach on each side, in the positions' units, or a difftime for times
#'   and dates. Peaks narrower than twice this are left out of the baseline.
#' @param centred `TRUE` or `FALSE`: whether to lift the opening to the
#'   middle of the noise.
#' @param by `NULL`, or the names or numbers of the columns of `points` whose
#'   values tell one series from another, as for [window_peaks()]: each
#'   row's baseline is then that of its series' rows alone. A series that
#'   lies in one run of rows (spectrum after spectrum) is read where it
#'   stands, a long one on its own and short ones a block of rows at a time;
#'   rows in no such order are first ordered by series and position. With
#'   `by`, `columns` are by default the first two columns that are not `by`
#'   columns.
#' @return A double vector with one value per row of `points`, in the rows'
#'   order (with `by` too).
#' @seealso [find_peaks()], which measures peaks over a baseline.
#' @export
#' @examples
#' x <- seq(0, 100, by = 0.1)
#' y <- 1 + 0.02 * x + 4 * exp(-(x - 50)^2 / 2) + rnorm(length(x), sd = 0.1)
#' signal <- cbind(x, y)
#' baseline <- find_baseline(signal, halfwidth = 10)
#' range(baseline)
#' peak <- which.max(y)
#' c(y[peak], baseline[peak])  # the peak does not lift the baseline
#' find_baseline(cbind(1:5, c(1, 5, 1, NA, 2)), halfwidth = 1.5)
#'
#' # two spectra in one long frame, a baseline for each
#' spectra <- data.frame(spectrum = rep(c("a", "b"), each = 5), mz = c(1:5, 1:5),
#'                       intensity = c(1, 5, 1, 2, 2, 8, 9, 8, 7, 9))
#' find_baseline(spectra, halfwidth = 1.5, by = "spectrum")
find_baseline <- function(points, halfwidth, centred = FALSE, columns = c(1, 2),
                          by = NULL) {
  # without `by`, the values of a double matrix are read from it where they
  # stand
  data <- read_points(points, columns, by, columns_given = !missing(columns),
                      need = c("x", if (is.null(by)) "values" else "y"))
  halfwidth <- check_halfwidth(halfwidth, data$proto)
  check_flag(centred, "centred")
  if (is.null(by)) {
    baseline <- if (positions_in_order(data)) {
      opening(data$x, data$y, halfwidth, matrix = data$matrix, sorted = TRUE)
    } else {
      # rows in no order: ordered once, then in blocks as for rows in order
      runs_opening(data$x, data$y, halfwidth, position_runs(data), data$matrix)
    }
    if (centred) {
      data$x <- NULL
      # over a long signal, the opening's own vectors let go first
      let_go(data$n, full = TRUE)
      # the values, or a fresh copy of the matrix's, turned into what lies
      # over the opening in the same vector
      over <- (if (is.null(data$y)) data$matrix[, 2] else data$y) - baseline
      if (anyNA(over)) over <- over[!is.na(over)]
      baseline <- baseline + steady_median(over)
    }
    return(baseline)
  }
  # each series over its own rows, run by run (as the rows stand when each
  # series is a run of rows, else ordered once by series and position), or
  # many short runs as one coded batch of positions moved apart
  series <- points_series(data)
  # how the series would be moved apart, made only if the road asks
  delayedAssign("shift", if (series$runs) {
    position_shift(data$x, halfwidth, series$count, positions_finite(data))
  })
  if (runs_road(data, shift)) {
    baseline <- runs_opening(data$x, data$y, halfwidth, position_runs(data), centred = centred)
    lift <- attr(baseline, "lift")
    attr(baseline, "lift") <- NULL
  } else {
    baseline <- opening(shifted_positions(data$x, series_ids(data), halfwidth, series$count,
                                          shift = shift), data$y, halfwidth)
    lift <- if (centred) {
      median_per_code(data$y - baseline, series_ids(data), series$count, na.rm = TRUE)
    }
  }
  if (centred) {
    # each series' median of what lies over its opening, given to its rows
    baseline <- baseline + if (series$runs) rep.int(lift, series$size) else lift[series_ids(data)]
  }
  baseline
}

# The largest, over each row's window, of the smallest value of each row's
# window (the largest of the values negated). A window without a value, or
# without a row, gives NA. The windows are those of `halfwidth` unless
# `starts` and `stops` are given. Over positions in order the windows go to
# the batch a block at a time, with just the rows they can hold, so that
# neither the bounds nor the batch's answer is ever made for every row. `y`
# may be NULL when `matrix`, a double matrix, holds the values in its second
# column. `sorted` says whether x ascends with no NA, when the caller knows.
#
# With `rows`, x is the positions of those rows of the `n` rows of `y` (or
# of `matrix`), in order of position, and the answer is for all `n` rows in
# their own order (NA for those not in `rows`): the values are read at
# their rows and the answers put there a block at a time, so that neither
# is ever made in order of position for every row.
opening <- function(x, y, halfwidth, starts = NULL, stops = NULL,
                    matrix = NULL, sorted = NULL, rows = NULL, n = NULL) {
  blocks <- if (is.null(starts)) window_blocks(x, halfwidth, sorted)
  # the windows of `halfwidth` about finite positions that no rounding
  # shuts out of their own window all hold a row: none is empty
  full <- is.null(starts) && own_windows(x, halfwidth, sorted)
  if (!is.null(blocks)) {
    lows <- blocked_max(blocks, x, y, halfwidth, negate = TRUE, matrix, full, read = rows)
    return(blocked_max(blocks, x, lows, halfwidth, full = full, write = rows, n = n))
  }
  if (is.null(y)) y <- matrix[, 2]
  if (!is.null(rows)) {
    out <- rep(NA_real_, n)
    out[rows] <- opening(x, y[rows], halfwidth, sorted = sorted)
    return(out)
  }
  if (is.null(starts)) {
    starts <- x - halfwidth
    stops <- x + halfwidth
  }
  # one matrix for both steps, its values overwritten by the minima; the
  # windows are the same in both, and so are those without a row, (0, NA)
  # in both (of a window whose values are all missing, (NA, NA), the second
  # step may find minima)
  points <- cbind(x, -y)
  pairs <- peak_pairs(points, starts, stops)
  empty <- if (!full) which(is.na(pairs[2, ]) & !is.na(pairs[1, ]))
  points[, 2] <- -pairs[1, ]
  rm(pairs)
  points[empty, 2] <- NA
  out <- window_max(points, starts, stops, full = TRUE)
  out[empty] <- NA
  out
}

# Whether every window of `halfwidth` about the positions `x` holds its own
# row: all are finite, and `halfwidth` is at least twice the spacing of
# doubles at the largest of them, so that x - halfwidth < x < x + halfwidth
# for each. `sorted`: x ascends with no NA, and its ends tell.
own_windows <- function(x, halfwidth, sorted = NULL) {
  n <- length(x)
  if (n == 0) return(TRUE)
  ends <- if (isTRUE(sorted)) c(x[1], x[n]) else c(min(x), max(x))
  all(is.finite(ends)) && halfwidth >= max(abs(ends)) * 2^-51
}

# Each row's window maximum of `y` (of `-y`, negated back, with `negate =
# TRUE`: the minimum), block by block as window_blocks() cuts the rows; `y`
# may be NULL as for opening(). `full`: no window is empty. With `read`, the
# value of place p is that of row read[p] of `y` (or `matrix`); with
# `write`, the answer of place p goes to row write[p] of `n` (NA for the
# others).
blocked_max <- function(blocks, x, y, halfwidth, negate = FALSE,
                        matrix = NULL, full = FALSE, read = NULL, write = NULL,
                        n = NULL) {
  out <- if (is.null(write)) double(length(x)) else rep(NA_real_, n)
  for (k in seq_along(blocks$first)) {
    rows <- blocks$first[k]:blocks$last[k]
    near <- blocks$from[k]:blocks$to[k]
    at <- x[rows]
    from <- if (is.null(read)) near else read[near]
    values <- if (is.null(y)) matrix[from, 2] else y[from]
    into <- if (is.null(write)) rows else write[rows]
    if (negate) {
      out[into] <- -window_max(cbind(x[near], -values), at - halfwidth,
                               at + halfwidth, full)
    } else {
      out[into] <- window_max(cbind(x[near], values), at - halfwidth,
                              at + halfwidth, full)
    }
    allow_interrupt()
  }
  out
}

# Each window's peak value, NA for a window without a row as for one
# without a value (`full`: no window is empty).
window_max <- function(points, starts, stops, full = FALSE) {
  pairs <- peak_pairs(points, starts, stops)
  if (full) return(pairs[1, ])
  empty <- which(is.na(pairs[2, ]))
  out <- pairs[1, ]
  rm(pairs)
  out[empty] <- NA
  out
}
