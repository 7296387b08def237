# window_peaks() with `by`: every window in every series (series-major), or
# with `groups` each window in its own series; with `empty = "drop"` only
# the pairs of a series and a window in which rows of the series lie.
#
# The way is chosen from the record, not from the caller: windows that do
# not overlap are answered from the one window each row may lie in
# (tile_answers()); others from the rows ranked by series, then position,
# each window of a series a range of those ranks (rank_space()), whose ends
# are found over all rows at once when the positions ascend, run by run when
# each series is one run of rows in position order, or by halving within
# each series' ranks. Every way gives what one series alone gives, bit for
# bit.
series_windows <- function(data, starts, stops, bounds, groups, empty = "keep") {
  keys <- data$keys
  names <- data$key_names
  series <- points_series(data)
  windows <- recycle_windows(starts, stops)
  if (is.null(groups)) {
    found <- every_series_answers(data, windows, bounds, empty == "drop")
    count <- length(windows$starts)
    if (is.null(found$series)) {
      windows <- list(starts = rep(windows$starts, series$count),
                      stops = rep(windows$stops, series$count))
      columns <- key_columns(keys, names, rep(series$first, each = count))
    } else {
      windows <- lapply(windows, `[`, found$window)
      columns <- key_columns(keys, names, series$first[found$series])
    }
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
    each_row <- length(keys) == 1 && length(of) == length(data$x) &&
      identical(columns[[1]], keys[[1]])
    found <- own_series_answers(data, of, windows, bounds, each_row)
    if (empty == "drop") {
      held <- held_answers(found$outcome)
      if (!is.null(held)) {
        columns <- lapply(columns, key_subset, held)
        windows <- lapply(windows, `[`, held)
        found <- lapply(found, `[`, held)
      }
    }
  }
  table <- window_table(windows, found, data)
  new_data_frame(c(columns, table))
}

# ---- every window in every series ----------------------------------------------

# The answers of every window in every series, series-major: `row`,
# `position` and `outcome` (see window_outcome()) of each pair, and with
# `drop` only of the pairs that hold rows, with their `series` and `window`
# (NULL for all pairs, in order).
every_series_answers <- function(data, windows, bounds, drop) {
  if (points_series(data)$count == 0) {
    return(list(row = integer(), position = data$x[integer()], outcome = integer()))
  }
  tiles <- window_tiles(windows, bounds)
  if (!is.null(tiles)) return(tile_answers(data, windows, tiles, drop))
  ranked_series_answers(data, windows, bounds, drop)
}

# Windows that do not overlap, as the breaks among which each position finds
# the one window that may hold it; NULL for windows that overlap. All
# bounds are first put in one form: `[s, e)` for bounds "[)", else `(s, e]`,
# a closed start moved to the double below (x >= s just when x is above
# it) and an open stop likewise (x < e just when x is at it or below). The
# windows that can hold a point (both bounds, the start below the stop),
# ordered by their starts (`live`, their numbers), each stop at or below the
# next start, give ascending breaks s1, e1, s2, e2, ...: a position lies in
# window j just when it lies between the breaks 2j - 1 and 2j, on the side
# the form closes (`left_open` for `(s, e]`).
window_tiles <- function(windows, bounds) {
  starts <- windows$starts
  stops <- windows$stops
  left_open <- bounds != "[)"
  if (bounds == "[]") starts <- adjacent_double(starts, up = FALSE)
  if (bounds == "()") stops <- adjacent_double(stops, up = FALSE)
  live <- which(starts < stops)
  s <- starts[live]
  e <- stops[live]
  if (is.unsorted(s)) {
    by_start <- order(s, method = "radix")
    live <- live[by_start]
    s <- s[by_start]
    e <- e[by_start]
  }
  breaks <- as.vector(rbind(s, e))
  if (is.unsorted(breaks)) return(NULL)
  list(live = live, breaks = breaks, left_open = left_open)
}

# Every window in every series, over windows that do not overlap: each row
# lies in at most one window, found for all rows at once, and the pairs
# that hold rows are the distinct codes of the rows' series and window.
# Each row's place among the breaks (tile_places()) and its series make one
# code that ascends with both; the rows ranked by code (as they stand when
# the codes ascend, as they do when each series is a run in position order;
# each series' rows in row order when the positions ascend; else ordered
# once) make each pair a range of
# ranks, whose sizes are the counts of the codes. One batch over the values
# in rank order answers the pairs that hold rows; in each range the rows
# come in row order, so that the lowest row wins a tie.
tile_answers <- function(data, windows, tiles, drop) {
  x <- data$x
  n <- length(x)
  series <- points_series(data)
  count <- series$count
  total <- length(windows$starts)
  live <- tiles$live
  tiles_count <- length(live)
  if (tiles_count == 0) return(unheld_answers(windows, count, drop, x))
  span <- 2L * tiles_count + 1L
  place <- tile_places(data, tiles)
  # Series that are runs are coded by their number, which ascends with the
  # rows; others by their keys' code, whose order the record holds.
  by_key <- !series$runs
  group <- if (by_key) series$code else series_ids(data)
  groups <- if (by_key) length(series$index) else count
  codes <- as.double(groups) * span
  code <- if (codes <= .Machine$integer.max) (group - 1L) * span + place + 1L
    else (group - 1) * span + place + 1
  rm(place, group)
  by_rank <- if (!is.unsorted(code)) NULL
    else if (positions_in_order(data)) (if (by_key) series$order else series_rows_order(data))
    else order(code, method = "radix")
  # The pairs that hold rows, with the last rank of each and its size.
  if (codes <= min(max(4 * n, 65536), .Machine$integer.max)) {
    size <- tabulate(code, codes)
    rm(code)
    last <- cumsum(size)
    held <- 2L * seq_len(tiles_count) + rep((seq_len(groups) - 1L) * span, each = tiles_count)
    size <- size[held]
    last <- last[held]
    rm(held)
    pair <- which(size > 0L)
    size <- size[pair]
    last <- last[pair]
    pair_group <- (pair - 1L) %/% tiles_count + 1L
    pair_tile <- pair - (pair_group - 1L) * tiles_count
    rm(pair)
  } else {
    ranked <- if (is.null(by_rank)) code else code[by_rank]
    rm(code)
    last <- c(which(ranked[-1L] != ranked[-n]), n)
    group <- ranked[last]
    rm(ranked)
    size <- diff(c(0L, last))
    at <- (group - 1) %% span
    inside <- which(at %% 2 == 1)
    last <- last[inside]
    size <- size[inside]
    pair_group <- as.integer((group[inside] - 1) %/% span + 1)
    pair_tile <- as.integer((at[inside] + 1) / 2)
    rm(group, at, inside)
  }
  values <- if (is.null(by_rank)) data$y else data$y[by_rank]
  pairs <- peak_pairs(cbind(as.double(seq_len(n)), values, deparse.level = 0),
                      last - size, last + 1)
  rm(values, size, last)
  rank <- pairs[2, ]
  rm(pairs)
  row <- if (is.null(by_rank)) as.integer(rank) else by_rank[rank]
  outcome <- 2L - !is.na(row)
  window <- live[pair_tile]
  pair_series <- if (by_key) series$index[pair_group] else pair_group
  if (!drop) {
    all_row <- rep(NA_integer_, count * total)
    all_outcome <- rep.int(unheld_outcome(windows), count)
    at <- (pair_series - 1) * total + window
    all_row[at] <- row
    all_outcome[at] <- outcome
    return(list(row = all_row, position = x[all_row], outcome = all_outcome))
  }
  # In the windows' order within each series, series in order; the pairs of
  # one key's code, which come together, are moved as one.
  in_order <- if (is.unsorted(live)) order((pair_series - 1) * total + window, method = "radix")
    else if (by_key && is.unsorted(pair_series)) {
      many <- tabulate(pair_group, groups)
      key <- series$code[series$first]
      sequence(many[key], from = cumsum(c(1L, many))[key])
    }
  if (!is.null(in_order)) {
    pair_series <- pair_series[in_order]
    window <- window[in_order]
    row <- row[in_order]
    outcome <- outcome[in_order]
  }
  list(series = pair_series, window = window, row = row, position = x[row],
       outcome = outcome)
}

# Each row's place among the breaks of `tiles`: 2j - 1 for a row in window
# j, an even place for one between windows (0 before the first, 2k after the
# last of k). Rows at a missing or infinite position lie in none: 0, or 2k
# for those at +Inf, so that places still ascend with positions that do. For
# positions in order the rows between two breaks are a run, found by
# halving; others are found for all rows at once.
tile_places <- function(data, tiles) {
  x <- data$x
  n <- length(x)
  breaks <- tiles$breaks
  last <- length(breaks)
  if (positions_in_order(data)) {
    at <- sorted_places(x, breaks, left_open = !tiles$left_open)
    if (!positions_finite(data)) {
      at <- pmin(pmax(at, sorted_places(x, -Inf)), sorted_places(x, Inf, left_open = TRUE))
    }
    return(rep.int(0:last, diff(c(0L, at, n))))
  }
  place <- findInterval(x, breaks, left.open = tiles$left_open)
  if (!positions_finite(data)) {
    outside <- outside_rows(data)
    place[outside] <- ifelse(!is.na(x[outside]) & x[outside] > 0, last, 0L)
  }
  place
}

# The answers of pairs none of which holds a row.
unheld_answers <- function(windows, count, drop, x) {
  if (drop) {
    return(list(series = integer(), window = integer(), row = integer(),
                position = x[integer()], outcome = integer()))
  }
  row <- rep(NA_integer_, count * length(windows$starts))
  list(row = row, position = x[row], outcome = rep.int(unheld_outcome(windows), count))
}

# What a window that holds no row of a series gives in every series:
# "empty", or "missing_bound" for a window with a missing bound.
unheld_outcome <- function(windows) {
  3L + (is.na(windows$starts) | is.na(windows$stops))
}

# Every window in every series over windows that overlap: each pair's
# range of ranks (rank_space()), and one batch over the pairs that hold
# rows. With `drop`, the pairs are found a block of series at a time, about
# `block_pairs` of them, and only those that hold rows are kept.
ranked_series_answers <- function(data, windows, bounds, drop, block_pairs = NULL) {
  space <- rank_space(data)
  count <- length(space$size)
  total <- length(windows$starts)
  placed <- which(!is.na(windows$starts) & !is.na(windows$stops))
  closed <- c(substr(bounds, 1, 1) == "[", substr(bounds, 2, 2) == "]")
  ends <- series_bound_ranks(space, windows$starts[placed], windows$stops[placed], closed)
  if (is.null(block_pairs)) block_pairs <- max(2^20, space$rows)
  block <- if (drop) max(1L, as.integer(block_pairs / max(length(placed), 1))) else count
  lows <- list()
  highs <- list()
  pair_series <- list()
  pair_window <- list()
  if (length(placed) == 0) return(unheld_answers(windows, count, drop, data$x))
  for (from in seq.int(1L, count, by = block)) {
    which_series <- seq.int(from, min(count, from + block - 1L))
    range <- ends(which_series)
    if (drop) {
      held <- which(range$low <= range$high)
      pair_series[[length(pair_series) + 1L]] <- which_series[(held - 1L) %/% length(placed) + 1L]
      pair_window[[length(pair_window) + 1L]] <- placed[(held - 1L) %% length(placed) + 1L]
      range <- lapply(range, `[`, held)
    }
    lows[[length(lows) + 1L]] <- range$low
    highs[[length(highs) + 1L]] <- range$high
  }
  low <- unlist(lows)
  high <- unlist(highs)
  rm(lows, highs)
  if (drop) {
    row <- space_answers(space, low, high)
    return(list(series = unlist(pair_series), window = unlist(pair_window), row = row,
                position = data$x[row], outcome = 2L - !is.na(row)))
  }
  all_row <- rep(NA_integer_, count * total)
  all_outcome <- rep.int(unheld_outcome(windows), count)
  at <- rep((seq_len(count) - 1) * total, each = length(placed)) + placed
  held <- which(low <= high)
  row <- space_answers(space, low[held], high[held])
  all_row[at[held]] <- row
  all_outcome[at[held]] <- 2L - !is.na(row)
  list(row = all_row, position = data$x[all_row], outcome = all_outcome)
}

# ---- each window in its own series ------------------------------------------------

# The answers of windows, each in series `of` (NA: none): `row`, `position`
# and `outcome` of each. `each_row` says that there is a window for each row,
# in its row's series.
own_series_answers <- function(data, of, windows, bounds, each_row = FALSE) {
  total <- length(of)
  all <- !anyNA(of) && !anyNA(windows$starts) && !anyNA(windows$stops)
  placed <- if (all) NULL
    else which(!is.na(of) & !is.na(windows$starts) & !is.na(windows$stops))
  pick <- function(v) if (all) v else v[placed]
  space <- rank_space(data)
  closed <- c(substr(bounds, 1, 1) == "[", substr(bounds, 2, 2) == "]")
  range <- own_bound_ranks(space, pick(of), pick(windows$starts), pick(windows$stops),
                           closed, each_row && all)
  # Each window of a row's own series holds that row, where positions are
  # finite: then all are answered, in the order their ranks were found.
  every <- all && isTRUE(all(range$low <= range$high))
  if (every) {
    found <- space_answers(space, range$low, range$high)
    if (!is.null(range$order)) found[range$order] <- found
    return(list(row = found, position = data$x[found], outcome = 2L - !is.na(found)))
  }
  held <- which(range$low <= range$high)
  found <- space_answers(space, range$low[held], range$high[held])
  if (!is.null(range$order)) held <- range$order[held]
  rm(range)
  if (!all) held <- placed[held]
  row <- rep(NA_integer_, total)
  row[held] <- found
  outcome <- rep(3L, total)
  outcome[held] <- 2L - !is.na(found)
  if (!all) outcome[is.na(windows$starts) | is.na(windows$stops)] <- 4L
  list(row = row, position = data$x[row], outcome = outcome)
}

# ---- the rows ranked by series, then position -------------------------------------

# The rows with a finite position ranked by series, then position, as
# series_order() gives them (`order`; NULL when they are the rows as they
# stand): series s holds the ranks from `from[s]` for `size[s]`, and `x`
# the positions in rank order. For rows in position order, all finite, the
# record's order of the rows by key code serves, each series' ranks one
# block of it; its blocks come in the keys' order (`by_block`, the series
# in the order of their blocks; NULL when that is their own order). The
# batch picks the lowest of its matrix's rows among equal values; where
# each series' ranks come in its row order (rows in position order, or
# each series a run in position order), that is the lowest row.
rank_space <- function(data) {
  x <- data$x
  series <- points_series(data)
  finite <- positions_finite(data)
  in_rows <- finite && runs_in_order(data)
  by_key <- !in_rows && finite && positions_in_order(data)
  order <- if (by_key) series$order else if (!in_rows) series_order(data)
  size <- series$size
  if (!finite) size <- size - tabulate(series_ids(data)[outside_rows(data)], series$count)
  space <- new.env(parent = emptyenv())
  space$order <- order
  space$size <- size
  space$from <- if (by_key) series$start else cumsum(c(1L, size))[seq_along(size)]
  space$by_block <- if (by_key && is.unsorted(space$from)) order(space$from)
  space$rows <- if (in_rows) length(x) else length(order)
  space$data <- data
  space$in_row_order <- runs_in_order(data) || positions_in_order(data)
  space
}

# The positions in rank order, made when first asked.
space_positions <- function(space) {
  if (is.null(space$x)) {
    x <- space$data$x
    space$x <- if (is.null(space$order)) x else x[space$order]
  }
  space$x
}

# The rows that win the windows of ranks `low` to `high` (each holding one
# rank at least) of `space`, NA for a window whose values are all missing.
# The batch reads the values in rank order, and picks the lowest rank of
# equal largest values; where each series' ranks come in its row order,
# that is the lowest row. Elsewhere a window's winner may tie with a later
# rank of a lower row: a second batch over the ranks after the winner's
# finds the windows where one ties (tied_rows()).
space_answers <- function(space, low, high) {
  if (length(low) == 0) return(integer())
  # The batch reads windows whose starts ascend in one sweep.
  if (is.unsorted(low)) {
    ascending <- order(low, method = "radix")
    found <- integer(length(low))
    found[ascending] <- space_answers(space, low[ascending], high[ascending])
    return(found)
  }
  order <- space$order
  values <- if (is.null(order)) space$data$y else space$data$y[order]
  matrix <- cbind(as.double(seq_len(space$rows)), values, deparse.level = 0)
  rm(values)
  pairs <- peak_pairs(matrix, low - 1, high + 1)
  rank <- pairs[2, ]
  if (space$in_row_order) {
    return(if (is.null(order)) as.integer(rank) else order[rank])
  }
  best <- pairs[1, ]
  rm(pairs)
  row <- order[rank]
  peak <- which(rank < high)
  after <- peak_pairs(matrix, rank[peak], high[peak] + 1)[1, ]
  tied <- peak[which(after == best[peak])]
  rm(after, peak)
  if (length(tied) > 0) {
    row[tied] <- tied_rows(space, matrix, rank[tied], high[tied], best[tied])
  }
  row
}

# The lowest row of the ranks from `low` to `high` whose value is `value`,
# for windows whose largest value `value` is held by more than one rank:
# their ranks read together, while they are no more than the rows; else
# the batch over each row's rank among the values, largest first and equal
# values by row, which the lowest row of the largest value wins.
tied_rows <- function(space, matrix, low, high, value) {
  order <- space$order
  size <- high - low + 1
  if (sum(size) <= max(space$rows, 65536)) {
    at <- sequence(size, from = low)
    window <- rep.int(seq_along(low), size)
    hit <- which(matrix[at, 2] == value[window])
    rows <- order[at[hit]]
    window <- window[hit]
    lowest <- order(window, rows, method = "radix")
    return(rows[lowest[!duplicated(window[lowest])]])
  }
  y <- space$data$y
  by_value <- order(-y, na.last = NA, method = "radix")
  ranks <- rep(NA_real_, length(y))
  ranks[by_value] <- length(by_value):1
  pairs <- peak_pairs(cbind(matrix[, 1], ranks[order], deparse.level = 0), low - 1, high + 1)
  by_value[length(by_value) + 1 - pairs[1, ]]
}

# How the ends of windows are found among the ranks of a series: a run at a
# time ("runs"); when the positions ascend and the series are many beside
# the searches (fewer than 1024 a series), over all rows at once ("all");
# else, where each series holds so few rows and searches that a step of the
# loop over them costs more, by halving within each series' ranks, all
# series at once ("halving").
rank_search_way <- function(space, searches) {
  count <- length(space$size)
  if (positions_in_order(space$data) && (count + 2) * (length(space$data$x) + 1) < 2^53) {
    return(if (count * 1024 <= searches) "runs" else "all")
  }
  steps <- log2(max(space$size, 1) + 1)
  if (count * 64 <= searches * steps) "runs" else "halving"
}

# For windows in every series: a function of series numbers that gives the
# first and last ranks (`low`, `high`) of each window in each of those
# series, series-major; a window that holds no row of a series has
# low > high. `closed` says which ends are closed.
series_bound_ranks <- function(space, starts, stops, closed) {
  total <- length(starts)
  way <- rank_search_way(space, 2 * total * length(space$size))
  by_start <- order(starts, method = "radix")
  by_stop <- order(stops, method = "radix")
  sorted_starts <- starts[by_start]
  sorted_stops <- stops[by_stop]
  back_start <- integer(total)
  back_start[by_start] <- seq_len(total)
  back_stop <- integer(total)
  back_stop[by_stop] <- seq_len(total)
  # Ranks of windows in sorted order, put back in the windows' order.
  back <- function(rank, back_order, k) {
    as.vector(matrix(rank, total, k)[back_order, , drop = FALSE])
  }
  if (way == "all") {
    finder <- all_rows_ranks(space)
    start_places <- sorted_places(space$data$x, sorted_starts, left_open = closed[1])
    stop_places <- sorted_places(space$data$x, sorted_stops, left_open = !closed[2])
    return(function(which_series) {
      k <- length(which_series)
      s <- rep(which_series, each = total)
      list(low = back(finder(s, rep.int(start_places, k)), back_start, k) + 1L,
           high = back(finder(s, rep.int(stop_places, k)), back_stop, k))
    })
  }
  function(which_series) {
    k <- length(which_series)
    if (way == "runs") {
      low <- run_ranks(space, which_series, sorted_starts, closed[1])
      high <- run_ranks(space, which_series, sorted_stops, !closed[2])
    } else {
      s <- rep(which_series, each = total)
      low <- halving_ranks(space, s, rep.int(sorted_starts, k), closed[1])
      high <- halving_ranks(space, s, rep.int(sorted_stops, k), !closed[2])
    }
    list(low = back(low, back_start, k) + 1L, high = back(high, back_stop, k))
  }
}

# For windows each in its own series `of`: the first and last ranks of
# each (`low`, `high`), of the windows in the order `order` (NULL: as
# given). `each_row` says there is a window for each row, in its row's
# series: with positions in order, these are taken in rank order, series by
# series, where their searches ascend when their bounds ascend with the
# positions.
own_bound_ranks <- function(space, of, starts, stops, closed, each_row) {
  way <- rank_search_way(space, 2 * length(of))
  if (way == "all") {
    finder <- all_rows_ranks(space)
    x <- space$data$x
    order <- space$order
    if (each_row && (is.null(order) || length(order) == length(of))) {
      # The places found in the rows' order, which is the positions'.
      by_block <- space$by_block
      of <- if (is.null(by_block)) rep.int(seq_along(space$size), space$size)
        else rep.int(by_block, space$size[by_block])
      low <- bound_places(x, starts, closed[1])
      high <- bound_places(x, stops, !closed[2])
      if (!is.null(order)) {
        low <- low[order]
        high <- high[order]
      }
      return(list(low = finder(of, low) + 1L, high = finder(of, high), order = order))
    }
    return(list(low = finder(of, bound_places(x, starts, closed[1])) + 1L,
                high = finder(of, bound_places(x, stops, !closed[2]))))
  }
  if (way == "runs") {
    # The windows series by series: a window for each row taken in rank
    # order, or as the rows stand when each series is a run of them; others
    # ordered by their series.
    order <- space$order
    if (each_row && !is.null(order) && length(order) == length(of)) {
      first <- space$from
      many <- space$size
    } else if (each_row && points_series(space$data)$runs) {
      order <- NULL
      first <- points_series(space$data)$first
      many <- points_series(space$data)$size
    } else {
      order <- order(of, method = "radix")
      many <- tabulate(of, length(space$size))
      first <- cumsum(c(1L, many))[seq_along(many)]
    }
    if (!is.null(order)) {
      starts <- starts[order]
      stops <- stops[order]
    }
    return(list(low = own_run_ranks(space, starts, closed[1], first, many) + 1L,
                high = own_run_ranks(space, stops, !closed[2], first, many), order = order))
  }
  list(low = halving_ranks(space, of, starts, closed[1]) + 1L,
       high = halving_ranks(space, of, stops, !closed[2]))
}

# sorted_places() of bounds in any order: many of them are searched for in
# ascending order, as findInterval() finds those fastest.
bound_places <- function(x, v, left_open) {
  if (isFALSE(is.unsorted(v)) || length(v) <= length(x) / 1024) {
    return(sorted_places(x, v, left_open))
  }
  ascending <- order(v, method = "radix")
  place <- integer(length(v))
  place[ascending] <- sorted_places(x, v[ascending], left_open)
  place
}

# For positions in order: a function of series `s` and places among all
# positions (how many lie at a bound or below it, or below it) that gives
# the last rank of series s at or below the bound. Each rank is read as its
# series times one more than the rows, plus its row, which for rows in
# position order is its place among all positions: an integer that ascends
# with the ranks, exact as a double. A search for a series' number times as
# much plus a place counts the ranks up to the bound.
all_rows_ranks <- function(space) {
  span <- length(space$data$x) + 1
  by_block <- space$by_block
  count <- length(space$size)
  block <- seq_len(count)
  if (!is.null(by_block)) block[by_block] <- block
  ranked <- rep.int(seq_len(count) * span,
                    if (is.null(by_block)) space$size else space$size[by_block]) +
    (if (is.null(space$order)) seq_len(space$rows) else space$order)
  function(s, place) bound_places(ranked, block[s] * span + place, FALSE)
}

# The last rank of each series of `which_series` at a bound or below it
# (below it, with `left_open`), for each of the bounds `v` (ascending), a
# run of ranks at a time: series-major.
run_ranks <- function(space, which_series, v, left_open) {
  x <- space_positions(space)
  from <- space$from
  size <- space$size
  unlist(lapply(which_series, function(s) {
    findInterval(v, x[seq.int(from[s], length.out = size[s])], left.open = left_open) +
      (from[s] - 1L)
  }), use.names = FALSE)
}

# The same for bounds `v` each in its own series, a series at a time: those
# of series s from `first[s]`, `many[s]` of them.
own_run_ranks <- function(space, v, left_open, first, many) {
  x <- space_positions(space)
  from <- space$from
  size <- space$size
  # In the order of the searches: those of series s from first[s].
  in_order <- if (is.unsorted(first)) order(first) else seq_along(size)
  unlist(lapply(in_order, function(s) {
    findInterval(v[seq.int(first[s], length.out = many[s])],
                 x[seq.int(from[s], length.out = size[s])], left.open = left_open) +
      (from[s] - 1L)
  }), use.names = FALSE)
}

# The same for bounds `v` each in its own series `s`, by halving within the
# series' ranks, all at once: as many steps as the largest series takes.
halving_ranks <- function(space, s, v, left_open) {
  x <- space_positions(space)
  low <- space$from[s] - 1L
  high <- low + space$size[s]
  repeat {
    active <- which(low < high)
    if (length(active) == 0) break
    mid <- (low[active] + high[active] + 1L) %/% 2L
    below <- if (left_open) x[mid] < v[active] else x[mid] <= v[active]
    below[is.na(below)] <- FALSE
    low[active[below]] <- mid[below]
    high[active[!below]] <- mid[!below] - 1L
  }
  low[is.na(v)] <- NA_integer_
  low
}
