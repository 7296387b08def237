# Many series in one frame: the rows of `points` that share the values of
# the `by` columns are one series (a sensor, a channel), answered as if they
# were all of `points`, with rows counted in `points` as given.
#
# Keys compare as match() compares them: -0 and +0 are one key, NA is a key
# of its own, and of a double key NaN is another key than NA. A factor key
# compares by its levels, times and dates by the instants they stand for.
# Series come in the order of their keys' first appearance in `points`.

# The `by` columns of `points` as column numbers: names or numbers of
# columns other than the positions' and values' (`picked`), each a vector.
series_columns <- function(points, by, picked) {
  names <- colnames(points)
  count <- ncol(points)
  if (is.character(by) && length(by) >= 1 && !anyNA(by)) {
    found <- match(by, names)
    if (anyNA(found)) {
      stop_argument("by", "names of columns of `points`",
                    sprintf("\"%s\", which it lacks", by[is.na(found)][1]))
    }
    by <- found
  }
  if (!is_plain_number(by) || length(by) < 1 || anyNA(by) ||
      any(by != round(by)) || any(by < 1) || any(by > count) ||
      anyDuplicated(by)) {
    stop_argument("by", sprintf(
      "NULL or distinct column names or numbers of `points` (it has %d columns)",
      count), describe_value(by))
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
        stop_argument("by", sprintf("columns of `points` that hold vectors, as column %s does not", label),
                      describe(key))
      }
    }
  }
  by
}

# The positions' and values' columns when `by` is given and `columns` is
# not: the first two columns that are not `by` columns (or the first two,
# if there are no two others, for pick_columns() to refuse).
series_default_columns <- function(points, by) {
  if (!is.data.frame(points) && !is.matrix(points)) return(c(1, 2))
  others <- setdiff(seq_len(ncol(points)), series_columns(points, by, integer()))
  if (length(others) < 2) return(c(1, 2))
  others[1:2]
}

# The key columns of `points`, a POSIXlt column as the POSIXct it stands for.
series_keys <- function(points, by) {
  if (is.matrix(points)) return(lapply(by, function(j) points[, j]))
  lapply(by, function(j) as_time_or_number(.subset2(points, j)))
}

# A key as match() should compare it: times and dates as their numbers (their
# strings would drop fractions of a second), a factor as its codes; other
# vectors as they are.
key_form <- function(key) {
  if (is_time(key)) return(strip(key))
  key
}

# Each row's key as a code from 1 to `count`. A factor's codes and a small
# range of integers are used as they come (NA as one code more); any other
# key is numbered by its distinct values, in order of first appearance.
key_codes <- function(key) {
  if (is.factor(key)) {
    code <- unclass(key)
    attributes(code) <- NULL
    return(with_missing_code(code, length(levels(key))))
  }
  if ((is.integer(key) || is.logical(key)) && is.null(oldClass(key))) {
    span <- suppressWarnings(range(key, na.rm = TRUE))
    if (all(is.finite(span)) &&
        as.double(span[2]) - span[1] < max(length(key), 1024)) {
      code <- as.integer(key) - (as.integer(span[1]) - 1L)
      return(with_missing_code(code, as.integer(span[2]) - as.integer(span[1]) + 1L))
    }
  }
  key <- key_form(key)
  distinct <- unique(key)
  list(code = match(key, distinct), count = length(distinct))
}

with_missing_code <- function(code, count) {
  if (anyNA(code)) {
    count <- count + 1L
    code[is.na(code)] <- count
  }
  list(code = code, count = count)
}

# One code per row for the combination of all key columns.
series_code <- function(keys) {
  codes <- key_codes(keys[[1]])
  for (key in keys[-1]) {
    more <- key_codes(key)
    combined <- (codes$code - 1) * more$count + more$code
    if (codes$count * more$count <= .Machine$integer.max) {
      codes <- list(code = as.integer(combined), count = codes$count * more$count)
    } else {
      distinct <- unique(combined)
      codes <- list(code = match(combined, distinct), count = length(distinct))
    }
  }
  codes
}

# The series of `points`: for each, in order of first appearance, its rows
# (in row order) from `order[start + 0:(size - 1)]`, and its first row.
series_of <- function(keys) {
  codes <- series_code(keys)
  order <- order(codes$code, method = "radix")
  size <- tabulate(codes$code, codes$count)
  start <- cumsum(size) - size + 1
  used <- which(size > 0)
  first <- order[start[used]]
  appearance <- order(first)
  list(order = order, start = start[used][appearance],
       size = size[used][appearance], first = first[appearance])
}

# The rows of series `s`.
series_rows <- function(series, s) {
  series$order[series$start[s] + seq_len(series$size[s]) - 1]
}

# The key columns of the result: the keys of the given rows, with their
# names and classes.
key_columns <- function(keys, names, rows) {
  columns <- lapply(keys, function(key) key[rows])
  names(columns) <- names
  columns
}

# The names of the `by` columns (for a matrix without column names, "by1",
# "by2", ...).
key_names <- function(points, by) {
  names <- colnames(points)[by]
  if (is.null(names)) names <- rep("", length(by))
  missing <- is.na(names) | !nzchar(names)
  names[missing] <- paste0("by", by[missing])
  names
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

# The series (an index into `series`, NA for a key that no row has) of each
# window's keys in `groups`.
group_series <- function(columns, keys, series) {
  at_series <- NULL
  at_groups <- NULL
  for (j in seq_along(keys)) {
    mine <- key_form(keys[[j]][series$first])
    theirs <- key_form(columns[[j]])
    if (is.factor(mine)) mine <- as.character(mine)
    if (is.factor(theirs)) theirs <- as.character(theirs)
    distinct <- unique(mine)
    a <- match(mine, distinct)
    b <- match(theirs, distinct)
    if (!is.null(at_series)) {
      a <- (at_series - 1) * length(distinct) + a
      b <- (at_groups - 1) * length(distinct) + b
      combined <- unique(a)
      b <- match(b, combined)
      a <- match(a, combined)
    }
    at_series <- a
    at_groups <- b
  }
  match(at_groups, at_series)
}

# window_peaks() with `by`: every window in every series (series-major), or
# with `groups` each window in its own series.
series_windows <- function(points, data, starts, stops, bounds, by, groups) {
  by <- series_columns(points, by, data$picked)
  keys <- series_keys(points, by)
  names <- key_names(points, by)
  series <- series_of(keys)
  x <- data$x
  y <- data$y
  if (is.null(groups)) {
    windows <- recycle_windows(starts, stops)
    count <- length(windows$starts)
    total <- count * length(series$first)
    row <- rep(NA_integer_, total)
    position <- rep(NA_real_, total)
    outcome <- rep(1L, total)
    for (s in seq_along(series$first)) {
      rows <- series_rows(series, s)
      found <- window_answers(x[rows], y[rows], windows, bounds)
      at <- (s - 1) * count + seq_len(count)
      row[at] <- rows[found$row]
      position[at] <- found$position
      outcome[at] <- found$outcome
    }
    all <- list(starts = rep(windows$starts, length(series$first)),
                stops = rep(windows$stops, length(series$first)))
    columns <- key_columns(keys, names, rep(series$first, each = count))
  } else {
    columns <- group_keys(groups, names, keys)
    count <- length(columns[[1]])
    windows <- recycle_windows(starts, stops)
    if (length(windows$starts) == 1 && count != 1) {
      windows <- list(starts = rep(windows$starts, count), stops = rep(windows$stops, count))
    }
    if (length(windows$starts) != count) {
      stop_argument("groups", sprintf("one key for each of the %d windows",
                                      length(windows$starts)),
                    sprintf("%d of them", count))
    }
    of <- group_series(columns, keys, series)
    row <- rep(NA_integer_, count)
    position <- rep(NA_real_, count)
    outcome <- window_outcome(rep(0, count), position, windows)
    windows_of <- split(seq_len(count), factor(of, levels = seq_along(series$first)))
    for (s in which(lengths(windows_of) > 0)) {
      at <- windows_of[[s]]
      rows <- series_rows(series, s)
      mine <- list(starts = windows$starts[at], stops = windows$stops[at])
      found <- window_answers(x[rows], y[rows], mine, bounds)
      row[at] <- rows[found$row]
      position[at] <- found$position
      outcome[at] <- found$outcome
    }
    all <- windows
  }
  table <- window_table(all, list(row = row, position = position, outcome = outcome), data)
  new_data_frame(c(columns, table))
}

# find_peaks() with `by`: the peaks of each series, found in that series'
# rows alone (noise estimated from them too), with the key columns first and
# `row` counted in `points`. All series are picked as one signal, with walls
# between them that no window or search crosses.
series_peaks <- function(points, by, columns, columns_given, baseline,
                         halfwidth, min_height, min_prominence, min_snr,
                         noise, rel_height, measure) {
  found <- series_points(points, by, columns, columns_given)
  xy <- found$xy
  halfwidth <- check_peak_arguments(halfwidth, min_height, min_prominence,
                                    min_snr, baseline, measure, xy)
  noise <- check_noise(noise)
  check_fraction(rel_height, "rel_height")
  y <- xy$y
  if (!is.null(baseline)) y <- y - as.double(baseline)
  peaks <- pick_peaks(xy$x, y, halfwidth, min_height, min_prominence,
                      min_snr, measure, NULL, noise, rel_height, found$series)
  table <- peak_table(peaks, xy, y)
  keyed <- series_key_columns(found, peaks$rows)
  as_class_of(new_data_frame(c(keyed, table)), points)
}

# The positions and values of `points` with `by` (as points_columns() gives
# them), and its series: `sid`, each row's series in order of first
# appearance, `count` of them, and what series_of() and series_keys() give.
series_points <- function(points, by, columns, columns_given) {
  if (!columns_given) columns <- series_default_columns(points, by)
  picked <- pick_columns(points, columns, "points", columns_given)
  by <- series_columns(points, by, picked)
  xy <- points_columns(points, picked, "points", TRUE)
  keys <- series_keys(points, by)
  of <- series_of(keys)
  series <- list(sid = series_index(of, length(xy$x)), count = length(of$first))
  list(xy = xy, series = series, of = of, keys = keys,
       names = key_names(points, by))
}

# The key columns for the rows `rows`: each row's series' keys as its first
# row holds them.
series_key_columns <- function(found, rows) {
  key_columns(found$keys, found$names, found$of$first[found$series$sid[rows]])
}
