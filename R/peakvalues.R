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
#' @section Errors and warnings:
#' Errors of the search are R conditions with the classes `c(<class>,
#' "C++Error", "error", "condition")`, so that a handler can catch each kind
#' by its class:
#'
#' | Cause | Class | Message |
#' |---|---|---|
#' | `pstart` or `pstop` not of length 1 | `Rcpp::not_compatible` | `Expecting a single value: [extent=0].` |
#' | an argument that is not numeric, logical, complex or raw (a string, a list, `NULL`) | `Rcpp::not_compatible` | `Not compatible with requested type: [type=character; target=double].` |
#' | `points` not a matrix or a data frame (a plain vector, a 3-d array) | `Rcpp::not_a_matrix` | `Not a matrix.` |
#' | `pstarts` and `pstops` of different lengths | `Rcpp::exception` | `pstarts and pstops must have equal length` |
#' | `pstarts` with 2^31 or more elements | `Rcpp::exception` | `pstarts and pstops must have fewer than 2^31 elements` |
#' | no memory for the result (or for converting an argument) | `simpleError` | R's own `cannot allocate vector of size ...` |
#'
#' Of these conversions, when several arguments are unusable, the error is
#' the one of the argument that stands last.
#'
#' Before them, the R functions check what the search cannot: a factor bound
#' (whose level codes are no positions), a classed number such as
#' `bit64::integer64` (whose doubles are not its values) as a bound or as
#' `points`, a data frame column that holds no numbers, times or dates,
#' bounds of another kind than the positions of a data frame, and columns
#' named `value` and `position` in that order. These errors have the classes
#' `c("tolvarin_error_argument", "tolvarin_error", "error", "condition")`,
#' with no `"C++Error"`, and name the argument and what it got, for example
#' "`pstart` must be numbers, times or dates, not a factor.". They come in
#' this order: `points` (a data frame, or a matrix with `columns` given),
#' then `pstop`, then `pstart`; so `peakvalues(points, factor(1), "a")`
#' names `pstart`, which the R functions refuse, before the conversion of
#' `"a"` is reached.
#'
#' A matrix needs at least two columns. With fewer, each element the search
#' reads past the end gives the warning "subscript out of bounds (index i >=
#' vector size n)" and reads as `NA`. A complex argument with an imaginary
#' part gives R's own warning "imaginary parts discarded in coercion".
#'
#' @param points A numeric matrix with positions in column 1 and values in
#'   column 2, further columns ignored; or a data frame (base, tibble or
#'   data.table) whose two `columns` are the positions and the values,
#'   as numbers (double, integer or logical), Dates, POSIXct (or POSIXlt)
#'   times or difftimes. Rows may come in any order. Integer and logical
#'   matrices are used as doubles; a classed matrix (such as one of
#'   `bit64::integer64`) is refused. See [window_peaks()] to keep the
#'   positions' class in the result.
#' @param columns The positions' and the values' columns, by name or number:
#'   by default the first two, which may not be named `value` and `position`
#'   in that order. A matrix with its columns given is read as a data frame
#'   would be.
#' @param pstart,pstop Single numbers: the window's exclusive bounds. With a
#'   data frame, of the positions' kind: POSIXct times for POSIXct positions,
#'   Dates for Dates, difftimes (in any units) for difftimes. A POSIXlt bound
#'   is taken as the POSIXct time it stands for; a factor is refused.
#' @return A double vector of length 2: the peak value and its position (in
#'   the positions' numbers: seconds for POSIXct, days for Dates, the
#'   positions' units for difftimes).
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
peakvalues <- function(points, pstart, pstop, columns = c(1, 2)) {
  call <- routine_arguments(points, pstart, pstop, c("pstart", "pstop"),
                            columns, !missing(columns))
  keep_random_state()
  .Call(`_tolvarin_peakvalues_cpp`, call$points, call$starts, call$stops)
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
#' One call runs to its end: the batch never asks R whether a user interrupt
#' is pending, so Ctrl-C, a caller's `tryCatch(..., interrupt = )` or an
#' expired [setTimeLimit()] takes effect once it has returned. The largest
#' batches take seconds: 1e7 windows over 1e8 shuffled rows take about 5 s
#' (4.6 s with windows of 10 rows each, 5.4 s with a hundredth of the rows,
#' on a shared cloud VM with an AMD EPYC). The package's R functions,
#' [window_peaks()], [find_peaks()], [find_baseline()], [estimate_noise()] and
#' the chunked functions, can be interrupted between their steps, each of
#' which is bounded: over positions in order [find_peaks()] and
#' [find_baseline()] send their windows here a block at a time. A step that
#' is one large batch still runs to its end first.
#'
#' @inheritParams peakvalues
#' @inheritSection peakvalues Errors and warnings
#' @param pstarts,pstops Numeric vectors of equal length: the exclusive lower
#'   and upper bounds of the windows, of the positions' kind as for
#'   [peakvalues()]. Lengths that differ are an error, "pstarts and pstops
#'   must have equal length".
#' @return A double matrix with 2 rows and one column per window: row 1 holds
#'   the peak values, row 2 their positions. No windows give a 2 x 0 matrix.
#' @seealso [peakvalues()] for the rules of one window; [window_peaks()]
#'   for a data frame of the answers that keeps the positions' class, tells
#'   an empty window from a peak of 0, gives the winning row and takes
#'   closed bounds.
#' @export
#' @examples
#' points <- cbind(position = c(1, 2, 3, 4, 5), value = c(10, 50, 30, 50, 20))
#' peakvalues_batch(points, pstarts = c(0, 2, 5), pstops = c(6, 4, 9))
peakvalues_batch <- function(points, pstarts, pstops, columns = c(1, 2)) {
  call <- routine_arguments(points, pstarts, pstops, c("pstarts", "pstops"),
                            columns, !missing(columns))
  keep_random_state()
  .Call(`_tolvarin_peakvalues_batch_cpp`, call$points, call$starts, call$stops)
}

# The three arguments as the routines take them. A matrix and its bounds go
# as they are, so that the routines' own conversions and errors hold, but a
# factor bound or a classed number (an integer64) is refused and a POSIXlt
# bound taken as POSIXct. A data frame, or a matrix whose `columns` are
# given, gives the matrix of those two columns, and its bounds must be of
# the positions' kind.
routine_arguments <- function(points, starts, stops, names, columns,
                              columns_given) {
  if (!is.data.frame(points) && !columns_given) {
    if (is_classed_number(points)) {
      stop_argument("points", "a numeric matrix or a data frame", describe(points))
    }
    stops <- plain_bounds(stops, names[2])
    return(list(points = points, starts = plain_bounds(starts, names[1]),
                stops = stops))
  }
  data <- read_points(points, columns, columns_given = columns_given, need = "matrix")
  stops <- bounds_numbers(stops, data$proto, names[2])
  list(points = points_matrix(data),
       starts = bounds_numbers(starts, data$proto, names[1]), stops = stops)
}

# The batch for the package's own functions: `matrix` a double or integer
# matrix of positions and values, `starts` and `stops` plain doubles, all
# checked already, so the exported function's checks are not run again.
peak_pairs <- function(matrix, starts, stops) {
  keep_random_state()
  .Call(`_tolvarin_peakvalues_batch_cpp`, matrix, starts, stops)
}
