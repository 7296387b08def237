# Points as the functions read them. A numeric matrix goes to the routines
# as it is; a data frame (base, tibble, data.table) gives its position and
# value columns, each turned into plain doubles where needed, and the
# positions' class is kept aside so that results can be given back in it.

# The one reader of a `points` argument. `columns` picks the positions' and
# values' columns by name or number, and `by` (NULL, or names or numbers)
# the key columns of many series; with `by` and no `columns`, the positions
# and values are the first two columns that are not `by` columns.
#
# `need` says which full-length parts to make, so that none is made that the
# caller does not read:
#   "x"       the positions as plain doubles;
#   "y"       the values as plain doubles;
#   "matrix"  the matrix the batch reads: `points` itself when it is a
#             matrix with these columns first (not copied), else the two
#             columns bound into one;
#   "values"  the values as `y`, or, when `matrix` is a double matrix read in
#             place, as its second column (`y` is then NULL), which costs no
#             copy.
# `matrix` is `points` itself whenever it can be, whatever `need` says, as
# that costs nothing. The parts not made are NULL.
#
# Returns list(x, y, matrix, proto, value_proto, picked, by): `proto` and
# `value_proto` are zero-length copies of the positions and the values with
# their classes (double() for a matrix), `picked` the two columns' numbers and
# `by` the key columns' numbers (NULL without `by`). `takes_by` says whether
# the caller has a `by` argument, for the advice its errors give. `arg` names
# the argument in errors (`chunks` for the chunks' rows).
read_points <- function(points, columns = c(1, 2), by = NULL, arg = "points",
                        columns_given = TRUE, need = c("x", "y"),
                        takes_by = !is.null(by)) {
  check_points_type(points, arg)
  if (!is.null(by) && !columns_given) columns <- series_default_columns(points, by)
  picked <- pick_columns(points, columns, arg, columns_given)
  if (!is.null(by)) by <- series_columns(points, by, picked)
  in_place <- is.matrix(points) && identical(picked, 1:2)
  read <- list(x = NULL, y = NULL, matrix = if (in_place) points,
               proto = double(), value_proto = double(), picked = picked, by = by)
  if (is.matrix(points)) {
    position <- function() as.double(points[, picked[1]])
    value <- function() as.double(points[, picked[2]])
  } else {
    advice <- if (!columns_given && ncol(points) > 2) c(by = !is.null(by), takes_by = takes_by)
    position <- as_time_or_number(.subset2(points, picked[1]))
    value <- as_time_or_number(.subset2(points, picked[2]))
    check_column(position, arg, names(points), picked[1], advice)
    check_column(value, arg, names(points), picked[2], advice)
    read$proto <- position[0]
    read$value_proto <- value[0]
  }
  double_in_place <- in_place && is.double(points)
  if ("x" %in% need) read$x <- if (is.matrix(points)) position() else strip(position)
  if ("y" %in% need || ("values" %in% need && !double_in_place)) {
    read$y <- if (is.matrix(points)) value() else strip(value)
  }
  if ("matrix" %in% need && !in_place) {
    read$matrix <- if (!is.null(read$x) && !is.null(read$y)) {
      cbind(read$x, read$y, deparse.level = 0)
    } else if (is.matrix(points)) {
      points[, picked, drop = FALSE]
    } else {
      cbind(position, value, deparse.level = 0)
    }
  }
  read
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
