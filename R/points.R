# Points as the functions read them: the one reader of a `points`
# argument, the record it makes, and the one exit that gives a result back
# in the class of the points read.
#
# read_points() reads `points` once and gives its record, which every
# function below the door works on: none of them reads the raw `points`
# again, and none asks again what the record knows. A way of answering
# chosen for the layout of the points asks the record (positions_in_order(),
# runs_in_order(), ...), not its caller. The record is an environment, so
# that what is made only on request is made once and kept for the later
# steps of the same call.
#
# Made by the reader, always:
#   n            the number of rows.
#   proto, value_proto
#                zero-length copies of the positions and the values with
#                their classes (double() for a matrix), for restore().
#   picked       the positions' and values' column numbers; `names` their
#                names (NULL when the points have none).
#   like         the class of the data frame the points came in as, for the
#                exit (frame_class()); NULL for a matrix.
#   in_place     TRUE when `points` is a matrix whose columns 1 and 2 are
#                the positions and values: the batch reads it as it is.
#   columns      of a data frame, its two columns as they are (a POSIXlt as
#                its POSIXct), which points_matrix() and positions_beside()
#                bind for the batch where they stand.
# Made by the reader when `need` asks for them (NULL otherwise):
#   x            ("x") the positions as plain doubles: a plain double column
#                as it is, a time column's numbers where they stand (R's
#                shallow copy shares them), a copy of a matrix's column.
#   y            ("y") the values as plain doubles, read in place likewise;
#                "values" makes them only when they cannot be read from
#                `matrix`, a double matrix read in place (point_values()),
#                and "positions" so makes `x`.
#   matrix       ("matrix") the matrix the batch reads (points_matrix()):
#                `points` itself when in place, whatever `need` says.
# With `by`, made by the reader (the key columns checked once):
#   by           the key columns' numbers; `keys` the key columns (a
#                POSIXlt as its POSIXct), named by `key_names`.
# Made when first asked, then kept:
#   unsorted     is.unsorted() of the positions, asked once for the call,
#                which positions_in_order() (TRUE when they ascend with no NA
#                or NaN) reads; `finite`, positions_finite() (TRUE when none
#                is missing or infinite, which for positions in order only
#                their ends tell); `outside`, outside_rows() (the rows of
#                missing and infinite positions).
#   series       points_series() (series_of()): the series, `count` of them
#                in order of their first row; each one's first row (`first`)
#                and number of rows (`size`); each row's key code (`code`,
#                in no particular order) and `index`, each code's series;
#                the rows in order of key code, each code's rows in row order
#                (`order`), and where each series begins in it (`start`);
#                `runs`, TRUE when each series' rows are one run of
#                consecutive rows.
#   sid          series_ids(): each row's series, numbered in order of
#                first appearance.
#   runs_in_order  runs_in_order(): TRUE when each series is one run of
#                rows whose positions ascend, none NA or NaN (the layouts
#                "sensor by sensor" and "spectrum by spectrum").
#   order        series_order(): the rows with a finite position in order of
#                series, then position, rows at one position of a series in
#                row order: the costly part (an order of all rows, but for
#                the runs in order, whose order is the rows as they stand).
#   runs         position_runs(): the rows as runs, one for each series (for
#                points without `by`, one run), each run in position order:
#                the rows as they stand when they lie so already, else the
#                rows with a finite position ordered once (`order`); each
#                run's first place and size. The roads of find_baseline(),
#                find_peaks() and estimate_noise() walk them.
# window_peaks(extreme = "min") turns `y` round in the record (`turned`).
#
# `columns` picks the positions' and values' columns by name or number, and
# `by` (NULL, or names or numbers) the key columns of many series; with `by`
# and no `columns`, the positions and values are the first two columns that
# are not `by` columns. `takes_by` says whether the caller has a `by`
# argument, for the advice its errors give. `arg` names the argument in
# errors (`chunks` for the chunks' rows).
read_points <- function(points, columns = c(1, 2), by = NULL, arg = "points",
                        columns_given = TRUE, need = c("x", "y"),
                        takes_by = !is.null(by)) {
  check_points_type(points, arg)
  # The default columns beside `by` are checked with `by`, once.
  checked <- FALSE
  if (!is.null(by) && !columns_given) {
    defaults <- series_default_columns(points, by)
    columns <- defaults$columns
    by <- defaults$by
    checked <- TRUE
  }
  picked <- pick_columns(points, columns, arg, columns_given)
  if (!is.null(by) && !checked) by <- series_columns(points, by, picked)
  data <- new.env(parent = emptyenv())
  data$n <- nrow(points)
  data$picked <- picked
  names <- colnames(points)
  data$names <- if (!is.null(names)) names[picked]
  data$proto <- double()
  data$value_proto <- double()
  data$in_place <- is.matrix(points) && identical(picked, 1:2)
  if (is.matrix(points)) {
    if (data$in_place) data$matrix <- points
    double_in_place <- data$in_place && is.double(points)
    if ("x" %in% need || ("positions" %in% need && !double_in_place)) {
      data$x <- as.double(points[, picked[1]])
    }
    if ("y" %in% need || ("values" %in% need && !double_in_place)) {
      data$y <- as.double(points[, picked[2]])
    }
    if ("matrix" %in% need && !data$in_place) {
      data$matrix <- if (!is.null(data$x) && !is.null(data$y)) {
        cbind(data$x, data$y, deparse.level = 0)
      } else {
        points[, picked, drop = FALSE]
      }
    }
  } else {
    advice <- if (!columns_given && ncol(points) > 2) c(by = !is.null(by), takes_by = takes_by)
    position <- as_time_or_number(.subset2(points, picked[1]))
    value <- as_time_or_number(.subset2(points, picked[2]))
    if (!checked) {
      check_column(position, arg, names(points), picked[1], advice)
      check_column(value, arg, names(points), picked[2], advice)
    }
    data$proto <- position[0]
    data$value_proto <- value[0]
    data$like <- frame_class(points)
    # The columns as they are, for the matrix: binding them reads their
    # numbers where they stand, where binding `x` would first copy a time
    # column's shared numbers.
    data$columns <- list(position = position, value = value)
    if (any(c("x", "positions") %in% need)) data$x <- strip(position)
    if (any(c("y", "values") %in% need)) data$y <- strip(value)
    if ("matrix" %in% need) data$matrix <- points_matrix(data)
  }
  if (!is.null(by)) {
    data$by <- by
    data$keys <- series_keys(points, by)
    data$key_names <- key_names(points, by)
    names(data$keys) <- data$key_names
  }
  data
}

# The series of the points read with `by` (series_of()), made when first
# asked.
points_series <- function(data) {
  if (is.null(data$series)) data$series <- series_of(data$keys)
  data$series
}

# The matrix the batch reads, as read_points() says: `points` itself when it
# is read in place, else the positions and values bound into one (integer
# and logical columns as they are, which the routines turn into doubles).
points_matrix <- function(data) {
  if (!is.null(data$matrix)) return(data$matrix)
  columns <- data$columns
  if (!is.null(columns) && !isTRUE(data$turned)) {
    if (!is.null(data$x) && !is.null(data$y) &&
        !is.double(columns$position) && !is.double(columns$value)) {
      return(cbind(data$x, data$y, deparse.level = 0))
    }
    return(cbind(columns$position, columns$value, deparse.level = 0))
  }
  positions_beside(data, data$y)
}

# The positions beside other values `v`, as a matrix for the batch: a data
# frame's column bound as it stands (see read_points()), or `x`.
positions_beside <- function(data, v) {
  position <- data$columns$position
  if (is.null(position) || !is.double(position)) position <- data$x
  cbind(position, v, deparse.level = 0)
}

# The values of rows `rows`: from `y`, or from the matrix read in place.
point_values <- function(data, rows) values_at(data$y, data$matrix, rows)

# ---- what the record knows of the positions ---------------------------------

# is.unsorted() of the positions, asked once for the call: NA when a
# position is NA or NaN, else whether they fall somewhere.
positions_unsorted <- function(data) {
  if (is.null(data$unsorted)) data$unsorted <- is.unsorted(data$x)
  data$unsorted
}

# Whether the positions ascend (equal ones beside each other), none NA or
# NaN; infinite ones may stand at the ends.
positions_in_order <- function(data) isFALSE(positions_unsorted(data))

# Whether every position is finite: for positions in order the ends say,
# for others a missing one is known from is.unsorted() and an infinite one
# from min() and max(), which make no vector of the rows' length.
positions_finite <- function(data) {
  if (is.null(data$finite)) {
    x <- data$x
    n <- length(x)
    unsorted <- positions_unsorted(data)
    data$finite <- if (n == 0) TRUE
      else if (is.na(unsorted)) FALSE
      else if (!unsorted) is.finite(x[1]) && is.finite(x[n])
      else is.finite(min(x)) && is.finite(max(x))
  }
  data$finite
}

# The rows whose position is missing or infinite, in row order: none when
# all are finite; for positions in order those below the first finite one
# and above the last (found by halving), else those found in one pass.
outside_rows <- function(data) {
  if (is.null(data$outside)) {
    x <- data$x
    n <- length(x)
    data$outside <- if (positions_finite(data)) integer()
      else if (positions_in_order(data)) {
        low <- sorted_places(x, -Inf)
        high <- sorted_places(x, Inf, left_open = TRUE)
        c(seq_len(low), if (high < n) seq.int(high + 1L, n))
      } else which(!is.finite(x))
  }
  data$outside
}

# ---- what the record knows of the series ------------------------------------

# Each row's series, numbered from 1 in order of first appearance: the key
# codes themselves when they are numbered so already.
series_ids <- function(data) {
  if (is.null(data$sid)) {
    series <- points_series(data)
    data$sid <- if (identical(series$index, seq_len(series$count))) series$code
      else if (series$runs) rep.int(seq_len(series$count), series$size)
      else series$index[series$code]
  }
  data$sid
}

# The series of the rows `rows`, as series_ids() numbers them, without
# making it for every row.
row_series <- function(data, rows) {
  if (!is.null(data$sid)) return(data$sid[rows])
  series <- points_series(data)
  series$index[series$code[rows]]
}

# Whether each series is one run of rows whose positions ascend, with no NA
# or NaN among them: positions in order say so at once; else each fall of
# the positions must be where a run begins, which one pass of blocks finds.
runs_in_order <- function(data) {
  if (is.null(data$runs_in_order)) {
    unsorted <- positions_unsorted(data)
    series <- points_series(data)
    data$runs_in_order <- series$runs && !is.na(unsorted) &&
      (!unsorted || runs_ascend(data$x, series$first, series$size))
  }
  data$runs_in_order
}

# Whether the positions `x`, with no NA, ascend within each run of rows
# (run s is rows first[s] to first[s] + size[s] - 1, the runs one after
# another): for few long runs, each run asked on its own; for many, every
# fall of `x` found at a run's first row (falls_at()).
runs_ascend <- function(x, first, size) {
  if (length(first) * 4096 > length(x)) return(falls_at(x, first))
  for (s in which(size > 1)) {
    if (is.unsorted(x[seq.int(first[s], length.out = size[s])])) return(FALSE)
    allow_interrupt()
  }
  TRUE
}

# Whether every fall of `x` (a place whose number is below the one before
# it) is at one of the places `first`, which ascend; `x` holds no NA. In
# blocks that grow, so that no vector of the length of `x` is made, and
# that stop once the falls outnumber `first`.
falls_at <- function(x, first) {
  n <- length(x)
  falls <- list()
  count <- 0L
  at <- 1L
  block <- 4096L
  while (at < n) {
    last <- min(n - 1L, at + block - 1L)
    fall <- which(x[(at + 1L):(last + 1L)] < x[at:last]) + at
    count <- count + length(fall)
    if (count > length(first)) return(FALSE)
    falls[[length(falls) + 1L]] <- fall
    at <- last + 1L
    block <- min(2L * block, 1048576L)
  }
  all(unlist(falls) %in% first)
}

# The rows with a finite position in order of series (in order of first
# appearance), then position, rows at one position of a series in row order;
# made once.
series_order <- function(data) {
  if (is.null(data$order)) {
    x <- data$x
    finite <- positions_finite(data)
    data$order <- if (finite && runs_in_order(data)) seq_along(x)
      else if (finite && positions_in_order(data)) series_rows_order(data)
      else if (finite) order(series_ids(data), x, method = "radix")
      else if (runs_in_order(data)) which(is.finite(x))
      else if (positions_in_order(data)) {
        rows <- which(is.finite(x))
        rows[order(series_ids(data)[rows], method = "radix")]
      } else {
        rows <- which(is.finite(x))
        rows[order(series_ids(data)[rows], x[rows], method = "radix")]
      }
  }
  data$order
}

# The rows as runs of places, one run a series (in order of first
# appearance; the points without `by` are one series), made once: `order`
# is NULL when the rows stand so already (positions in order, or each
# series one run of rows), and a run then holds all its series' rows, in
# the order they stand (`sorted` is TRUE when each run's positions are
# known to ascend, NA when each run is to be asked); else it is the rows
# with a finite position in order of series, then position, then row
# (series_order(), or for one series the positions' own order), and the
# places are its elements. Run s is places first[s] to first[s] + size[s] -
# 1 (a series without a finite position has size 0).
position_runs <- function(data) {
  if (is.null(data$runs)) {
    n <- data$n
    series <- if (!is.null(data$keys)) points_series(data)
    data$runs <- if (is.null(series)) {
      if (positions_in_order(data)) list(order = NULL, first = 1L, size = n, sorted = TRUE)
      else {
        order <- finite_order(data)
        list(order = order, first = 1L, size = length(order), sorted = TRUE)
      }
    } else if (series$runs) {
      list(order = NULL, first = as.integer(series$first), size = series$size,
           sorted = if (isTRUE(data$runs_in_order)) TRUE else NA)
    } else {
      order <- series_order(data)
      size <- if (length(order) == n) series$size
        else tabulate(series_ids(data)[order], series$count)
      list(order = order, first = as.integer(cumsum(size) - size + 1L), size = size,
           sorted = TRUE)
    }
  }
  data$runs
}

# Each series' rows in row order, as runs of the form position_runs() gives
# (but in no order of position, and with every row): for the readings of
# each series where their order does not matter (medians).
value_runs <- function(data) {
  series <- points_series(data)
  if (series$runs) return(position_runs(data))
  list(order = series$order, first = as.integer(series$start), size = series$size,
       sorted = NA)
}

# The rows with a finite position in order of position, rows at one position
# in row order (the radix order is stable, and takes -0 and +0 as one).
finite_order <- function(data) {
  x <- data$x
  if (positions_finite(data)) return(order(x, method = "radix"))
  rows <- which(is.finite(x))
  rows[order(x[rows], method = "radix")]
}

# The rows in order of series (in order of first appearance), each series'
# rows in row order.
series_rows_order <- function(data) {
  series <- points_series(data)
  if (identical(series$index, seq_len(series$count))) return(series$order)
  if (series$runs) return(seq_len(data$n))
  order(series_ids(data), method = "radix")
}

# ---- the exit ----------------------------------------------------------------

# The one exit of a result read from `data`: in the class of the data frame
# the points came in as (a data.table or tibble stays one, see
# as_class_of()), marked with the extreme sought (the attribute "extreme",
# for the lowest values only) and with the bounds used (the attribute
# "bounds", when given), for what combines results to read.
points_exit <- function(result, data, extreme = "max", bounds = NULL) {
  if (!is.null(bounds)) attr(result, "bounds") <- bounds
  as_class_of(mark_extreme(result, extreme), data$like)
}

check_points_type <- function(points, arg) {
  if (!is.data.frame(points) &&
      !(is.matrix(points) && is_number_type(points) && is.null(oldClass(points)))) {
    # `chunks` is a list of them.
    must <- if (identical(arg, "chunks")) "numeric matrices or data frames"
      else "a numeric matrix or a data frame"
    stop_argument(arg, must, describe(points))
  }
}

pick_columns <- function(points, columns, arg, columns_given) {
  names <- colnames(points)
  count <- ncol(points)
  if (count < 2) {
    stop_argument(arg, "a matrix or data frame of at least 2 columns",
                  sprintf("one of %d", count))
  }
  if (!columns_given && identical(names[1:2], c("value", "position"))) {
    stop_argument(arg, "positions, then values", paste(
      "columns named \"value\" and \"position\" in that order; choose them",
      "with `columns = c(\"position\", \"value\")`"))
  }
  if (is.character(columns) && length(columns) == 2 && !anyNA(columns)) {
    found <- match(columns, names)
    if (anyNA(found)) {
      stop_argument("columns", sprintf("names of columns of `%s`", arg),
                    sprintf("\"%s\", which it lacks", columns[is.na(found)][1]))
    }
    columns <- found
  }
  if (!is_plain_number(columns) || length(columns) != 2 || anyNA(columns) ||
      any(columns != round(columns)) || any(columns < 1) ||
      any(columns > count) || columns[1] == columns[2]) {
    stop_argument("columns", sprintf(
      "two distinct column names or numbers of `%s` (it has %d columns)",
      arg, count), describe(columns))
  }
  as.integer(columns)
}

# Whether a data frame's column can be positions or values (a POSIXlt
# column once taken as POSIXct).
is_points_column <- function(column) {
  inherits(column, "POSIXlt") ||
    is_number_type(column) && !is.array(column) &&
    (is.null(oldClass(column)) || is_time(column))
}

# A column that holds keys (strings, a factor) where positions or values
# were looked for by default (`advice` given: the columns not chosen, in a
# frame of more than two) is most likely a series' key, and the error says
# how to choose the columns instead.
check_column <- function(column, arg, names, index, advice = NULL) {
  if (is_points_column(column)) return(invisible())
  if (!is.null(advice) && (is.character(column) || is.factor(column))) {
    stop_argument(arg, sprintf(
      "a data frame whose first two columns%s hold positions and values",
      if (advice[["by"]]) " other than the `by` columns" else ""),
      sprintf("one whose %s holds %s keys; choose the positions and values with `columns =`%s",
              column_label(names, index),
              if (is.factor(column)) "factor" else "character",
              if (advice[["takes_by"]]) " and the series with `by =`" else ""))
  }
  label <- if (is.null(names) || !nzchar(names[index])) index
    else sprintf("\"%s\"", names[index])
  stop_argument(arg, sprintf(
    "a data frame whose column %s holds numbers, times or dates", label),
    describe(column))
}

# "column 2 (\"value\")", or "column 2" for a column without a name.
column_label <- function(names, index) {
  if (is.null(names) || is.na(names[index]) || !nzchar(names[index])) {
    return(sprintf("column %d", index))
  }
  sprintf("column %d (\"%s\")", index, names[index])
}
