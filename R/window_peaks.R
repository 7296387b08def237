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
#' `"()"` (the default) leaves both bounds out, `"(]"` takes the stop in,
#' `"[]"` both, and `"[)"` the start. A closed bound is exact for every
#' double: a point exactly on it is inside and no other point comes in. A
#' point with a missing or infinite position is never inside any window.
#'
#' Of equal largest values, the point in the lowest row wins, as everywhere
#' in the package; `row` is that row, so that other columns of a data frame
#' can be joined to the answer with `points[result$row, ]`.
#'
#' With `extreme = "min"` each window's lowest value is found instead, by
#' the same rules: of equal lowest values the lowest row wins (-0 and +0
#' are equal, and `value` is the reading itself, bit for bit, a -0 staying
#' -0), and `NA` and `NaN` values are skipped. The result then carries the
#' attribute `"extreme"`, set to `"min"`; a result of the largest values
#' has none.
#'
#' A window whose start is after its stop holds nothing and is `"empty"`.
#' When every window with both bounds is so, the starts and stops were most
#' likely swapped, and a warning says so, once.
#'
#' @section Windows as a data frame:
#' In place of `starts` and `stops`, the windows may be given as one data
#' frame with columns `start` and `stop` (and any others, which are not
#' read), as `window_peaks(points, windows)`. A data frame of windows may
#' bring its bounds with it in its attribute `"bounds"`:
#' [calendar_windows()] returns periods that bring `"[)"`, so that
#' `window_peaks(readings, calendar_windows(readings$time, "hour"))` puts a
#' reading on the full hour in the hour it starts. A `bounds` given holds
#' over the one brought; without either, the default `"()"` holds. The
#' attribute stays with rows picked by `[`, as `hours[hours$start >= t, ]`.
#'
#' @section Many series in one frame:
#' With `by`, the rows of `points` that share the values of the `by`
#' columns are one series, such as one sensor's readings, and each series
#' is answered as `window_peaks()` answers its rows alone, with `row`
#' counting the rows of `points` as given. Keys compare as [match()]
#' compares them: -0 and +0 are one key, `NA` is a key like any other (one
#' series of the rows whose key is `NA`), and of a double key `NaN` is
#' another key than `NA`; a factor compares by its levels, times and dates
#' by the instants they stand for, and a `bit64::integer64` as the integers
#' it holds (0 and `NA` are two series; `groups` for such a column must be
#' `integer64` too, or `NA`). With several `by` columns, a series is one
#' combination of their values; memory grows with the rows, whatever the
#' number of combinations the columns could make. The series are answered
#' together, not one call each (see "Layouts").
#'
#' With `groups = NULL` every window is answered in every series: the
#' result has a row for each series and window, all the windows of the
#' first series, then those of the second, series in the order in which
#' their keys first appear in `points`. With `groups`, each window is
#' answered in its own series only, one row per window in the given order;
#' a key that no row of `points` has gives an `"empty"` window, unless a
#' bound of the window is missing: `"missing_bound"` is told first.
#'
#' With `empty = "drop"`, only the pairs of a series and a window in which
#' rows of the series lie are answered, as a grouped maximum gives only the
#' groups that occur: hourly maxima per sensor need neither `groups` nor a
#' filter afterwards, and the result's memory is that of the pairs that
#' occur, however many series and windows there are. With `groups`, a
#' window whose key no row has is left out too.
#'
#' @section Layouts:
#' How the rows are laid out is read from them, and each layout is answered
#' its own way, every way giving the same answer to the bit:
#'
#' * windows that do not overlap, so that no point can lie in two of them
#'   (the periods of [calendar_windows()], or any windows whose stops, in
#'   order of their starts, come no later than the next start), are
#'   answered from the one window each row may lie in, found for all rows
#'   at once, in any layout;
#' * rows in position order (series interleaved, as readings come in time
#'   order) are answered from their place among all positions;
#' * each series in one run of rows, in position order within the run (one
#'   sensor after another, one spectrum after another), is read where it
#'   stands, without ordering the rows;
#' * rows in no order are ordered once by series and position.
#'
#' Runs in position order cost least, then rows in position order, then
#' rows in no order. A maximum over the preceding hour at every reading,
#' each in its own series, is
#' `window_peaks(readings, readings$time - 3600, readings$time, bounds = "(]",
#' by = "sensor", groups = readings$sensor)`.
#'
#' @param points A data frame (base, tibble or data.table) or a numeric
#'   matrix, with positions and values in the two columns that `columns`
#'   picks. Positions may be numbers, Dates, POSIXct (or POSIXlt) times or
#'   difftimes; values numbers. Rows may come in any order.
#' @param starts,stops The windows' bounds, of the positions' kind: POSIXct
#'   times for POSIXct positions, Dates for Dates, difftimes (in any units)
#'   for difftimes, numbers for numbers. Vectors of equal length, or of
#'   length 1 to go with every window. `NA` bounds give a window that holds
#'   nothing. Or `starts` a data frame of windows with columns `start` and
#'   `stop`, such as [calendar_windows()] returns, and `stops` left out
#'   (see "Windows as a data frame").
#' @param bounds Which ends of a window are closed: one of `"()"`, `"(]"`,
#'   `"[]"` and `"[)"`. By default those that a data frame of windows
#'   brings, or else `"()"`.
#' @param extreme `"max"` (the default) for each window's largest value, or
#'   `"min"` for its lowest.
#' @param columns The positions' and the values' columns, by name or number.
#'   By default the first two, which may not be named `value` and
#'   `position` in that order.
#' @param by `NULL` (all rows are one series), or the names or numbers of
#'   one or more columns of `points`, other than `columns`, whose values
#'   tell one series from another. A key may be a vector of any kind:
#'   numbers, strings, factors, logicals, Dates, times. With `by`, `columns`
#'   are by default the first two columns that are not `by` columns.
#' @param groups `NULL`, or each window's series: for one `by` column a
#'   vector of keys, one per window; for any number, a data frame with the
#'   `by` columns, by name, one row per window. Only with `by`.
#' @param empty `"keep"` (the default) for a row for every window (in every
#'   series, with `by`); `"drop"` leaves out each window (and series) in
#'   which no row lies (outcome `"empty"`) and each window with a missing
#'   bound (`"missing_bound"`), so that a window in which a series has rows
#'   whose values are all missing stays (`"all_missing"`). The rows that stay
#'   come in the order they come in with `"keep"`, as grouped peers give only
#'   the groups that occur.
#' @return A data frame with one row per window (and series, with `by`), a
#'   data.table or a tibble when `points` is one, with the columns
#'   * the `by` columns, with their names and classes, when `by` is given
#'     (with `groups`, the keys as `groups` gives them);
#'   * `start`, `stop`: the bounds, in the positions' class and time zone
#'     (doubles for integer or logical positions);
#'   * `value`, `position`: the largest value inside (the lowest, with
#'     `extreme = "min"`) and its position (in
#'     the positions' class, doubles for integer or logical positions), both
#'     `NA` unless the window has a peak;
#'   * `row`: the row of `points` that holds the peak (an integer), or `NA`;
#'   * `outcome`: a factor with the levels `"peak"` (the window holds a
#'     value), `"all_missing"` (it holds points, but all their values are
#'     `NA` or `NaN`), `"empty"` (it holds no point; so does every window
#'     whose start is above its stop, and one whose start equals its stop
#'     unless both ends are closed) and `"missing_bound"` (a bound is `NA`
#'     or `NaN`).
#'
#'   With `extreme = "min"`, the data frame has the attribute `"extreme"`,
#'   set to `"min"`. It has the attribute `"bounds"`, the bounds used, for
#'   [peakvalues_combine()] to compare.
#' @seealso [peakvalues_batch()], which answers the windows;
#'   [calendar_windows()], windows that bring their bounds.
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
#'
#' # Two sensors in one frame: each hour in each sensor.
#' sensors <- data.frame(
#'   sensor = c("north", "south", "north", "south", "north"),
#'   time = readings$time, temperature = c(-3.5, 2, -2, 4.5, -4)
#' )
#' window_peaks(sensors, hours[1:2], hours[1:2] + 3600, bounds = "[)",
#'              by = "sensor")
#'
#' # Each window in a series of its own.
#' window_peaks(sensors, hours[1], hours[1] + 7200, bounds = "[)",
#'              by = "sensor", groups = c("south", "north", "east"))
#'
#' # Calendar hours bring "[)" with them; the coldest reading of each.
#' window_peaks(sensors, calendar_windows(sensors$time, "hour"),
#'              extreme = "min", by = "sensor")
#'
#' # Only the hours in which each sensor has readings.
#' window_peaks(sensors, calendar_windows(sensors$time, "hour"), by = "sensor",
#'              empty = "drop")
#'
#' # The warmest reading over the preceding hour, at each reading, in its
#' # own sensor.
#' window_peaks(sensors, sensors$time - 3600, sensors$time, bounds = "(]",
#'              by = "sensor", groups = sensors$sensor)
window_peaks <- function(points, starts, stops, bounds = c("()", "[)", "(]", "[]"),
                         extreme = c("max", "min"), columns = c(1, 2), by = NULL,
                         groups = NULL, empty = c("keep", "drop")) {
  windows <- window_arguments(starts, stops, bounds, missing(stops), missing(bounds))
  starts <- windows$starts
  stops <- windows$stops
  bounds <- windows$bounds
  extreme <- check_extreme(extreme)
  empty <- check_empty(empty)
  if (is.null(by) && !is.null(groups)) {
    stop_argument("groups", "NULL without `by`", describe(groups))
  }
  # Without `by`, a double matrix is read in place, its values where needed.
  data <- read_points(points, columns, by, columns_given = !missing(columns),
                      need = c("x", if (is.null(by)) "values" else "y"), takes_by = TRUE)
  points_windows(data, starts, stops, bounds, extreme, groups, empty)
}

# window_peaks() below the door: the answers of the windows over the points
# read into `data`, the bounds checked against their positions, given back
# by the exit. With `empty = "drop"`, only the windows that hold rows.
points_windows <- function(data, starts, stops, bounds, extreme, groups = NULL,
                           empty = "keep") {
  if (extreme == "min") data <- turned_values(data)
  starts <- bounds_numbers(starts, data$proto, "starts")
  stops <- bounds_numbers(stops, data$proto, "stops")
  warn_turned_round(starts, stops)
  result <- if (is.null(data$by)) {
    windows <- recycle_windows(starts, stops)
    found <- window_answers(data$x, data$y, windows, bounds, points_matrix(data),
                            sorted = positions_in_order(data),
                            beside = function(v) positions_beside(data, v))
    if (empty == "drop") {
      held <- held_answers(found$outcome)
      if (!is.null(held)) {
        windows <- lapply(windows, `[`, held)
        found <- lapply(found, `[`, held)
      }
    }
    window_table(windows, found, data)
  } else {
    series_windows(data, starts, stops, bounds, groups, empty)
  }
  # The bounds used, for what combines results to compare.
  points_exit(result, data, extreme, bounds)
}

# The answers that held rows of their series (a peak, or values all
# missing), by their outcome codes: NULL when all did.
held_answers <- function(outcome) {
  held <- which(outcome <= 2L)
  if (length(held) == length(outcome)) NULL else held
}

# The lowest value of each window is the largest of the values turned round
# (negation is exact, -0 and +0 swap and compare equal, NA and NaN stay
# missing), and the lowest row of equal lowest values the lowest row of
# equal largest ones. So the answers are found over the turned values, and
# window_table() turns the winners' values back, to the bit.
turned_values <- function(data) {
  data$y <- -(if (is.null(data$y)) data$matrix[, 2] else data$y)
  data$matrix <- NULL
  data$turned <- TRUE
  data
}

# A result of the lowest values says so in its attribute "extreme", for
# what combines results to read; one of the largest values has none.
mark_extreme <- function(result, extreme) {
  if (extreme == "min") attr(result, "extreme") <- "min"
  result
}

# The values of `rows`, from `y`, or from the second column of `matrix`.
values_at <- function(y, matrix, rows) {
  if (is.null(y)) unname(matrix[rows, 2]) else y[rows]
}

# The answers of the windows over the rows (x, y): for each window its
# winning row, position and what it held, as an integer code (see
# window_outcome()). `matrix` is what the batch reads, evaluated only when
# the batch is to read it: the points matrix itself, so that it is not
# copied, or by default x and y bound into one; `y` may be NULL when
# `matrix` is a double matrix read in place. `sorted` says whether x
# ascends with no NA, when the caller knows; `beside(v)` binds x beside
# other values `v` for the batch.
#
# The batch gives each window's value and position but not its row. The row
# is found from them, or, where that costs more, the batch is asked for
# ranks in place of values (rank_answers()). Both give the same rows; `way`
# ("sorted", "unsorted" or "rank") is chosen by row_search_way() unless
# given.
window_answers <- function(x, y, windows, bounds, matrix = cbind(x, y), way = NULL,
                           sorted = NULL, beside = function(v) cbind(x, v)) {
  if (is.null(way)) {
    if (is.null(sorted)) sorted <- isFALSE(is.unsorted(x))
    way <- row_search_way(length(x), length(windows$starts), sorted)
  }
  open <- open_bounds(windows$starts, windows$stops, bounds)
  if (way == "rank") {
    if (is.null(y)) y <- matrix[, 2]
    return(rank_answers(x, y, windows, open, beside))
  }
  pairs <- peak_pairs(matrix, open$starts, open$stops)
  value <- pairs[1, ]
  position <- pairs[2, ]
  peak <- which(!is.na(position))
  row <- rep(NA_integer_, length(position))
  if (length(peak) > 0) {
    row[peak] <- if (way == "sorted") rows_in_order(x, y, value[peak], position[peak], matrix)
      else rows_by_value(x, y, value[peak], position[peak], matrix)
  }
  list(row = row, position = position,
       outcome = window_outcome(value, position, windows))
}

# How the rows are found. Searching for the winners costs in proportion to
# the windows when the rows are in position order (a sort of the winners'
# positions and a binary search each), and otherwise a pass over the rows
# whose value is at least the smallest winner's, which for narrow windows is
# most rows; ranking costs a sort of all the values. So the winners are
# searched for unless there are more windows than twice the rows (rows in
# position order) or than an eighth of them (rows in any other order, or
# with a missing position), where ranking measures faster.
row_search_way <- function(rows, windows, sorted) {
  if (sorted) {
    if (windows > 2 * rows) "rank" else "sorted"
  } else {
    if (windows > rows / 8) "rank" else "unsorted"
  }
}

# The winner's row, from its value and position. Every row at a winner's
# position lies in its window, so the winner's value is the largest at that
# position, and its row is the lowest row at that position that holds that
# value (compared by ==, so -0 is +0). Rows with a missing or infinite
# position are never inside, and winners' positions are finite. The two
# functions below find it, for rows in position order and in any order.

# Rows in position order: the rows at a position are a run, and its first
# row is found by binary search, for the positions in ascending order (each
# search then starts from the last one's row). A run of more than one row
# (twins at the position) is searched for the value, once for each distinct
# position.
rows_in_order <- function(x, y, value, position, matrix = NULL) {
  ascending <- if (is.unsorted(position)) order(position, method = "radix")
  first <- if (is.null(ascending)) {
    sorted_places(x, position, left_open = TRUE) + 1L
  } else {
    first <- integer(length(position))
    first[ascending] <- sorted_places(x, position[ascending], left_open = TRUE) + 1L
    first
  }
  twins <- which(x[first + 1L] == position)
  if (length(twins) == 0) return(first)
  at <- twins[!duplicated(position[twins])]
  size <- sorted_places(x, position[at]) - first[at] + 1L
  rows <- sequence(size, from = first[at])
  run <- rep.int(seq_along(at), size)
  hit <- which(values_at(y, matrix, rows) == value[at][run])
  hit <- hit[!duplicated(run[hit])]
  first[twins] <- rows[hit][match(position[twins], position[at])]
  first
}

# Rows in any order: only a row whose value is at least the smallest
# winner's can be a winner; of those, the ones at a winner's position with
# its value, the lowest of them for each position. The values are read from
# `y`, or from the matrix read in place when `y` is NULL.
rows_by_value <- function(x, y, value, position, matrix = NULL) {
  first <- !duplicated(position)
  positions <- position[first]
  values <- value[first]
  candidates <- rows_at_least(y, matrix, min(values))
  at <- match(x[candidates], positions)
  hit <- which(values_at(y, matrix, candidates) == values[at])
  hit <- hit[!duplicated(at[hit])]
  rows <- integer(length(positions))
  rows[at[hit]] <- candidates[hit]
  rows[match(position, positions)]
}

# The rows whose value is at least `low`, in row order: from `y`, or from
# the second column of `matrix` when `y` is NULL, a block of rows at a time,
# so that the column is not copied whole.
rows_at_least <- function(y, matrix, low, block = 1048576) {
  if (!is.null(y)) return(which(y >= low))
  n <- nrow(matrix)
  found <- vector("list", ceiling(n / block))
  for (k in seq_along(found)) {
    rows <- seq.int((k - 1) * block + 1, min(n, k * block))
    found[[k]] <- rows[which(values_at(y, matrix, rows) >= low)]
  }
  as.integer(unlist(found))
}

# The same answers with the batch asked for the rank of each row instead of
# its value: rows ordered by value, largest first and equal values by row
# (the radix sort of the negated values, faster here than a decreasing one,
# keeps ties in row order, and -0 with +0), are ranked from
# the count of values down to 1, so that the largest rank inside a window is
# the row the value itself would pick. Missing values stay missing, and
# rank r is the row by_value[count + 1 - r].
rank_answers <- function(x, y, windows, open, beside = function(v) cbind(x, v)) {
  by_value <- order(-y, na.last = NA, method = "radix")
  rank <- rep(NA_real_, length(y))
  rank[by_value] <- length(by_value):1
  pairs <- peak_pairs(beside(rank), open$starts, open$stops)
  rm(rank)
  best <- pairs[1, ]
  position <- pairs[2, ]
  rm(pairs)
  # An empty window's (0, NA) reads as rank 0, past the rows: NA, as for
  # a window of missing values only.
  list(row = by_value[length(by_value) + 1 - best], position = position,
       outcome = window_outcome(best, position, windows))
}

# What each window held, from its pair: (value, position) for a peak, (NA,
# NA) for points with missing values only, (0, NA) for none; a window with a
# missing bound holds none, but says so.
window_outcome <- function(value, position, windows) {
  code <- rep(1L, length(position))
  if (anyNA(position)) {
    none <- which(is.na(position))
    code[none] <- 3L - is.na(value[none])
  }
  if (anyNA(windows$starts) || anyNA(windows$stops)) {
    code[is.na(windows$starts) | is.na(windows$stops)] <- 4L
  }
  code
}

# The winners' values as the readings hold them: turned back for the
# lowest, and a window without a winner NA itself (a negated NA would carry
# the sign bit).
winner_values <- function(data, row) {
  value <- point_values(data, row)
  if (!isTRUE(data$turned)) return(value)
  value <- -value
  value[is.na(row)] <- NA_real_
  value
}

outcome_levels <- c("peak", "all_missing", "empty", "missing_bound")

# The data frame of the answers, in the classes of the positions and values.
window_table <- function(windows, found, data) {
  row <- found$row
  new_data_frame(list(
    start = restore(windows$starts, data$proto),
    stop = restore(windows$stops, data$proto),
    value = restore(winner_values(data, row), data$value_proto),
    position = restore(found$position, data$proto),
    row = row,
    outcome = structure(found$outcome, levels = outcome_levels, class = "factor")
  ))
}
