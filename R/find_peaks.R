#' Find the peaks of a signal
#'
#' Picks the points that are the peak of their own neighbourhood: point `i`
#' is a peak when the largest value within `halfwidth` of its position, the
#' window `(x[i] - halfwidth, x[i] + halfwidth)`, is its own, and its value
#' is at least `min_height`. All the windows are answered in one call of
#' [peakvalues_batch()], so finding the peaks costs about as much as one
#' batch with a window on every point.
#'
#' Each window is answered by the rules of [peakvalues()], so:
#'
#' * Peaks are about `halfwidth` apart at least: of two points inside each
#'   other's windows, only the one with the larger value, or of equal values
#'   the one in the lower row, can be a peak.
#' * So equal values within `halfwidth` of each other, such as a narrow
#'   plateau, give one peak: the point in the lowest row. With rows in
#'   position order, a plateau of any width gives one peak, its first point.
#' * Rows with the same position and value count once, as the first of them.
#' * A point with a missing (`NA`, `NaN`) value, or a missing or infinite
#'   position, is never a peak; missing values are skipped in the windows
#'   of the others. Nor is a point whose position is so large beside
#'   `halfwidth` that, rounded, its window leaves it out.
#'
#' The value is compared with `min_height` as it is: to pick peaks over a
#' drifting baseline, subtract the baseline from the values first (see
#' `vignette("tolvarin")`).
#'
#' @param points A numeric (double or integer) matrix with positions in
#'   column 1 and values in column 2; further columns are ignored. Rows may
#'   come in any order.
#' @param halfwidth A single positive finite number: how far from a point
#'   the values it must exceed may lie.
#' @param min_height A single number: the lowest value a peak may have.
#' @return A data frame with one row per peak, in order of position, and the
#'   columns `row` (the peak's row in `points`, an integer), `position` and
#'   `value`. No peak gives a data frame of zero rows.
#' @seealso [peakvalues_batch()], which answers the windows.
#' @export
#' @examples
#' points <- cbind(
#'   position = 1:9,
#'   value = c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6)
#' )
#' find_peaks(points, halfwidth = 1.5)  # 4, the first of the 3s, and 0.6
#' find_peaks(points, halfwidth = 1.5, min_height = 1)
#' find_peaks(points, halfwidth = 3.5)  # the 3s lie within 3.5 of the 4
find_peaks <- function(points, halfwidth, min_height = -Inf) {
  check_peak_arguments(points, halfwidth, min_height)
  position <- as.double(points[, 1])
  value <- as.double(points[, 2])
  pairs <- peakvalues_batch(points, position - halfwidth, position + halfwidth)
  # A missing value or position makes the comparison NA, which which() drops.
  own <- which(pairs[1, ] == value & pairs[2, ] == position &
    value >= min_height)
  # Rows at one position share a window and so its pair: the first such row
  # is the one the batch found, whatever its twins hold.
  own <- own[!duplicated(position[own])]
  own <- own[order(position[own])]
  data.frame(row = own, position = position[own], value = value[own])
}

check_peak_arguments <- function(points, halfwidth, min_height) {
  if (!is.matrix(points) || !is.numeric(points) || ncol(points) < 2) {
    stop("`points` must be a numeric matrix with at least 2 columns",
         call. = FALSE)
  }
  if (!is.numeric(halfwidth) || length(halfwidth) != 1 ||
      !is.finite(halfwidth) || halfwidth <= 0) {
    stop("`halfwidth` must be a single positive finite number", call. = FALSE)
  }
  if (!is.numeric(min_height) || length(min_height) != 1 || is.na(min_height)) {
    stop("`min_height` must be a single number, not NA", call. = FALSE)
  }
}
