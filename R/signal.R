# The signal that prominence, width and noise are measured along: the rows
# with a value and a finite position, in order of position. Rows at one
# position are taken in the order of their rows, as readings one after
# another. Positions already in order are used as they are, and the rows are
# sorted only when they are not. `sorted` (the positions ascend with no NA)
# and `finite` (none is missing or infinite) are what the caller knows of
# them, NULL where it does not.
signal_order <- function(x, y, sorted = NULL, finite = NULL) {
  n <- length(x)
  whole <- n == 0 || if (is.null(sorted)) {
    !anyNA(x) && !anyNA(y) && is.finite(x[1]) && is.finite(x[n]) && !is.unsorted(x)
  } else {
    sorted && is.finite(x[1]) && is.finite(x[n]) && !anyNA(y)
  }
  if (whole) return(list(rows = NULL, sorted = TRUE, x = x, y = y))
  rows <- if (isTRUE(finite)) which(!is.na(y)) else which(is.finite(x) & !is.na(y))
  at <- x[rows]
  sorted <- isTRUE(sorted) || !is.unsorted(at)
  if (!sorted) {
    by_position <- order(at, method = "radix")
    rows <- rows[by_position]
    at <- at[by_position]
  }
  list(rows = rows, sorted = sorted, x = at, y = y[rows])
}

# The places in the signal of rows that are part of it.
signal_index <- function(signal, rows) {
  if (is.null(signal$rows)) return(rows)
  if (!is.null(signal$place)) {
    place <- integer(max(signal$rows, 0L))
    place[signal$rows] <- signal$place
    return(place[rows])
  }
  if (signal$sorted) return(findInterval(rows, signal$rows))
  # each row's place, a block of the signal at a time
  place <- integer(max(signal$rows, 0L))
  size <- 16L * measure_block()
  for (first in seq.int(1L, by = size, length.out = ceiling(length(signal$rows) / size))) {
    i <- first:min(length(signal$rows), first + size - 1L)
    place[signal$rows[i]] <- i
    allow_interrupt()
  }
  place[rows]
}

# The signal of many series as the measures read it: the rows with a value
# and a finite position in key-then-position order (`rows`; NULL when that is
# every row as it stands), their values `y`, and `starts`, the places where
# each series begins. No wall stands between the series, and the positions
# are not copied: signal_x() reads those it is asked for. `order` is the
# rows with a finite position in key-then-position order, as series_order()
# gives it, `whole` TRUE when that is every row as it stands; `sid` each
# row's series and `first` each series' first row.
series_measure_signal <- function(x, y, sid, order, whole = FALSE, first = NULL) {
  missing <- anyNA(y)
  if (whole && !missing) {
    return(list(rows = NULL, sorted = TRUE, x = x, y = y, starts = first))
  }
  size <- 16L * measure_block()
  rows <- if (!missing) order else {
    starts <- seq.int(1L, by = size, length.out = ceiling(length(order) / size))
    c(integer(), unlist(lapply(starts, function(first) {
      part <- order[first:min(length(order), first + size - 1L)]
      allow_interrupt()
      part[!is.na(y[part])]
    })))
  }
  list(rows = rows, sorted = FALSE, positions = x,
       y = if (length(rows) > 0) in_blocks(length(rows), function(i) y[rows[i]], size)
         else double(),
       starts = series_starts(sid, rows, size))
}

# The places of `rows` where the series `sid` of the row changes, and 1: in
# blocks, so that no vector of their length but the answer is made.
series_starts <- function(sid, rows, size = 16L * measure_block()) {
  k <- length(rows)
  if (k == 0) return(integer())
  starts <- list(1L)
  for (first in seq.int(1L, k, by = size)) {
    last <- min(k, first + size - 1L)
    s <- sid[rows[(max(first - 1L, 1L)):last]]
    if (first == 1L) s <- c(s[1L], s)
    m <- length(s)
    starts[[length(starts) + 1L]] <- which(s[-1L] != s[-m]) + (first - 1L)
    allow_interrupt()
  }
  unlist(starts)
}

# The positions of the places `places` of a signal.
signal_x <- function(signal, places) {
  if (!is.null(signal$x)) signal$x[places] else signal$positions[signal$rows[places]]
}

# Many series read as one signal. `sid` gives each row its series (a number
# from 1 in order of first appearance). The rows are taken in key-then-
# position order, so that each series is a run of them, and a wall stands
# between one series and the next that no window or search crosses.

# Whole-number positions (days, seconds, indices) and a half-width of few
# binary places: each series moved along by a multiple of a power of two
# past the others' reach, which keeps every position, and every window's
# bounds, exact, so that the windows of the moved positions hold just what
# each one's window holds in its own series. NULL when the positions or the
# half-width are not of that kind, or the moved ones would not stay exact.
# `finite` says whether every position is finite, when the caller knows.
shifted_positions <- function(x, sid, halfwidth, count, finite = NULL) {
  span <- if (isTRUE(finite) && length(x) > 0) c(min(x), max(x))
    else suppressWarnings(range(x, finite = TRUE))
  if (!all(is.finite(span))) return(NULL)
  places <- 0
  while (places < 24 && halfwidth * 2^places != trunc(halfwidth * 2^places)) {
    places <- places + 1
  }
  room <- 2^(52 - places)
  step <- 2^ceiling(log2(span[2] - span[1] + 2 * halfwidth + 1))
  if (halfwidth * 2^places != trunc(halfwidth * 2^places) ||
      max(abs(span)) + halfwidth >= room || count * step + halfwidth >= room ||
      !whole_numbers(x)) {
    return(NULL)
  }
  (x - span[1]) + (sid - 1) * step
}

# Whether every number of `x` but NA and NaN is whole; in blocks that grow,
# so that a fraction stops it soon and no vector of the length of `x` is
# made.
whole_numbers <- function(x) {
  n <- length(x)
  at <- 1
  block <- 4096
  while (at <= n) {
    v <- x[at:min(n, at + block - 1)]
    if (any(v != trunc(v), na.rm = TRUE)) return(FALSE)
    at <- at + block
    block <- min(2 * block, 1048576)
  }
  TRUE
}

# The window `(x - halfwidth, x + halfwidth)` of rows with a finite
# position, within their own series, as ranges of ranks: `rank` numbers the
# distinct pairs of series and position in key-then-position order (rows at
# one position of one series share a rank, as they share a position), and
# each window `(starts, stops)` holds the ranks of just the rows of its
# series that its window of positions holds. A row without a finite position
# has no rank. The windows are those of the rows `rows`: all rows with a
# finite position, or with values `y`, only those that no neighbour in
# their series' signal tops within their window, the only rows that can be
# the top of their own window. `order` is the rows with a finite position
# in key-then-position order, rows at one position in row order; `rows`
# comes in that order too, as series_order() makes it.
wall_windows <- function(x, sid, halfwidth, y = NULL, order) {
  n <- length(x)
  xs <- x[order]
  ss <- sid[order]
  m <- length(order)
  rank <- rep(NA_real_, n)
  if (m == 0) {
    return(list(rank = rank, rows = integer(), starts = double(), stops = double(),
                order = order))
  }
  fresh <- c(TRUE, ss[-1L] != ss[-m])
  ranks <- cumsum(c(TRUE, fresh[-1L] | xs[-1L] != xs[-m]))
  rank[order] <- ranks
  heads <- which(fresh)
  run <- cumsum(fresh)
  at <- if (is.null(y)) seq_len(m) else candidate_places(xs, y[order], ss, halfwidth)
  first <- heads[run[at]]
  last <- c(heads[-1L] - 1L, m)[run[at]]
  # the first place above each start and the last below each stop, within
  # the series
  x_at <- xs[at]
  lower <- x_at - halfwidth
  upper <- x_at + halfwidth
  below <- places_below(ss, xs, ss[at], lower, upper)
  lo <- pmax(below$start + 1L, first)
  hi <- pmin(below$stop, last)
  empty <- which(lo > hi)
  lo[empty] <- 1L
  hi[empty] <- 1L
  starts <- ranks[lo] - 0.5
  stops <- ranks[hi] + 0.5
  starts[empty] <- stops[empty] <- 0.5
  list(rank = rank, rows = order[at], starts = starts, stops = stops, order = order)
}

# The places of the sorted readings (positions `xs`, values `ys`, series
# `ss`) that can top their own window: those with a value whose neighbours
# in their series' signal, the readings with a value before and after them,
# are not larger within the window.
candidate_places <- function(xs, ys, ss, halfwidth) {
  places <- which(!is.na(ys))
  k <- length(places)
  if (k < 2) return(places)
  xs <- xs[places]
  ys <- ys[places]
  ss <- ss[places]
  before <- seq_len(k - 1L)
  after <- before + 1L
  # a reading beaten by the one after it, and one beaten by the one before
  beaten <- ss[before] == ss[after] & ys[after] > ys[before]
  lost <- which(beaten)
  lost <- lost[xs[after[lost]] < xs[lost] + halfwidth]
  won <- which(ss[before] == ss[after] & ys[before] > ys[after])
  won <- won[xs[won] > xs[won + 1L] - halfwidth] + 1L
  out <- rep(TRUE, k)
  out[lost] <- FALSE
  out[won] <- FALSE
  places[out]
}

# For each window (series `of`, bounds `starts`, `stops`), how many of the
# sorted readings (series `ss`, positions `xs`) come before its start, at it
# or below, and before its stop, below it, in key-then-position order: those
# of earlier series and those of its own. One merge of the stops, the
# readings and the starts by a radix order, which is stable, so that on ties
# a stop comes before a reading and a reading before a start.
places_below <- function(ss, xs, of, starts, stops) {
  m <- length(xs)
  k <- length(of)
  merged <- order(c(of, ss, of), c(stops, xs, starts), method = "radix")
  count <- cumsum(merged > k & merged <= k + m)
  start <- stop <- integer(k)
  at <- which(merged > k + m)
  start[merged[at] - (k + m)] <- count[at]
  at <- which(merged <= k)
  stop[merged[at]] <- count[at]
  list(start = start, stop = stop)
}

# The signal of many series: the rows with a value and a finite position in
# key-then-position order (`rows`), with a wall of `Inf` between one series
# and the next in `y` (and `NA` in `x`); `place` is each row's place in `y`,
# `first` and `last` the places of each place's series' ends, and `series`
# the series of each row of `rows`. `order` is as series_order() gives it.
walled_signal <- function(x, y, sid, order) {
  rows <- order[!is.na(y[order])]
  k <- length(rows)
  series <- sid[rows]
  fresh <- c(TRUE, series[-1L] != series[-k])[seq_len(k)]
  run <- cumsum(fresh)
  place <- seq_len(k) + run - 1L
  size <- k + max(run, 1L) - 1L
  wy <- rep(Inf, size)
  wx <- rep(NA_real_, size)
  wy[place] <- y[rows]
  wx[place] <- x[rows]
  heads <- place[fresh]
  ends <- c(heads[-1L] - 2L, size)
  first <- last <- integer(size)
  first[place] <- heads[run]
  last[place] <- ends[run]
  list(rows = rows, sorted = FALSE, place = place, x = wx, y = wy,
       first = first, last = last, series = series, fresh = fresh)
}
