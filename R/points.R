# Points as the routines want them. A numeric matrix goes to them as it is;
# a data frame (base, tibble, data.table) gives its position and value
# columns, each turned into plain doubles, and the positions' class is kept
# aside so that results can be given back in it.

# The two columns of `points` as plain doubles, and a zero-length copy of the
# positions with their class (`proto`). `columns` picks them by name or
# number.
points_columns <- function(points, columns = c(1, 2), arg = "points",
                           columns_given = TRUE) {
  parts <- points_parts(points, columns, arg, columns_given)
  list(x = strip(parts$position), y = strip(parts$value), proto = parts$proto,
       value_proto = parts$value_proto, picked = parts$picked)
}

# The matrix of the two columns that the routines read, and the positions'
# `proto`. cbind() takes each column's numbers whatever its class, so the
# matrix is the one copy made of them.
points_matrix <- function(points, columns = c(1, 2), arg = "points",
                          columns_given = TRUE) {
  if (is.matrix(points)) {
    check_points_type(points, arg)
    picked <- pick_columns(points, columns, arg, columns_given)
    if (!identical(picked, 1:2)) points <- points[, picked, drop = FALSE]
    return(list(matrix = points, proto = double()))
  }
  parts <- points_parts(points, columns, arg, columns_given)
  list(matrix = cbind(parts$position, parts$value), proto = parts$proto)
}

# The two columns of `points`, checked and as they are (a POSIXlt column
# taken as POSIXct), with zero-length copies of each (`proto`,
# `value_proto`) and the columns' numbers (`picked`).
points_parts <- function(points, columns, arg, columns_given) {
  check_points_type(points, arg)
  picked <- pick_columns(points, columns, arg, columns_given)
  if (is.matrix(points)) {
    return(list(position = as.double(points[, picked[1]]),
                value = as.double(points[, picked[2]]),
                proto = double(), value_proto = double(), picked = picked))
  }
  position <- as_time_or_number(.subset2(points, picked[1]))
  value <- as_time_or_number(.subset2(points, picked[2]))
  check_column(position, arg, names(points), picked[1])
  check_column(value, arg, names(points), picked[2])
  list(position = position, value = value, proto = position[0],
       value_proto = value[0], picked = picked)
}

check_points_type <- function(points, arg) {
  if (!is.data.frame(points) &&
      !(is.matrix(points) && is_number_type(points) && is.null(oldClass(points)))) {
    stop_argument(arg, "a numeric matrix or a data frame", describe(points))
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

check_column <- function(column, arg, names, index) {
  if (is_number_type(column) && !is.array(column) &&
      (is.null(oldClass(column)) || is_time(column))) {
    return(invisible())
  }
  label <- if (is.null(names) || !nzchar(names[index])) index
    else sprintf("\"%s\"", names[index])
  stop_argument(arg, sprintf(
    "a data frame whose column %s holds numbers, times or dates", label),
    describe(column))
}

# The one step of the peak functions that reads `points`: positions and
# values as plain doubles, the positions' class kept aside (`proto`), and
# `matrix`, what the batch reads: `points` itself when it is a matrix with
# these columns first, so that it is not copied.
points_xy <- function(points, columns = c(1, 2), columns_given = TRUE) {
  xy <- points_columns(points, columns, "points", columns_given)
  xy$matrix <- if (is.matrix(points) && identical(xy$picked, 1:2)) points
    else cbind(xy$x, xy$y)
  xy
}
