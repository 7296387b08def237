# window_peaks() with `by`: every window in every series (series-major), or
# with `groups` each window in its own series. All series are answered in
# one batch (series_answers()).
series_windows <- function(data, starts, stops, bounds, groups) {
  keys <- data$keys
  names <- data$key_names
  series <- points_series(data)
  windows <- recycle_windows(starts, stops)
  if (is.null(groups)) {
    count <- length(windows$starts)
    total <- length(series$first)
    of <- rep(seq_len(total), each = count)
    windows <- list(starts = rep(windows$starts, total), stops = rep(windows$stops, total))
    columns <- key_columns(keys, names, rep(series$first, each = count))
  } else {
    check_group_count(groups, length(windows$starts))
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
  found <- series_answers(data$x, data$y, series, of, windows, bounds, each_row,
                          x_in_order = positions_in_order(data),
                          repeated = if (is.null(groups)) count)
  table <- window_table(windows, found, data)
  new_data_frame(c(columns, table))
}

# The answers of windows, each in series `of` (NA: none), for all series at
# once. The rows are ranked by series, then position: each series is a run
# of ranks, and a window the ranks of its series' rows inside it, which one
# search over the rows in rank order finds. For that, a row is read
# as its series' code times one more than the rows plus its place among all
# rows in position order: an integer, exact as a double, that ascends with
# the rows' ranks. A bound becomes the place of the last row below it or at
# it, as its end is open or closed (a start: at an open start, below a
# closed one; a stop the other way), which rows at one position share a side
# of, so that it counts the rows of its series outside the window below it,
# or up to its stop, exactly as the positions compare (-0 as +0). A row with
# a missing or infinite position is in no window, and ranked after all
# series. The batch then answers the windows over the ranks, in order of
# their starts, which it reads in one sweep. `x_in_order` says whether x
# ascends with no NA, when the caller knows; `repeated`, when the windows are
# that many windows repeated for each series, lets the places of their
# bounds among the positions be found once.
series_answers <- function(x, y, series, of, windows, bounds, each_row = FALSE,
                           x_in_order = NULL, repeated = NULL) {
  rows <- length(x)
  code <- series$code
  own <- code[series$first]
  if (is.null(x_in_order)) x_in_order <- isFALSE(is.unsorted(x))
  in_order <- x_in_order && (rows == 0 || is.finite(x[1]) && is.finite(x[rows]))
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
  of_row <- series$code
  if (span * (length(series$index) + 2) >= 2^53) {
    # Renumbered in the same order, so that the ranks keep theirs.
    distinct <- sort(unique(c(code, own)))
    code <- match(code, distinct)
    own <- match(own, distinct)
    of_row <- match(of_row, distinct)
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
  # A window for each row in its row's series: the series' code is the row's
  # series' (`of_row`), not the code the row is ranked by, which for a row at
  # a missing or infinite position is the one after all series.
  bound_code <- if (all && each_row) of_row * span else own[pick(of)] * span
  rm(code, of_row)
  places <- function(v, left_open) {
    if (is.null(repeated) || length(v) == 0) return(sorted_places(values, pick(v), left_open))
    pick(rep.int(sorted_places(values, v[seq_len(repeated)], left_open),
                 length(v) / repeated))
  }
  start <- bound_code + places(windows$starts, substr(bounds, 1, 1) == "[")
  stop <- bound_code + places(windows$stops, substr(bounds, 2, 2) == ")")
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
  low <- sorted_places(ranked, start)
  high <- sorted_places(ranked, stop) + 1
  rm(ranked, start, stop)
  pairs <- peak_pairs(series_matrix(x, y, by_rank, x_in_order), low, high)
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
series_matrix <- function(x, y, by_rank, sorted = isFALSE(is.unsorted(x))) {
  rows <- length(by_rank)
  if (sorted) return(cbind(seq_len(rows), y[by_rank]))
  rank <- integer(rows)
  rank[by_rank] <- seq_len(rows)
  cbind(rank, y)
}
