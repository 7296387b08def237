#' Peak value inside one window
#'
#' Finds the largest value among the points whose position lies strictly
#' inside the window `(pstart, pstop)`, and returns it with its position.
#'
#' A point is inside when `pstart < position < pstop`; both comparisons are
#' strict, and false when either side is `NA` or `NaN`. So a point at a bound,
#' a point with a missing or infinite position, and every point of a window
#' with a missing bound or with `pstart >= pstop`, is never inside.
#'
#' The result tells three cases apart:
#'
#' | Window holds | Result |
#' |---|---|
#' | points with at least one non-missing value | `c(value, position)` of the largest value |
#' | points whose values are all `NA` or `NaN` | `c(NA, NA)` |
#' | no point | `c(0, NA)` |
#'
#' Missing values (`NA` and `NaN`) are skipped. Among equal largest values
#' the one in the lowest row wins, whatever the order of positions. A value of
#' `-Inf` counts as a value: a window holding only `-Inf` values returns
#' `-Inf`.
#'
#' @param points A numeric matrix with positions in column 1 and values in
#'   column 2; further columns are ignored. Rows may come in any order.
#'   Integer and logical matrices are used as doubles. A matrix of fewer than
#'   two columns gives the warning "subscript out of bounds (index i >= vector
#'   size n)" for each element it lacks, read as `NA`.
#' @param pstart,pstop Single numbers: the window's exclusive bounds.
#' @return A double vector of length 2: the peak value and its position.
#' @seealso [peakvalues_batch()] for many windows in one call.
#' @export
#' @examples
#' points <- cbind(position = c(1, 2, 3, 4, 5), value = c(10, 50, 30, 50, 20))
#' peakvalues(points, 1, 5)   # 50 at position 2: the lower row wins the tie
#' peakvalues(points, 2, 4)   # only position 3 is strictly inside
#' peakvalues(points, 5, 9)   # no point inside: c(0, NA)
#'
#' points[3, "value"] <- NA
#' peakvalues(points, 2, 4)   # inside, but no value: c(NA, NA)
peakvalues <- function(points, pstart, pstop) {
  keep_random_state()
  .Call(`_tolvarin_peakvalues_cpp`, points, pstart, pstop)
}

#' Peak values inside many windows
#'
#' Answers many windows over one points matrix in a single call: column `i`
#' of the result is `peakvalues(points, pstarts[i], pstops[i])`.
#'
#' Windows may come in any order, overlap, repeat or be empty; each is
#' answered on its own, with the rules and the three outcomes of
#' [peakvalues()].
#'
#' A batch is answered in whichever way its size makes cheapest: one scan
#' of the rows per window (a few windows); one pass over the rows for all
#' windows at once, with memory in proportion to the number of windows; or
#' from the rows in position order (many windows, or positions already
#' sorted, which are used in place). From those, windows that come in the
#' order of their positions, such as a window centred on every point in
#' position order, are answered in one sweep, in time proportional to the
#' windows and the rows together; windows in no order are sorted by their
#' starts first when they are many, and searched for one by one otherwise.
#' The way is chosen from the numbers of rows and windows, from whether the
#' positions are sorted and whether the windows seem to be; all ways give
#' the same result, bit for bit. When the memory for a faster way cannot be
#' had, one that needs less is used, down to the scan, which needs none:
#' only the result itself must fit.
#'
#' @inheritParams peakvalues
#' @param pstarts,pstops Numeric vectors of equal length: the exclusive lower
#'   and upper bounds of the windows. Lengths that differ are an error,
#'   "pstarts and pstops must have equal length".
#' @return A double matrix with 2 rows and one column per window: row 1 holds
#'   the peak values, row 2 their positions. No windows give a 2 x 0 matrix.
#' @seealso [peakvalues()] for the rules of one window.
#' @export
#' @examples
#' points <- cbind(position = c(1, 2, 3, 4, 5), value = c(10, 50, 30, 50, 20))
#' peakvalues_batch(points, pstarts = c(0, 2, 5), pstops = c(6, 4, 9))
peakvalues_batch <- function(points, pstarts, pstops) {
  keep_random_state()
  .Call(`_tolvarin_peakvalues_batch_cpp`, points, pstarts, pstops)
}
