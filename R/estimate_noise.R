#' Estimate the noise of a signal
#'
#' A robust estimate of the standard deviation of the noise on a signal, by
#' one of two methods:
#'
#' * `"diff"`: the median absolute deviation ([stats::mad()]) of the
#'   differences between successive readings in order of position, over
#'   `sqrt(2)`, since the difference of two readings carries the noise of
#'   both. A baseline that changes slowly beside the spacing of the readings,
#'   and peaks wider than a few readings, barely move it, so it needs neither
#'   to be removed first. Differences that are not numbers (of two infinite
#'   values) are left out. It assumes the noise of one reading is
#'   independent of the next: on a smoothed signal, whose successive readings
#'   move together, it comes out far too small.
#' * `"mad"`: [stats::mad()] of the readings themselves (over the baseline,
#'   when one is given). It does not rely on independent readings, so it
#'   suits smoothed signals; but anything that is not noise, a drift or the
#'   peaks, adds to it unless most readings are baseline, so remove the
#'   baseline first.
#'
#' The readings are the rows with a value and a finite position, in order of
#' position (rows at one position in the order of their rows).
#'
#' @inheritParams find_peaks
#' @param method `"diff"` (the default) or `"mad"`: how the noise is
#'   estimated (see Details).
#' @param baseline `NULL` or a numeric vector of one value per row of
#'   `points`, such as [find_baseline()] returns: the noise is estimated on
#'   the values minus the baseline. A missing baseline leaves that row out.
#' @param by `NULL`, or the names or numbers of the columns of `points` whose
#'   values tell one series from another, as for [window_peaks()]: the noise
#'   of each series is then estimated from its rows alone, those of a long
#'   series by medians of its own, those of many short ones by medians of
#'   all rows grouped by series. With `by`, `columns` are by default the
#'   first two columns that are not `by` columns.
#' @return A single number; `NA` when there are fewer than two readings.
#'   With `by`, a data frame (of the class of `points`) with the `by`
#'   columns, then `noise`: one row per series, in order of first
#'   appearance.
#' @seealso [find_peaks()], whose `min_snr` compares heights with it.
#' @export
#' @examples
#' x <- seq(0, 10, by = 0.01)
#' y <- sin(x) + rnorm(length(x), sd = 0.2)
#' estimate_noise(cbind(x, y))  # about 0.2
#'
#' # smoothed, the readings move together: "diff" sees little noise
#' smooth <- as.numeric(stats::filter(y, rep(1 / 9, 9)))
#' estimate_noise(cbind(x, smooth))
#' estimate_noise(cbind(x, smooth), method = "mad",
#'                baseline = sin(x))  # about 0.2 / 3
#'
#' # one estimate per sensor
#' d <- data.frame(sensor = rep(c("quiet", "loud"), each = 500), time = c(x[1:500], x[1:500]),
#'                 level = c(rnorm(500, sd = 0.1), rnorm(500, sd = 2)))
#' estimate_noise(d, by = "sensor")
estimate_noise <- function(points, columns = c(1, 2), method = c("diff", "mad"),
                           baseline = NULL, by = NULL) {
  # without `by`, a double matrix is read where it stands
  data <- read_points(points, columns, by, columns_given = !missing(columns),
                      need = if (is.null(by)) c("positions", "values") else c("x", "y"))
  method <- check_choice(method, "method", noise_methods)
  check_baseline(baseline, data$n)
  if (is.null(by) && is.null(data$y) && is.null(baseline)) {
    noise <- matrix_noise(data$matrix, method)
    if (!is.null(noise)) return(noise)
  }
  if (is.null(data$x)) data$x <- as.double(data$matrix[, 1])
  y <- if (is.null(data$y)) data$matrix[, 2] else data$y
  if (!is.null(baseline)) y <- y - as.double(baseline)
  if (is.null(by)) {
    # only the readings are needed from here on: "mad" takes them in any
    # order, "diff" in order of position, for rows in no order ordered once
    in_order <- positions_in_order(data)
    keep <- if (method == "diff" && !in_order) finite_order(data)
      else if (!positions_finite(data)) {
        if (in_order) -outside_rows(data) else which(is.finite(data$x))
      }
    data$x <- NULL
    data$y <- NULL
    if (!is.null(keep)) y <- y[keep]
    keep <- NULL
    # over a long signal, let what was read go before the noise's vectors
    let_go(length(y), full = TRUE)
    if (anyNA(y)) y <- y[!is.na(y)]
    return(noise_of(y, method))
  }
  columns <- key_columns(data$keys, data$key_names, points_series(data)$first)
  columns$noise <- series_noise_of(data$x, y, data, method)
  points_exit(new_data_frame(columns), data)
}

noise_methods <- c("diff", "mad")

# The noise of readings already in order of position.
# The steps are made a block at a time and their deviations overwrite them
# (steps_noise()), so that one vector of the signal's length is made beside
# the readings; the result is stats::mad()'s, as
# `1.4826 * median(abs(steps - median(steps)))`, with the medians taken in
# bounded steps (steady_median()).
noise_of <- function(y, method = "diff") {
  n <- length(y)
  if (n < 2) return(NA_real_)
  if (method == "mad") return(steady_mad(y))
  steps_noise(if (n <= 1048576L) y[-1L] - y[-n] else in_blocks(n - 1L, function(i) y[i + 1L] - y[i]))
}

# The noise by "diff" of the steps between successive readings: those that
# are numbers (of two infinite readings they are not), their deviations
# overwriting them a block at a time, in place.
steps_noise <- function(steps) {
  if (anyNA(steps)) steps <- steps[!is.na(steps)]
  m <- length(steps)
  if (m == 0) return(NA_real_)
  centre <- steady_median(steps)
  if (m <= 1048576L) {
    steps <- abs(steps - centre)
  } else {
    for (first in seq.int(1, m, by = 1048576L)) {
      i <- first:min(m, first + 1048575L)
      steps[i] <- abs(steps[i] - centre)
      pass_step(first %/% 1048576L, m)
    }
  }
  1.4826 * steady_median(steps) / sqrt(2)
}

# The noise by `method` of a double matrix whose first column, the
# positions, ascends with no missing or infinite one, read from its columns
# where they stand: by "diff" from its steps (matrix_steps()), by "mad" from
# its values; NULL for any other matrix, or by "diff" over missing values.
matrix_noise <- function(matrix, method) {
  n <- nrow(matrix)
  if (n < 2 || !column_ascends(matrix) || !is.finite(matrix[1]) || !is.finite(matrix[n])) {
    return(NULL)
  }
  if (method == "diff") {
    steps <- matrix_steps(matrix, 1, n)
    return(if (!is.null(steps)) steps_noise(steps))
  }
  y <- matrix[(n + 1):(2 * n)]
  if (anyNA(y)) y <- y[!is.na(y)]
  noise_of(y, method)
}

# Whether a matrix's first column ascends with no NA or NaN, read a block of
# rows at a time (the blocks overlapping by a row).
column_ascends <- function(matrix, size = 1048576L) {
  n <- nrow(matrix)
  for (first in seq.int(1, max(n - 1, 1), by = size)) {
    if (!isFALSE(is.unsorted(matrix[first:min(n, first + size)]))) return(FALSE)
    allow_interrupt()
  }
  TRUE
}

# The steps between the successive values of rows a to b of a double
# matrix's second column (read as elements of the matrix, a block of rows
# at a time, so that no more is made than the block's steps); NULL when one
# of the values is missing.
matrix_steps <- function(matrix, a, b, size = 1048576L) {
  out <- double(max(b - a, 0))
  n <- nrow(matrix)
  for (first in seq.int(a, by = size, length.out = ceiling((b - a) / size))) {
    last <- min(b, first + size)
    step <- matrix[(n + first + 1):(n + last)] - matrix[(n + first):(n + last - 1)]
    if (anyNA(step) && anyNA(matrix[(n + first):(n + last)])) return(NULL)
    out[(first - a + 1):(last - a)] <- step
    pass_step(first %/% size, b - a)
  }
  out
}

# stats::mad() of `y`, to the bit, in bounded steps:
# `1.4826 * median(abs(y - median(y)))`.
steady_mad <- function(y, size = 1048576L) {
  centre <- steady_median(y, size)
  deviations <- if (length(y) <= size) abs(y - centre)
    else in_blocks(length(y), function(i) abs(y[i] - centre), size)
  1.4826 * steady_median(deviations, size)
}

# stats::median() of a double vector, to the bit, in steps that each take a
# bounded time however long `v` is (one stats::median() of 1e8 values is one
# step of over a second, which no interrupt can break into). Two values
# that bound the middle are taken from an even sample of `v`; one pass a
# block at a time counts the values below the lower bound and keeps those
# between the two, and the middle values are found among those kept by
# their ranks, then taken as median() takes them (the mean of the two
# middle ones for an even count). Should the bounds miss the middle (`v` in
# an order that fools the sample), or keep too many, it is median() after
# all; so too for short vectors and those with a missing value.
steady_median <- function(v, size = 1048576L) {
  n <- length(v)
  if (n <= 4 * size || !is.double(v) || anyNA(v)) return(stats::median(v))
  if (!is.null(names(v))) names(v) <- NULL
  half <- (n + 1) %/% 2
  ranks <- if (n %% 2 == 1) half else half + 0:1
  s <- 65536
  sample <- sort(v[seq.int(1, n, length.out = s)])
  lo <- sample[max(1, floor(s * (ranks[1] / n - 0.01)))]
  hi <- sample[min(s, ceiling(s * (ranks[length(ranks)] / n + 0.01)))]
  below <- 0
  kept <- vector("list", n %/% size + 1)
  for (k in seq_along(kept)) {
    first <- (k - 1) * size + 1
    if (first > n) break
    part <- v[seq.int(first, min(n, first + size - 1))]
    below <- below + sum(part < lo)
    kept[[k]] <- part[part >= lo & part <= hi]
    pass_step(k, n)
  }
  kept <- unlist(kept, use.names = FALSE)
  at <- ranks - below
  if (at[1] < 1 || at[length(at)] > length(kept) || length(kept) > n / 16) {
    return(stats::median(v))
  }
  middle <- sort(kept, partial = at)[at]
  if (length(middle) == 1) middle else mean(middle)
}

# A vector of length `n` (of `type`) whose elements `i` are `f(i)`, made
# over blocks of `i` so that no temporary of length `n` is made, with a look
# for an interrupt after each.
in_blocks <- function(n, f, size = 1048576L, type = "double") {
  out <- vector(type, n)
  for (first in seq.int(1, n, by = size)) {
    i <- seq.int(first, min(n, first + size - 1))
    out[i] <- f(i)
    pass_step(first %/% size, n)
  }
  out
}

# ---- the noise of many series ----------------------------------------------

# The noise by `method` of each series of the points read with `by` (the
# record `data`, with values `y`), as noise_of() gives it for each series'
# signal alone: by "mad" from each series' rows in the order they come
# (value_runs(): no order of positions is needed), by "diff" along the
# series' runs in position order (position_runs()).
series_noise_of <- function(x, y, data, method) {
  if (method == "diff") return(runs_noise(x, y, position_runs(data), method))
  series <- points_series(data)
  # many short series by the medians of each series, from all rows at once
  if (series$count * getOption("tolvarin.long_run", 4096L) > data$n) {
    return(series_mad(x, y, series_ids(data), series$count, positions_finite(data)))
  }
  runs_noise(x, y, value_runs(data), method)
}

# The noise by `method` of each run of `runs` (position_runs(), or runs of
# that form), run by run as series_pieces() cuts them: a long run's by
# noise_of() over its signal (run_signal()), in bounded steps; short ones
# together by medians per series (runs_noise_together()). NA for a run of
# fewer than two readings.
runs_noise <- function(x, y, runs, method) {
  noise <- rep(NA_real_, length(runs$size))
  pieces <- series_pieces(runs$size)
  for (k in seq_along(pieces$from)) {
    from <- pieces$from[k]
    to <- pieces$to[k]
    rows <- piece_rows(runs, from, to)
    if (length(rows) == 0) next
    whole <- is.null(runs$order) && length(rows) == length(y)
    xs <- if (whole) x else x[rows]
    ys <- if (whole) y else y[rows]
    if (from == to) {
      noise[from] <- noise_of(run_signal(xs, ys, run_sorted(xs, runs$sorted), method), method)
    } else {
      size <- runs$size[from:to]
      noise[from:to] <- runs_noise_together(xs, ys, rep.int(seq_along(size), size),
                                            length(size), method)
    }
    allow_interrupt()
  }
  noise
}

# The noise by `method` of each of `count` series of readings `v` (each
# one's series `g`), as noise_of() gives each series alone: for "diff" each
# series' readings come one run after another, in order of position.
noise_per_code <- function(v, g, count, method) {
  if (method == "mad") {
    noise <- mad_per_code(v, g, count)
  } else {
    k <- length(v)
    fresh <- c(TRUE, g[-1L] != g[-k])[seq_len(k)]
    steps <- v[-1L] - v[-k]
    keep <- which(!fresh[-1L] & !is.na(steps))
    noise <- mad_per_code(steps[keep], g[-1L][keep], count) / sqrt(2)
  }
  noise[tabulate(g, count) < 2] <- NA_real_
  noise
}

# The noise by "mad" of each of `count` series (`sid`, each row's), from all
# rows at once by medians per code, which need the readings of each series
# but not their order. `finite` says whether every position is finite, when
# the caller knows; then, with no value missing either, every row is read
# as it stands.
series_mad <- function(x, y, sid, count, finite = NULL) {
  if (isTRUE(finite) && !anyNA(y)) {
    of <- sid
  } else {
    rows <- which(is.finite(x) & !is.na(y))
    of <- sid[rows]
    y <- y[rows]
  }
  noise <- mad_per_code(y, of, count)
  noise[tabulate(of, count) < 2] <- NA_real_
  noise
}

# stats::mad() of the values `v` of each code `g` (from 1 to `count`), NA
# for a code without values.
mad_per_code <- function(v, g, count) {
  centre <- median_per_code(v, g, count)
  1.4826 * median_per_code(abs(v - centre[g]), g, count)
}

# stats::median() of the values of each code, to the bit: NA for a code
# with a missing value or none (with `na.rm`, missing values are left out
# first). Of an even count, the mean of the two middle values is their sum
# halved, which is what mean() gives whenever the sum is exact in its wider
# accumulator; the few pairs too far apart in scale for that go through
# mean() itself. Two equal values are their mean as they are (their sum
# could overflow), but for zeros: mean() adds them to +0, so that two -0
# give +0.
median_per_code <- function(v, g, count, na.rm = FALSE) {
  if (anyNA(v)) {
    missing <- is.na(v)
    bad <- tabulate(g[missing], count) > 0
    v <- v[!missing]
    g <- g[!missing]
    if (na.rm) bad[] <- FALSE
  } else {
    bad <- logical(count)
  }
  size <- tabulate(g, count)
  sorted <- v[order(g, v, method = "radix")]
  start <- cumsum(size) - size
  half <- (size + 1L) %/% 2L
  out <- rep(NA_real_, count)
  has <- size > 0
  out[has] <- sorted[start[has] + half[has]]
  even <- which(has & size %% 2L == 0L)
  if (length(even) > 0) {
    a <- out[even]
    b <- sorted[start[even] + half[even] + 1L]
    mid <- (a + b) / 2
    big <- pmax(abs(a), abs(b))
    small <- pmin(abs(a), abs(b))
    plain <- a == b | !is.finite(big) |
      (big < 1e300 & (small == 0 & big > 1e-300 | small > 1e-300 & big < 512 * small))
    for (i in which(!plain)) mid[i] <- mean(c(a[i], b[i]))
    same <- which(a == b)
    mid[same] <- a[same] + 0
    out[even] <- mid
  }
  # A zero in the middle of an odd count that holds both -0 and +0 is the
  # one stats::median()'s partial sort puts there, which hangs on the order
  # of the values: those groups are taken by stats::median() itself, over
  # their values in the order given.
  odd <- which(has & size %% 2L == 1L & out %in% 0)
  if (length(odd) > 0) {
    zero <- which(v == 0)
    negative <- 1 / v[zero] < 0
    mixed <- tabulate(g[zero][negative], count) > 0 & tabulate(g[zero][!negative], count) > 0
    odd <- odd[mixed[odd]]
    if (length(odd) > 0) {
      rows <- which(g %in% odd)
      parts <- split(v[rows], g[rows])
      out[as.integer(names(parts))] <- vapply(parts, stats::median, 1, USE.NAMES = FALSE)
    }
  }
  out[bad] <- NA_real_
  out
}

# Between the steps of a long pass of `n` elements (step `k`), R is let take
# a pending interrupt, and at every fourth step the steps' own vectors are
# let go (a minor collection, about a millisecond): else R collects them
# only as its heap grows, which lets a pass's vectors add up to more than
# the signal's length.
pass_step <- function(k, n) {
  if (k %% 4 == 3) let_go(n) else allow_interrupt()
}
