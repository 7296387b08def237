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
# not: the first two columns that are not `by` columns. A `by` column
# that holds numbers among the first two, which hold the positions and
# values by default, is refused when going around it would read keys: it
# was most likely meant as the positions or the values; a column of keys
# where the positions or values would be is told as such.
series_default_columns <- function(points, by) {
  if (!is.data.frame(points) && !is.matrix(points)) return(c(1, 2))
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
    if (length(taken) > 0 && length(bad) > 0 && usable(1) && usable(2)) {
      roles <- c("positions", "values")
      column <- .subset2(points, bad[1])
      holds <- if (is.character(column)) "character keys"
        else if (is.factor(column)) "factor keys" else describe(column)
      stop_argument("by", "columns other than the positions' and the values'", sprintf(
        "%s, which by default holds the %s; around it, the %s would be read from %s, which holds %s",
        column_label(names(points), taken[1]), roles[taken[1]],
        roles[match(bad[1], picked)], column_label(names(points), bad[1]), holds))
    }
    for (j in picked) {
      check_column(.subset2(points, j), "points", names(points), j,
                   c(by = TRUE, takes_by = TRUE))
    }
  }
  picked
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

# An integer64 (bit64) holds 64-bit integers in the bits of doubles, which
# as doubles compare wrongly: NA is stored as the bits of -0, and every
# negative integer as those of a NaN. It is compared as the integers it
# holds, by its two 32-bit halves, without bit64.
is_integer64 <- function(key) inherits(key, "integer64")

integer64_halves <- function(key) {
  bits <- unclass(key)
  attributes(bits) <- NULL
  halves <- readBin(writeBin(bits, raw()), "integer", n = 2 * length(bits))
  odd <- seq.int(1L, by = 2L, length.out = length(bits))
  list(halves[odd], halves[odd + 1L])
}

# Each row's key as a code from 1 to `count`. A factor's codes and a small
# range of integers are used as they come (NA as one code more); any other
# key is numbered by its distinct values, in order of first appearance.
key_codes <- function(key) {
  if (is_integer64(key)) return(combined_codes(lapply(integer64_halves(key), key_codes)))
  if (is.factor(key)) {
    code <- unclass(key)
    attributes(code) <- NULL
    return(with_missing_code(code, length(levels(key))))
  }
  if ((is.integer(key) || is.logical(key)) && is.null(oldClass(key))) {
    span <- suppressWarnings(c(min(key, na.rm = TRUE), max(key, na.rm = TRUE)))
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

# One code for each combination of the codes of several keys (each a list of
# `code` and `count`). Two codes become one by the product of their counts
# while that stays small: no more than the rows (or 1024); above, the
# combinations that occur are numbered again (in order of first
# appearance), so that a count never exceeds the rows and the product,
# at most the square of that, is an exact double.
combined_codes <- function(codes) {
  result <- codes[[1]]
  for (more in codes[-1]) {
    combined <- (result$code - 1) * more$count + more$code
    product <- as.double(result$count) * more$count
    if (product <= max(length(combined), 1024)) {
      result <- list(code = as.integer(combined), count = as.integer(product))
    } else {
      distinct <- unique(combined)
      result <- list(code = match(combined, distinct), count = length(distinct))
    }
  }
  result
}

# One code per row for the combination of all key columns.
series_code <- function(keys) combined_codes(lapply(keys, key_codes))

# The series of `points`: for each, in order of first appearance, its rows
# (in row order) from `order[start + 0:(size - 1)]`, and its first row.
# `code` is each row's code and `index[code]` the series it is in.
series_of <- function(keys) {
  codes <- series_code(keys)
  order <- order(codes$code, method = "radix")
  size <- tabulate(codes$code, codes$count)
  start <- cumsum(size) - size + 1
  used <- which(size > 0)
  first <- order[start[used]]
  appearance <- order(first)
  index <- integer(codes$count)
  index[used[appearance]] <- seq_along(appearance)
  list(order = order, start = start[used][appearance],
       size = size[used][appearance], first = first[appearance],
       code = codes$code, index = index)
}

# The rows of series `s`.
series_rows <- function(series, s) {
  series$order[series$start[s] + seq_len(series$size[s]) - 1]
}

# The key columns of the result: the keys of the given rows, with their
# names and classes.
key_columns <- function(keys, names, rows) {
  columns <- lapply(keys, function(key) key_subset(key, rows))
  names(columns) <- names
  columns
}

# Elements of a key, in its class; an integer64 keeps its class whether or
# not bit64, whose `[` method keeps it, is loaded.
key_subset <- function(key, rows) {
  if (!is_integer64(key)) return(key[rows])
  part <- unclass(key)[rows]
  attributes(part) <- NULL
  attributes(part) <- attributes(key)[setdiff(names(attributes(key)), "names")]
  part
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

# The series (an index into `series`, NA for a key that no row has) of each
# window's keys in `groups`. Each column's keys are numbered by the series'
# keys (a factor by its levels, an integer64 by its halves), and the numbers
# of all columns combined as the rows' are.
group_series <- function(columns, keys, series) {
  # A window for each row, in its row's series.
  if (length(keys) == 1 && identical(columns[[1]], keys[[1]])) {
    return(series$index[series$code])
  }
  mine <- list()
  theirs <- list()
  for (j in seq_along(keys)) {
    a <- key_subset(keys[[j]], series$first)
    b <- columns[[j]]
    # An integer64 key with keys of another class, which may only be NA.
    if (is_integer64(a) && !is_integer64(b)) b <- structure(rep(-0, length(b)), class = "integer64")
    if (is_integer64(a) && is_integer64(b)) {
      mine <- c(mine, integer64_halves(a))
      theirs <- c(theirs, integer64_halves(b))
      next
    }
    if (is_integer64(b)) b <- rep(NA, length(b))
    a <- key_form(a)
    b <- key_form(b)
    if (is.factor(a)) a <- as.character(a)
    if (is.factor(b)) b <- as.character(b)
    mine <- c(mine, list(a))
    theirs <- c(theirs, list(b))
  }
  count <- length(series$first)
  codes <- lapply(seq_along(mine), function(j) {
    distinct <- unique(mine[[j]])
    at <- match(c(mine[[j]], theirs[[j]]), distinct, nomatch = length(distinct) + 1L)
    list(code = at, count = length(distinct) + 1L)
  })
  code <- combined_codes(codes)$code
  match(code[count + seq_along(columns[[1]])], code[seq_len(count)])
}

# window_peaks() with `by`: every window in every series (series-major), or
# with `groups` each window in its own series. All series are answered in
# one batch (series_answers()).
series_windows <- function(points, data, starts, stops, bounds, by, groups) {
  by <- series_columns(points, by, data$picked)
  keys <- series_keys(points, by)
  names <- key_names(points, by)
  series <- series_of(keys)
  windows <- recycle_windows(starts, stops)
  if (is.null(groups)) {
    count <- length(windows$starts)
    total <- length(series$first)
    of <- rep(seq_len(total), each = count)
    windows <- list(starts = rep(windows$starts, total), stops = rep(windows$stops, total))
    columns <- key_columns(keys, names, rep(series$first, each = count))
  } else {
    columns <- group_keys(groups, names, keys)
    count <- length(columns[[1]])
    if (length(windows$starts) == 1 && count != 1) {
      windows <- list(starts = rep(windows$starts, count), stops = rep(windows$stops, count))
    }
    if (length(windows$starts) != count) {
      stop_argument("groups", sprintf("one key for each of the %d windows",
                                      length(windows$starts)),
                    sprintf("%d of them", count))
    }
    of <- group_series(columns, keys, series)
  }
  each_row <- !is.null(groups) && length(keys) == 1 && length(of) == length(data$x) &&
    identical(columns[[1]], keys[[1]])
  found <- series_answers(data$x, data$y, series, of, windows, bounds, each_row)
  table <- window_table(windows, found, data)
  new_data_frame(c(columns, table))
}

# The answers of windows, each in series `of` (NA: none), for all series at
# once. The rows are ranked by series, then position: each series is a run
# of ranks, and a window the ranks of its series' rows inside it, which one
# findInterval() over the rows in rank order finds. For that, a row is read
# as its series' code times one more than the rows plus its place among all
# rows in position order: an integer, exact as a double, that ascends with
# the rows' ranks. A bound becomes the place of the last row below it or at
# it, as its end is open or closed (a start: at an open start, below a
# closed one; a stop the other way), which rows at one position share a side
# of, so that it counts the rows of its series outside the window below it,
# or up to its stop, exactly as the positions compare (-0 as +0). A row with
# a missing or infinite position is in no window, and ranked after all
# series. The batch then answers the windows over the ranks, in order of
# their starts, which it reads in one sweep.
series_answers <- function(x, y, series, of, windows, bounds, each_row = FALSE) {
  rows <- length(x)
  code <- series$code
  own <- code[series$first]
  in_order <- isFALSE(is.unsorted(x)) && (rows == 0 || is.finite(x[1]) && is.finite(x[rows]))
  if (in_order) {
    # Rows in position order, all finite: in rank order by series alone.
    by_rank <- series$order
    values <- x
    place <- by_rank
  } else {
    outside <- which(!is.finite(x))
    if (length(outside) > 0) code[outside] <- length(series$index) + 1L
    ascending <- order(x, na.last = NA, method = "radix")
    values <- x[ascending]
    place <- integer(rows)
    place[ascending] <- seq_along(ascending)
    rm(ascending)
    by_rank <- order(code, place, method = "radix")
    place <- place[by_rank]
  }
  span <- rows + 1
  if (span * (length(series$index) + 2) >= 2^53) {
    # Renumbered in the same order, so that the ranks keep theirs.
    distinct <- sort(unique(code))
    code <- match(code, distinct)
    own <- match(own, distinct)
  }
  # In rank order the codes come as runs, one a series in ascending code.
  ascending_codes <- if (in_order) {
    runs <- order(own)
    rep.int(own[runs], series$size[runs])
  } else code[by_rank]
  ranked <- ascending_codes * span + place
  rm(place, ascending_codes)
  all <- !anyNA(of) && !anyNA(windows$starts) && !anyNA(windows$stops)
  placed <- if (all) seq_along(of)
    else which(!is.na(of) & !is.na(windows$starts) & !is.na(windows$stops))
  pick <- function(v) if (all) v else v[placed]
  # A window for each row in its row's series: the series' code is the row's.
  bound_code <- if (all && each_row) code * span else own[pick(of)] * span
  rm(code)
  start <- bound_code + findInterval(pick(windows$starts), values,
                                     left.open = substr(bounds, 1, 1) == "[")
  stop <- bound_code + findInterval(pick(windows$stops), values,
                                    left.open = substr(bounds, 2, 2) == ")")
  rm(bound_code, values)
  # The windows in order of their starts, as findInterval() searches
  # ascending values fastest and the batch reads them in one sweep. A window
  # for each row, with starts that ascend with the rows, is in that order
  # when taken in the rows' rank order: by series, then row (findInterval()
  # keeps the starts' order, and the rows of a series come in row order).
  rank_ordered <- in_order && all && each_row && isFALSE(is.unsorted(windows$starts))
  sorted <- if (rank_ordered) by_rank
    else if (is.unsorted(start)) order(start, method = "radix")
  if (!is.null(sorted)) {
    start <- start[sorted]
    stop <- stop[sorted]
    placed <- if (rank_ordered) by_rank else placed[sorted]
  }
  low <- findInterval(start, ranked)
  high <- findInterval(stop, ranked) + 1
  rm(ranked, start, stop)
  pairs <- peak_pairs(series_matrix(x, y, by_rank), low, high)
  rm(low, high)
  found <- by_rank[pairs[2, ]]
  held <- window_outcome(pairs[1, ], pairs[2, ], list())
  rm(pairs)
  # Back in the windows' order; a window of no series or with a missing
  # bound holds nothing.
  if (all && is.null(sorted)) {
    row <- found
    outcome <- held
  } else {
    row <- rep(NA_integer_, length(of))
    row[placed] <- found
    outcome <- rep(3L, length(of))
    outcome[placed] <- held
  }
  if (!all) outcome[is.na(windows$starts) | is.na(windows$stops)] <- 4L
  list(row = row, position = x[row], outcome = outcome)
}

# The ranks and values as the batch reads them. Of equal largest values the
# lowest row wins, as in one series alone; the batch picks the lowest row of
# its matrix, so the rows in rank order answer alike when each series' rows
# come in row order in its ranks, as they do for rows in position order
# (the radix order keeps the rows of a series at one position in row
# order). Otherwise the matrix holds the rows as given, each with its rank.
series_matrix <- function(x, y, by_rank) {
  rows <- length(by_rank)
  if (isFALSE(is.unsorted(x))) return(cbind(seq_len(rows), y[by_rank]))
  rank <- integer(rows)
  rank[by_rank] <- seq_len(rows)
  cbind(rank, y)
}

# find_peaks() with `by`: the peaks of each series, found in that series'
# rows alone (noise estimated from them too), with the key columns first and
# `row` counted in `points`. All series are picked as one signal, with walls
# between them that no window or search crosses.
series_peaks <- function(points, by, columns, columns_given, baseline,
                         halfwidth, min_height, min_prominence, min_width,
                         min_snr, noise, rel_height, extreme, measure) {
  found <- series_points(points, by, columns, columns_given)
  xy <- found$xy
  options <- check_peak_options(halfwidth, min_height, min_prominence, min_width,
                                min_snr, baseline, noise, rel_height, measure, xy)
  halfwidth <- options$halfwidth
  min_width <- options$min_width
  noise <- options$noise
  y <- peak_signal(xy$y, baseline, extreme)
  peaks <- pick_peaks(xy$x, y, halfwidth, min_height, min_prominence,
                      min_snr, measure, NULL, noise, rel_height, found$series)
  table <- peaks_frame(peaks, xy, y)
  keyed <- series_key_columns(found, peaks$rows)
  result <- new_data_frame(c(keyed, table))
  if (min_width > 0) result <- wide_peaks(result, peaks, min_width)
  as_class_of(mark_extreme(result, extreme), points)
}

# The positions and values of `points` with `by` (as read_points() gives
# them), and its series: `sid`, each row's series in order of first
# appearance, `count` of them, and what series_of() and series_keys() give.
series_points <- function(points, by, columns, columns_given) {
  xy <- read_points(points, columns, by, columns_given = columns_given)
  by <- xy$by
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
