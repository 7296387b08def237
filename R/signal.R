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
shifted_positions <- function(x, sid, halfwidth, count, finite = NULL,
                              shift = position_shift(x, halfwidth, count, finite)) {
  if (is.null(shift)) return(NULL)
  (x - shift$low) + (sid - 1) * shift$step
}

# How shifted_positions() moves the positions `x` of `count` series apart:
# from the lowest, `low`, series s by (s - 1) * `step`; NULL when the
# positions or the half-width do not allow it.
position_shift <- function(x, halfwidth, count, finite = NULL) {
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
  list(low = span[1], step = step)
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

# ---- the runs, piece by piece ------------------------------------------------
#
# position_runs() gives the rows as runs of places, one run a series. The
# roads below walk them a piece at a time: a run of at least
# `getOption("tolvarin.long_run")` places (by default 4096) alone, read as
# one series (cut into blocks by the one-series road when it is long and in
# order, ordered once when it is long and not); shorter consecutive runs
# together, about a block of places in all (window_block()), kept apart
# within the piece by moving each run past the others (shifted_positions())
# or by ranks within walls (wall_windows()). Each piece's rows are read
# once, where they stand when the rows are in runs already; a run of rows as
# they stand is asked for its own order of positions once read (the runs
# are in position order when `runs$sorted` is TRUE). Each piece's answers go
# back to its rows.

# The pieces of runs of sizes `size`: piece k is runs from[k] to to[k], one
# run alone or consecutive shorter ones.
series_pieces <- function(size, block = window_block(sum(size)),
                          long = getOption("tolvarin.long_run", 4096L)) {
  count <- length(size)
  if (count == 0) return(list(from = integer(), to = integer()))
  alone <- size >= long
  # a stretch of short runs ends at each run alone; within one, a piece
  # begins at every `block` places
  stretch <- cumsum(alone | c(TRUE, alone[-count]))
  before <- cumsum(as.double(size)) - size
  part <- floor((before - before[match(stretch, stretch)]) / block)
  fresh <- c(TRUE, stretch[-1L] != stretch[-count] | part[-1L] != part[-count])
  from <- which(fresh)
  list(from = from, to = c(from[-1L] - 1L, count))
}

# The rows of runs `from` to `to` of `runs` (position_runs(), or runs of the
# same form), in their order: the places of the runs, read in `runs$order`.
piece_rows <- function(runs, from, to) {
  first <- runs$first[from:to]
  size <- runs$size[from:to]
  k <- length(first)
  places <- if (k == 1 || all(first[-1L] == first[-k] + size[-k])) {
    if (sum(size) == 0) integer() else seq.int(first[1], length.out = sum(size))
  } else {
    sequence(size, from = first)
  }
  if (is.null(runs$order)) places else runs$order[places]
}

# Whether the positions `x` of one run ascend with no NA: TRUE when the runs
# are known to (`sorted`), else asked.
run_sorted <- function(x, sorted) isTRUE(sorted) || isFALSE(is.unsorted(x))

# The places of one run's positions `x` that are finite, in order of
# position (places at one position in order): for a run not in order, the
# order it is read in instead.
run_order <- function(x) {
  places <- finite_places(x)
  if (length(places) < length(x)) x <- x[places]
  if (is.unsorted(x)) places[order(x, method = "radix")] else places
}

# Whether the values `v` (or, when NULL, the second column of `matrix`, read
# a block of rows at a time) hold both -0 and +0.
signed_zeros <- function(v, matrix = NULL) {
  if (is.null(v)) {
    n <- nrow(matrix)
    signs <- c(FALSE, FALSE)
    for (first in seq.int(1, n, by = 1048576)) {
      part <- matrix[first:min(n, first + 1048575), 2]
      zero <- part[which(part == 0)]
      signs <- signs | c(any(1 / zero < 0), any(1 / zero > 0))
      if (all(signs)) return(TRUE)
    }
    return(FALSE)
  }
  zero <- v[which(v == 0)]
  length(zero) > 1 && any(1 / zero < 0) && any(1 / zero > 0)
}

# The places of `x` whose position is finite, in order.
finite_places <- function(x) {
  n <- length(x)
  if (n == 0 || is.finite(min(x)) && is.finite(max(x))) seq_len(n) else which(is.finite(x))
}

# The places of the positions `x` of several series (`sid`, each place's
# series) with a finite position, in order of series, then position, then
# place: as they stand when each series is a run of places in position
# order, else ordered.
order_per_code <- function(x, sid) {
  places <- finite_places(x)
  m <- length(places)
  if (m < 2) return(places)
  if (m < length(x)) {
    x <- x[places]
    sid <- sid[places]
  }
  falls <- which(x[-1L] < x[-m])
  if (is.unsorted(sid) || any(sid[falls] == sid[falls + 1L])) {
    places <- places[order(sid, x, method = "radix")]
  }
  places
}

# The opening (opening()) of each run of `runs` over its own rows, as each
# series alone gives it; NA for the rows in no run (those without a finite
# position, when the rows are ordered). `y` may be NULL when `matrix`, a
# double matrix, holds the values in its second column. With `centred`,
# also each run's median of what lies over its opening, missing values left
# out (the attribute "lift"; NA for a run without a value).
runs_opening <- function(x, y, halfwidth, runs, matrix = NULL, centred = FALSE) {
  # the runs of rows as they stand are all the rows, one after another: their
  # answers are bound in order, else each piece's are put in its rows
  bound <- is.null(runs$order)
  pieces <- series_pieces(runs$size)
  if (!bound && length(runs$size) == 1) {
    # one series ordered once: its values read, and its answers put, in the
    # rows' own order a block at a time (but over both -0 and +0, see below)
    out <- if (signed_zeros(y, matrix)) opening(x, y, halfwidth, matrix = matrix)
      else opening(x[runs$order], y, halfwidth, matrix = matrix, sorted = TRUE,
                   rows = runs$order, n = length(x))
    if (centred) {
      over <- (if (is.null(y)) matrix[, 2] else y) - out
      attr(out, "lift") <- steady_median(over[!is.na(over)])
    }
    return(out)
  }
  # (made once the first piece is answered, when that piece's own vectors
  # are let go)
  out <- if (bound) vector("list", length(pieces$from))
  lift <- if (centred) rep(NA_real_, length(runs$size))
  for (k in seq_along(pieces$from)) {
    from <- pieces$from[k]
    to <- pieces$to[k]
    rows <- piece_rows(runs, from, to)
    if (length(rows) == 0) next
    xs <- x[rows]
    ys <- if (is.null(y)) matrix[rows, 2] else y[rows]
    size <- runs$size[from:to]
    sid <- if (from < to) rep.int(seq_along(size), size)
    # Of equal values the batch gives the one in its lowest row, and -0 and
    # +0 are equal: over rows ordered by position, values that hold both
    # are read in the rows' own order instead, for each zero to come from
    # the row it comes from over the rows themselves; so too for the
    # medians of what lies over the opening.
    back <- if (!bound && signed_zeros(ys)) order(rows)
    if (!is.null(back)) {
      xs <- xs[back]
      ys <- ys[back]
      if (from < to) sid <- sid[back]
    }
    if (from == to) {
      base <- if (is.null(back)) run_opening(xs, ys, halfwidth, runs$sorted)
        else opening(xs, ys, halfwidth)
      if (centred) {
        over <- ys - base
        if (anyNA(over)) over <- over[!is.na(over)]
        lift[from] <- steady_median(over)
      }
    } else {
      base <- apart_opening(xs, ys, halfwidth, sid, length(size), order_per_code(xs, sid))
      if (centred) {
        lift[from:to] <- median_per_code(ys - base, sid, length(size), na.rm = TRUE)
      }
    }
    if (!is.null(back)) base[back] <- base
    if (bound) {
      out[[k]] <- base
    } else {
      if (is.null(out)) out <- rep(NA_real_, length(x))
      out[rows] <- base
    }
    allow_interrupt()
  }
  if (bound) out <- as.double(unlist(out, use.names = FALSE))
  else if (is.null(out)) out <- rep(NA_real_, length(x))
  if (centred) attr(out, "lift") <- lift
  out
}

# The opening of one run (positions `x`, values `y`) over its rows: in
# blocks when its positions ascend, in one go when the run is short (or
# holds both -0 and +0, see runs_opening()), else over its rows ordered once
# (NA for a row without a finite position).
run_opening <- function(x, y, halfwidth, sorted) {
  sorted <- run_sorted(x, sorted)
  if (sorted || length(x) <= window_block(length(x)) || signed_zeros(y)) {
    return(opening(x, y, halfwidth, sorted = sorted))
  }
  order <- run_order(x)
  out <- rep(NA_real_, length(x))
  out[order] <- opening(x[order], y[order], halfwidth, sorted = TRUE)
  out
}

# The opening of the values `y` of many series at once (`sid` each row's
# series, of `count`), each series over its own rows: by positions moved
# apart where they allow it, else by ranks within walls (`order` as
# wall_windows() takes it, asked only then). `finite` says whether every
# position is finite, when the caller knows.
apart_opening <- function(x, y, halfwidth, sid, count, order, finite = NULL) {
  shifted <- shifted_positions(x, sid, halfwidth, count, finite = finite)
  if (!is.null(shifted)) return(opening(shifted, y, halfwidth))
  walls <- wall_windows(x, sid, halfwidth, order = order)
  starts <- stops <- rep(NA_real_, length(x))
  starts[walls$rows] <- walls$starts
  stops[walls$rows] <- walls$stops
  opening(walls$rank, y, halfwidth, starts, stops)
}

# The rows that top their own window within their run (window_tops()), run
# after run, each run's in order of position, and the run of each. When the
# rows are ordered (`runs$order`), equal peaks still go to the lowest row.
# With `noise` (a method of estimate_noise()), also each run's noise by it
# (as runs_noise() gives it).
runs_tops <- function(x, y, halfwidth, runs, noise = NULL) {
  pieces <- series_pieces(runs$size)
  tops <- of <- vector("list", length(pieces$from))
  level <- if (!is.null(noise)) rep(NA_real_, length(runs$size))
  for (k in seq_along(pieces$from)) {
    from <- pieces$from[k]
    to <- pieces$to[k]
    rows <- piece_rows(runs, from, to)
    if (length(rows) == 0) next
    xs <- x[rows]
    ys <- y[rows]
    origin <- if (!is.null(runs$order)) rows
    if (from == to) {
      sorted <- run_sorted(xs, runs$sorted)
      top <- run_tops(xs, ys, halfwidth, sorted, origin)
      of[[k]] <- rep.int(from, length(top))
      if (!is.null(noise)) level[from] <- noise_of(run_signal(xs, ys, sorted, noise), noise)
    } else {
      size <- runs$size[from:to]
      sid <- rep.int(seq_along(size), size)
      top <- apart_tops(xs, ys, halfwidth, sid, length(size), order_per_code(xs, sid),
                        origin = origin)
      of[[k]] <- sid[top] + (from - 1L)
      if (!is.null(noise)) level[from:to] <- runs_noise_together(xs, ys, sid, length(size), noise)
    }
    tops[[k]] <- rows[top]
    allow_interrupt()
  }
  list(rows = as.integer(unlist(tops, use.names = FALSE)),
       run = as.integer(unlist(of, use.names = FALSE)), noise = level)
}

# The tops of one run (positions `x`, values `y`; `sorted`: they ascend with
# no NA), as places of the run in order of position: in blocks when in
# order, in one go over the rows as they are when short, else over the rows
# ordered once, equal peaks going to the lowest row. `origin` as
# window_tops() takes it.
run_tops <- function(x, y, halfwidth, sorted, origin = NULL) {
  if (sorted || length(x) <= window_block(length(x))) {
    return(window_tops(NULL, x, y, halfwidth, sorted = sorted, origin = origin))
  }
  order <- run_order(x)
  order[window_tops(NULL, x[order], y[order], halfwidth, sorted = TRUE, origin = order)]
}

# The signal of one run (positions `x`, values `y`; `sorted` as for
# run_tops()) that noise by `method` reads: the values with a finite
# position, in order of position for "diff".
run_signal <- function(x, y, sorted, method) {
  n <- length(x)
  if (sorted) {
    if (n > 0 && !(is.finite(x[1]) && is.finite(x[n]))) y <- y[is.finite(x)]
  } else {
    y <- y[if (method == "diff") run_order(x) else is.finite(x)]
  }
  if (anyNA(y)) y[!is.na(y)] else y
}

# The noise by `method` of each of `count` consecutive runs (positions `x`,
# values `y`, `sid` each place's run), as noise_of() gives each run's signal.
runs_noise_together <- function(x, y, sid, count, method) {
  places <- if (method == "diff") order_per_code(x, sid) else finite_places(x)
  if (!identical(places, seq_along(x))) {
    y <- y[places]
    sid <- sid[places]
  }
  if (anyNA(y)) {
    keep <- which(!is.na(y))
    y <- y[keep]
    sid <- sid[keep]
  }
  noise_per_code(y, sid, count, method)
}

# The tops of many series at once (as apart_opening() reads them), in order
# of series, then position; `origin` as window_tops() takes it, `shift` as
# shifted_positions().
apart_tops <- function(x, y, halfwidth, sid, count, order, finite = NULL, origin = NULL,
                       shift = position_shift(x, halfwidth, count, finite)) {
  shifted <- shifted_positions(x, sid, halfwidth, count, shift = shift)
  if (!is.null(shifted)) {
    return(window_tops(cbind(shifted, y), shifted, y, halfwidth, origin = origin))
  }
  walls <- wall_windows(x, sid, halfwidth, y, order)
  window_tops(cbind(walls$rank, y), walls$rank, y, halfwidth, walls$starts,
              walls$stops, walls$rows, origin = origin)
}

# Whether the series of the points read with `by` are walked as runs
# (position_runs()) rather than all at once as one coded batch, for the
# opening or, with `tops`, for the tops. Positions that cannot be moved
# apart (`shift`, position_shift(), NULL) are walked as runs: the coded
# batch would need them in order of series and position, which the runs
# take once. Positions that can go to one coded batch there (as measured
# in bench/, at 1e6 and 1e7 rows, against `long`, the rows of a run read
# alone, 4096 by default): series of fewer than long / 16 rows on average
# that each are a run of rows, which the batch reads without copying them
# run by run; and for the tops (the batch orders the rows faster than R),
# all but series of long / 4 rows or more on average in order of
# position, and in no order from 2^22 rows on, where the batch's own sort
# of all rows costs more than the runs.
# `shift` is asked for only where it decides, so that a caller may pass it
# unmade (a promise): long runs, and rows in no order for the opening, are
# walked as runs whatever it is.
runs_road <- function(data, shift = NULL, tops = FALSE) {
  series <- points_series(data)
  size <- data$n / max(series$count, 1)
  long <- getOption("tolvarin.long_run", 4096L)
  if (series$runs) return(size >= long / 16 || is.null(shift))
  if (!tops) return(TRUE)
  is.null(shift) || (size >= long / 4 && (positions_in_order(data) || data$n >= 2^22))
}
