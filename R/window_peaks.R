#' Peaks of windows, as a data frame that says what each window held
#'
#' Answers every window (`starts[i]`, `stops[i]`) over `points` and returns
#' one row per window: its bounds, the largest value inside and its
#' position, the row of `points` that holds it, and what the window held.
#' It is [peakvalues_batch()] in R's terms: positions and bounds keep their
#' class (POSIXct, Date, difftime), either end of a window may be closed,
#' and an empty window is told apart from a window whose largest value is 0.
#'
#' A point is inside a window by `bounds`, as in `dplyr::between()`:
#' `"()"` (the default) leaves both bounds out, `"[)"` takes the start in,
#' `"(]"` the stop, `"[]"` both. A closed bound is exact for every double: a
#' point exactly on it is inside and no other point comes in. A point with a
#' missing or infinite position is never inside any window.
#'
#' Of equal largest values, the point in the lowest row wins, as everywhere
#' in the package; `row` is that row, so that other columns of a data frame
#' can be joined to the answer (`points[result$row, ]`).
#'
#' @param points A data frame (base, tibble or data.table) or a numeric
#'   matrix, with positions and values in the two columns that `columns`
#'   picks. Positions may be numbers, Dates, POSIXct (or POSIXlt) times or
#'   difftimes; values numbers. Rows may come in any order.
#' @param starts,stops The windows' bounds, of the positions' kind: POSIXct
#'   times for POSIXct positions, Dates for Dates, difftimes (in any units)
#'   for difftimes, numbers for numbers. Vectors of equal length, or of
#'   length 1 to go with every window. `NA` bounds give a window that holds
#'   nothing.
#' @param bounds Which ends of a window are closed: `"()"`, `"[)"`, `"(]"`
#'   or `"[]"`.
#' @param columns The positions' and the values' columns, by name or number.
#'   By default the first two, which may not be named `value` and
#'   `position` in that order.
#' @return A data frame with one row per window and the columns
#'   * `start`, `stop`: the bounds, in the positions' class and time zone;
#'   * `value`, `position`: the largest value inside and its position (in
#'     the positions' class), both `NA` unless the window has a peak;
#'   * `row`: the row of `points` that holds the peak (an integer), or `NA`;
#'   * `outcome`: a factor with the levels `"peak"` (the window holds a
#'     value), `"all_missing"` (it holds points, but all their values are
#'     `NA` or `NaN`), `"empty"` (it holds no point, also when
#'     `start >= stop`) and `"missing_bound"` (a bound is `NA`).
#' @seealso [peakvalues_batch()], which answers the windows.
#' @export
#' @examples
#' readings <- data.frame(
#'   time = as.POSIXct("2024-01-01 00:00", tz = "UTC") + c(0, 1200, 3600, 4000, 9000),
#'   temperature = c(-3.5, -1.25, -2, NA, -4)
#' )
#' hours <- seq(as.POSIXct("2024-01-01 00:00", tz = "UTC"), by = "hour",
#'              length.out = 4)
#' # The warmest reading of each hour, with the reading at the full hour in it.
#' window_peaks(readings, hours, hours + 3600, bounds = "[)")
#'
#' # The row joins the answer to the other columns.
#' peaks <- window_peaks(readings, hours[1], hours + 3600)
#' readings[peaks$row, ]
window_peaks <- function(points, starts, stops, bounds = c("()", "[)", "(]", "[]"),
                         columns = c(1, 2)) {
  bounds <- check_bounds_kind(bounds)
  data <- points_columns(points, columns, columns_given = !missing(columns))
  starts <- bounds_numbers(starts, data$proto, "starts")
  stops <- bounds_numbers(stops, data$proto, "stops")
  windows <- recycle_windows(starts, stops)
  open <- open_bounds(windows$starts, windows$stops, bounds)
  ranks <- value_ranks(data$y)
  pairs <- peakvalues_batch(cbind(data$x, ranks$rank), open$starts, open$stops)
  rank <- pairs[1, ]
  position <- pairs[2, ]
  none <- which(is.na(position))
  outcome <- window_outcome(rank, none, windows)
  # An empty window's (0, NA) would read as rank 0.
  rank[none] <- NA
  row <- ranks$row[rank]
  new_data_frame(list(
    start = restore(windows$starts, data$proto),
    stop = restore(windows$stops, data$proto),
    value = restore(data$y[row], data$value_proto),
    position = restore(position, data$proto),
    row = row,
    outcome = outcome
  ))
}

# The batch finds the peak's value and position, but not its row. So it is
# asked for the rank of each row instead of its value: rows ordered by value,
# largest first and equal values by row (the radix sort keeps ties in row
# order, and -0 with +0), are ranked from the count of values down to 1, so
# that the largest rank inside a window is the row the value itself would
# pick (the lowest of the rows with the largest value). Missing values stay
# missing. `row[rank]` turns a rank back into its row.
value_ranks <- function(y) {
  by_value <- order(y, decreasing = TRUE, na.last = NA, method = "radix")
  rank <- rep(NA_real_, length(y))
  rank[by_value] <- length(by_value):1
  list(rank = rank, row = rev(by_value))
}

# What each window held, from its pair: (rank, position) for a peak, (NA,
# NA) for points with missing values only, (0, NA) for none; a window with a
# missing bound holds none, but says so.
window_outcome <- function(rank, none, windows) {
  code <- rep(1L, length(rank))
  code[none] <- ifelse(is.na(rank[none]), 2L, 3L)
  if (anyNA(windows$starts) || anyNA(windows$stops)) {
    code[is.na(windows$starts) | is.na(windows$stops)] <- 4L
  }
  structure(code, levels = c("peak", "all_missing", "empty", "missing_bound"),
            class = "factor")
}
