# The `by` and `groups` arguments of the many-series functions: which
# columns of `points` tell one series from another, which columns are then
# the positions and values, and each window's keys in `groups`.

# The `by` columns of `points` as column numbers: names or numbers of
# columns other than the positions' and values' (`picked`), each a vector.
# `arg` names `points` in errors.
series_columns <- function(points, by, picked, arg = "points") {
  names <- colnames(points)
  count <- ncol(points)
  # Distinct columns are no more than the columns; a longer `by` is refused
  # before any of it is read.
  if (length(by) > count) {
    stop_argument("by", sprintf(
      "NULL or distinct column names or numbers of `points` (it has %d columns)",
      count), describe_value(by))
  }
  if (is.character(by) && length(by) >= 1 && !anyNA(by)) {
    found <- match(by, names)
    if (anyNA(found)) {
      stop_argument("by", sprintf("names of columns of `%s`", arg),
                    sprintf("\"%s\", which it lacks", by[is.na(found)][1]))
    }
    by <- found
  }
  if (!is_plain_number(by) || length(by) < 1 || anyNA(by) ||
      any(by != round(by)) || any(by < 1) || any(by > count) ||
      anyDuplicated(by)) {
    stop_argument("by", sprintf(
      "NULL or distinct column names or numbers of `%s` (it has %d columns)",
      arg, count), describe_value(by))
  }
  by <- as.integer(by)
  if (any(by %in% picked)) {
    stop_argument("by", "columns other than the positions' and the values'",
                  sprintf("column %d, which `columns` picks", by[by %in% picked][1]))
  }
  if (is.data.frame(points)) {
    for (index in by) {
      key <- .subset2(points, index)
      if (!is.atomic(key) && !inherits(key, "POSIXlt") || is.array(key)) {
        label <- if (is.null(names) || !nzchar(names[index])) index
          else sprintf("\"%s\"", names[index])
        stop_argument("by", sprintf("columns of `%s` that hold vectors, as column %s does not", arg, label),
                      describe(key))
      }
    }
  }
  by
}

# The positions' and values' columns when `by` is given and `columns` is
# not: the first two columns that are not `by` columns, given as `columns`
# beside the `by` columns' numbers (`by`), both checked. A `by` column
# that holds numbers among the first two, which hold the positions and
# values by default, is refused when going around it would read keys: it
# was most likely meant as the positions or the values. So is one that
# takes one of the only two columns of numbers, times or dates when going
# around it would read keys (a frame of a key column, then the positions
# and the values). A column of keys where the positions or values would be
# is told as such.
series_default_columns <- function(points, by) {
  keys <- series_columns(points, by, integer())
  others <- setdiff(seq_len(ncol(points)), keys)
  if (length(others) < 2) {
    stop_argument("points", sprintf(
      "a matrix or data frame with positions and values in two columns besides the `by` column%s",
      if (length(keys) > 1) "s" else ""), sprintf("one of %d columns", ncol(points)))
  }
  picked <- others[1:2]
  if (is.data.frame(points)) {
    usable <- function(j) is_points_column(.subset2(points, j))
    taken <- keys[keys <= 2]
    bad <- picked[!vapply(picked, usable, TRUE)]
    if (length(bad) > 0) {
      roles <- c("positions", "values")
      column <- .subset2(points, bad[1])
      holds <- if (is.character(column)) "character keys"
        else if (is.factor(column)) "factor keys" else describe(column)
      around <- sprintf("around it, the %s would be read from %s, which holds %s",
                        roles[match(bad[1], picked)], column_label(names(points), bad[1]),
                        holds)
      if (length(taken) > 0 && usable(1) && usable(2)) {
        stop_argument("by", "columns other than the positions' and the values'", sprintf(
          "%s, which by default holds the %s; %s", column_label(names(points), taken[1]),
          roles[taken[1]], around))
      }
      numbers <- which(vapply(seq_len(ncol(points)), usable, TRUE))
      taken <- keys[keys %in% numbers[1:2]]
      if (length(taken) > 0 && length(numbers) >= 2 && length(setdiff(numbers, keys)) < 2) {
        stop_argument("by", "columns other than the positions' and the values'", sprintf(paste(
          "%s, which holds the %s; %s; choose the positions and values with `columns =`",
          "and the series with `by =`"), column_label(names(points), taken[1]),
          roles[match(taken[1], numbers[1:2])], around))
      }
    }
    for (j in picked) {
      check_column(.subset2(points, j), "points", names(points), j,
                   c(by = TRUE, takes_by = TRUE))
    }
  }
  list(columns = picked, by = keys)
}

# `groups` as one key column per `by` column, one row per window: a vector
# for a single `by` column, or a data frame holding the `by` columns.
group_keys <- function(groups, names, keys) {
  if (is.data.frame(groups)) {
    found <- match(names, names(groups))
    if (anyNA(found)) {
      stop_argument("groups", sprintf("a data frame with the `by` column%s %s",
                                      if (length(names) > 1) "s" else "",
                                      paste0("\"", names, "\"", collapse = ", ")),
                    sprintf("one without \"%s\"", names[is.na(found)][1]))
    }
    columns <- lapply(found, function(j) as_time_or_number(.subset2(groups, j)))
  } else {
    if (length(names) > 1) {
      stop_argument("groups", sprintf(
        "a data frame with the `by` columns %s, as there are several",
        paste0("\"", names, "\"", collapse = ", ")), describe(groups))
    }
    if (!is.atomic(groups) && !inherits(groups, "POSIXlt") || is.array(groups)) {
      stop_argument("groups", "NULL, a vector of keys or a data frame of them",
                    describe(groups))
    }
    columns <- list(as_time_or_number(groups))
  }
  for (j in seq_along(columns)) {
    key <- keys[[j]]
    if (is_integer64(key) != is_integer64(columns[[j]]) && !all(is.na(columns[[j]]))) {
      stop_argument("groups", sprintf("keys of the kind of `by` column \"%s\" (%s)",
                                      names[j], class(key)[1]), describe(columns[[j]]))
    }
    if (is_time(key) || is_time(columns[[j]])) {
      if (!same_kind(columns[[j]], key) && !all(is.na(columns[[j]]))) {
        stop_argument("groups", sprintf("keys of the kind of `by` column \"%s\" (%s)",
                                        names[j], class(key)[1]), describe(columns[[j]]))
      }
      if (inherits(key, "difftime") && inherits(columns[[j]], "difftime")) {
        columns[[j]] <- .difftime(as.double(columns[[j]], units = units(key)), units(key))
      }
    }
  }
  names(columns) <- names
  columns
}
