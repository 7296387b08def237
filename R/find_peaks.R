#' Find the peaks of a signal
#'
#' Picks the points that are the peak of their own neighbourhood: point `i`
#' is a peak when the largest value within `halfwidth` of its position, the
#' window `(x[i] - halfwidth, x[i] + halfwidth)`, is its own. Each peak is
#' then measured, by its prominence and its width, and kept when it is high
#' enough, prominent enough and clear enough of the noise. The windows are
#' answered by [peakvalues_batch()]: in one call, or over positions in order
#' a block of rows at a time, which needs less memory. The prominences and
#' widths are measured a block of readings at a time too.
#'
#' Each window is answered by the rules of [peakvalues()], so:
#'
#' * Peaks are about `halfwidth` apart at least: of two points inside each
#'   other's windows, only the one with the larger value, or of equal values
#'   the one in the lower row, can be a peak.
#' * So equal values within `halfwidth` of each other give one peak: the
#'   point in the lowest row. A plateau wider than the window gives one peak,
#'   its first point, when its rows are in position order; in another order
#'   it may give several (`find_peaks(cbind(c(3, 1, 2), c(5, 5, 5)), 1.5)`
#'   gives two, rows 2 and 1: at positions 1 and 3 they are not within 1.5
#'   of each other, and each tops its window by the tie rule, while row 3,
#'   between them, loses to both).
#' * Rows with the same position and value count once, as the first of them.
#' * A point with a missing (`NA`, `NaN`) value, or a missing or infinite
#'   position, is never a peak; missing values are skipped in the windows
#'   of the others. Nor is a point whose position is so large beside
#'   `halfwidth` that, rounded, its window leaves it out.
#'
#' For a window of `k` points on each side rather than a distance, give the
#' points' indices as positions: `find_peaks(cbind(seq_along(y), y), k +
#' 0.5)`.
#'
#' `halfwidth` is not the `distance` of scipy's `find_peaks()`, though both
#' keep peaks apart; `min_distance` is, applied to the peaks that
#' `halfwidth` picks. `distance` is in samples; it takes the local maxima from
#' the highest down, and each one kept removes the lower ones nearer than
#' `distance`, so a maximum removed removes nothing. Here each point is judged
#' on its own window alone: one that a higher value within `halfwidth` keeps
#' from being a peak still keeps its lower neighbours from being peaks. With
#' peaks of 5, 6 and 7 at positions 2, 12 and 22, `distance = 15` keeps 5 and
#' 7 (6 is removed, and 5 is 20 from 7), while `halfwidth = 15` keeps only 7
#' (6 lies within 15 of 5), and `halfwidth = 1.5` with `min_distance = 15`
#' over indices keeps 5 and 7, as `distance` does. Two peaks exactly `halfwidth`
#' apart both stay, as with `distance`. With a window of one point on each side (`halfwidth =
#' 1.5` over indices) the peaks are scipy's `find_peaks()` without
#' thresholds but for plateaus and ends. A run of two or more equal values
#' that rises from the point before gives a peak at its first point (scipy
#' gives the middle one, or the left of the two middle ones), even when
#' higher ground follows the run, where scipy gives none: the window of its
#' first point holds only the run's second point on that side. And the first
#' and last points of the signal can be peaks here, never in scipy.
#'
#' @section Troughs:
#' With `extreme = "min"` the troughs are found: the peaks of the signal
#' turned round, `-value` (over a baseline, `baseline - value`, the depth
#' below it). Everything is measured on that turned signal, so that a
#' trough is to its signal what a peak is to the negated one, bit for bit:
#' `height` is the depth below the baseline (`-value` without one),
#' `prominence` how deep the trough lies below the lower of the two highest
#' points between it and deeper ground (positive), and the width is taken
#' at that depth; `min_height`, `min_prominence`, `min_width` and `min_snr`
#' compare those. `value` stays the reading itself (a -0 stays -0). The
#' result carries the attribute `"extreme"`, set to `"min"`; a result of
#' peaks has none. [plot_peaks()] draws troughs with their lines above
#' them.
#'
#' @section Prominence and width:
#' Both are measured along the signal: the rows with a value and a finite
#' position, in order of position (rows at one position in the order of
#' their rows, as readings one after another). From a peak of value `v`,
#' walk along the signal on each side until the first value strictly larger
#' than `v`, or to the end of the signal; the lowest value on the way, the
#' peak included, is that side's base. The higher of the two bases is the
#' key col, and the prominence is `v` minus the key col. A peak at an end of
#' the signal has a base of its own value on that side, and so prominence 0:
#' nothing says how far it stands above what lies beyond.
#'
#' The width is taken at `rel_height` (by default half) of the prominence
#' below the peak, at the level `value - rel_height * prominence` (but never
#' below the key col): on each side,
#' the first reading at or below that level, counted outwards from the peak
#' (never past that side's base), and the position where the straight line
#' from the reading before it crosses the level. Those positions are `left`
#' and `right`, and `width = right - left`. Never below the key col: the
#' level `value - prominence` may round below it (as `1 - (1 - 0.1)` is
#' below 0.1), and the width at `rel_height = 1` is then still taken at the
#' key col. scipy's `peak_widths()` takes it at the rounded level, and so
#' past a reading that lies on the key col, to the next one below: over
#' `c(2, 0.1, 1, 0.1, 0.0999999999999999, 2)` it gives the peak a width of
#' 2.25 where this gives 2. A peak of prominence 0 has width 0. With
#' infinite values: a peak of `Inf` has prominence `Inf` (or 0 when
#' its key col is `Inf` too) and `NA` for its width, `left` and `right`
#' (but width 0 at its own position with `rel_height = 0`); a
#' peak above a key col of `-Inf` has prominence `Inf`, and its level is
#' `-Inf`, so each crossing is at the first `-Inf` reading on that side; and
#' when the first reading at or below a finite level is `-Inf`, the crossing
#' is put at the reading before it, the nearer the peak, as no line meets
#' it.
#'
#' @section Baseline and noise:
#' With a `baseline`, the signal is the values minus the baseline, row by
#' row: the peaks are its peaks, and `height`, prominence, width and the
#' thresholds are all over the baseline, while `value` stays the reading
#' itself. A missing baseline makes that row's value missing. `min_snr`
#' compares the height with the noise: [estimate_noise()] of that signal by
#' the method `noise` names, or the level `noise` gives. The default
#' `"diff"` estimate assumes independent readings; on a smoothed signal it
#' comes out far too small and lets spurious peaks through, and `"mad"`
#' (over a baseline) or a known level is the better choice.
#'
#' A noise estimate of 0 (as for readings that mostly repeat one value, or
#' step by one amount) makes the ratio of any height above 0 infinite and
#' that of a height of 0 undefined (0/0): the peaks above 0 pass, whatever
#' `min_snr`, and those of height 0 or below do not.
#'
#' @section Beside scipy's filters:
#' Of the filters of scipy's `find_peaks()`: `height` is `min_height`,
#' `distance` is `min_distance`, `prominence` is `min_prominence` and
#' `width` is `min_width`, with the width measured at `rel_height` as
#' scipy's `rel_height` has it. scipy's take an upper bound too (but for
#' `distance`); here that is a subset of the result, as
#' `peaks[peaks$width <= w, ]`. `halfwidth` is near `distance` (see
#' above), and picks the peaks the filters sift.
#'
#' The filters are applied in scipy's order, each to the peaks the ones
#' before it kept: `min_height` and `min_snr` (thresholds on the height,
#' which come to the same before or after `min_distance`, as a peak is only
#' ever removed by one at least as high), then `min_distance`, then
#' `min_prominence`, then `min_width`. So a high peak of little prominence
#' still removes its lower neighbours before `min_prominence` drops it, as
#' in scipy. The prominences and widths do not depend on the filters: they
#' are measured on the signal, whichever peaks were removed.
#'
#' `min_distance` keeps scipy's rule, bit for bit on index positions:
#' `find_peaks(cbind(seq_along(x), x), 1.5, min_distance = d)` keeps the
#' peaks of `find_peaks(x, distance = d)` whenever the two start from the
#' same local maxima (see above for plateaus and ends), for whole and
#' fractional `d` alike (on whole positions, nearer than a fractional `d`
#' is nearer than the whole number above it). Equal
#' heights: here the peak at the larger position is taken first, which is
#' scipy's order over at most 16 local maxima; over more, scipy orders them
#' by numpy's default sort, which keeps no order among equal values, and
#' which of two equal peaks it keeps then depends on the rest of the signal.
#'
#' The others are not offered:
#' * `wlen`: the prominence here always looks as far as the signal goes on
#'   each side, so that it never depends on a window's length; a peak's
#'   prominence within a window is that of the rows inside it, as
#'   `find_peaks(points[inside, ], ...)` measures them.
#' * `threshold` (how far a peak stands above its two next readings) is a
#'   matter of single samples, where the rest of this function works in
#'   positions; `min_prominence` over a small `halfwidth` is the sturdier
#'   filter.
#' * `plateau_size`: a plateau here gives one peak at its first reading (of
#'   the rows in position order), and its size is not measured; the width
#'   at `rel_height = 0` is 0.
#'
#' @param points A numeric matrix or a data frame (base, tibble or
#'   data.table) of positions and values, in the two columns that `columns`
#'   picks. Positions may be numbers, Dates, POSIXct (or POSIXlt) times or
#'   difftimes; rows may come in any order.
#' @param halfwidth A single positive finite number: how far from a point
#'   the values it must exceed may lie, in the positions' units (seconds for
#'   POSIXct times, days for Dates); or a difftime, converted to them.
#' @param min_height A single number: the lowest height a peak may have.
#' @param min_prominence A single number: the lowest prominence a peak may
#'   have (0 keeps all).
#' @param min_width A single number of 0 or more: the least width a peak
#'   may have, in the positions' units, or a difftime for times and dates. 0
#'   keeps all; above 0, a peak whose width is `NA` (at an infinite value)
#'   is dropped. The same as keeping the rows of the result whose `width` is
#'   at least `min_width`.
#' @param min_distance `NULL` or 0 (the default) for none, or a single
#'   number of 0 or more: the least distance between peaks, in the
#'   positions' units, or a difftime for times and dates (converted as
#'   `min_width` is), as scipy's `distance`. The peaks are taken from the
#'   highest `height` down (the value over the baseline, the depth for
#'   troughs), and each one kept removes the lower ones nearer to it than
#'   `min_distance`, those inside its window `(x - min_distance, x +
#'   min_distance)`; a peak removed removes nothing, and two peaks exactly
#'   `min_distance` apart both stay. Of equal heights the peak at the larger
#'   position is taken first. `Inf` keeps the highest peak alone. Applied
#'   after `min_height` and `min_snr` and before `min_prominence` and
#'   `min_width` (see "Beside scipy's filters"); with `by`, in each series
#'   on its own.
#' @param min_snr `NULL` (no such threshold) or a single number: the lowest
#'   ratio of height to the noise (see `noise`) that a peak may have. When
#'   the noise cannot be estimated (fewer than two readings) no peak passes;
#'   when it is 0, only peaks of a height above 0 pass (see "Baseline and
#'   noise").
#' @param baseline `NULL` or a numeric vector of one value per row of
#'   `points`, such as [find_baseline()] returns, to measure the signal from.
#' @param noise The noise that `min_snr` compares heights with: `NULL` or
#'   `"diff"` ([estimate_noise()] of the signal by its `"diff"` method),
#'   `"mad"` (by its `"mad"` method), or a single positive number, the level
#'   itself. Used only with `min_snr`.
#' @param rel_height A single number from 0 to 1: the width is taken that
#'   fraction of the prominence below the peak; 0.5, the default, is the
#'   width at half prominence, and 1 the width at the key col. Another
#'   value than 0.5 is kept in the result's attribute `"rel_height"`, for
#'   [plot_peaks()] to draw the widths where they were taken.
#' @param extreme `"max"` (the default) for the peaks, or `"min"` for the
#'   troughs (see "Troughs").
#' @param measure `TRUE` or `FALSE`: whether to measure prominence and width.
#'   Without them the result lacks their columns and `min_prominence` and
#'   `min_width` must be 0; finding the peaks then costs little more than
#'   the batch.
#' @param columns The positions' and the values' columns, by name or number,
#'   as for [window_peaks()]. By default the first two, which may not be
#'   named `value` and `position` in that order.
#' @param by `NULL`, or the names or numbers of the columns of `points` whose
#'   values tell one series from another (a sensor, a channel), as for
#'   [window_peaks()]. Each series' peaks are those `find_peaks()` finds in
#'   that series' rows alone, its noise for `min_snr` estimated from them
#'   too; the result has the `by` columns first, series in order of first
#'   appearance, and `row` counts the rows of `points` as given. All series
#'   are picked in one go, as one signal with walls between series that no
#'   window or search crosses, so many small series cost about what one
#'   series of as many readings does. With `by`, `columns` are by default
#'   the first two columns that are not `by` columns.
#' @return A data frame (a data.table or tibble when `points` is one) with
#'   one row per peak, in order of position (with `by`, series by series), and the
#'   columns `row` (the peak's row in `points`, an integer), `position` (in
#'   the positions' class and time zone; doubles for integer or logical
#'   positions),
#'   `value` (the reading), `height` (the value over the baseline, or the
#'   value), and unless `measure = FALSE`, `prominence`, `width`, `left` and
#'   `right` (where the width is taken). For times and dates `width` is a
#'   difftime: in the positions' units for difftimes, in days for Dates, and
#'   for POSIXct times in the units [difftime()] would choose for the widths
#'   (the largest of seconds, minutes, hours and days in which their median
#'   is at least 1), so that it reads as `2.3 hours` rather than `8280
#'   secs`; the width is then `difftime(right, left, units = units(width))`
#'   to the bit. `min_width` compares the width in the positions' own
#'   numbers, `right - left` in seconds, before any division. With
#'   `rel_height` other than 0.5 the result has the attribute
#'   `"rel_height"` (and with `extreme = "min"` the attribute `"extreme"`),
#'   which a subset of its rows keeps. No peak gives a data frame of zero
#'   rows.
#' @seealso [peakvalues_batch()], which answers the windows;
#'   [find_baseline()], [estimate_noise()], [plot_peaks()].
#' @export
#' @examples
#' points <- cbind(
#'   position = 1:9,
#'   value = c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6)
#' )
#' find_peaks(points, halfwidth = 1.5)  # 4, the first of the 3s, and 0.6
#' find_peaks(points, halfwidth = 1.5, min_height = 1)
#' find_peaks(points, halfwidth = 1.5, min_prominence = 1)
#' find_peaks(points, halfwidth = 3.5)  # the 3s lie within 3.5 of the 4
#'
#' # a window of 2 points on each side
#' y <- c(0, 3, 1, 2, 0, 0, 1, 0)
#' find_peaks(cbind(seq_along(y), y), halfwidth = 2.5)
#'
#' # over a baseline, with a threshold from the noise
#' x <- seq(0, 100, by = 0.1)
#' y <- 0.05 * x + 3 * exp(-(x - 40)^2 / 2) + rnorm(length(x), sd = 0.1)
#' signal <- cbind(x, y)
#' find_peaks(signal, halfwidth = 5, min_snr = 5,
#'            baseline = find_baseline(signal, 10, centred = TRUE))
#'
#' # a smoothed signal: the noise by "mad", over the baseline
#' smooth <- cbind(x, as.numeric(stats::filter(y, rep(1 / 9, 9))))
#' base <- find_baseline(smooth, 10, centred = TRUE)
#' find_peaks(smooth, halfwidth = 5, min_snr = 5, noise = "mad",
#'            baseline = base)
#'
#' # the width at the foot of the peak rather than at half its prominence
#' find_peaks(points, halfwidth = 1.5, rel_height = 1)
#'
#' # peaks at least 4 apart, taken from the highest down, as scipy's
#' # find_peaks(y, distance = 4)
#' y <- c(0, 5, 0, 6, 0, 7, 0, 3, 0, 4, 0)
#' find_peaks(cbind(seq_along(y), y), halfwidth = 1.5, min_distance = 4)
#'
#' # peaks at least 2 wide at half prominence, and the troughs between them
#' find_peaks(signal, halfwidth = 5, min_prominence = 1, min_width = 2)
#' find_peaks(points, halfwidth = 1.5, extreme = "min")
find_peaks <- function(points, halfwidth, min_height = -Inf,
                       min_prominence = 0, min_width = 0, min_distance = 0,
                       min_snr = NULL, baseline = NULL, noise = NULL,
                       rel_height = 0.5, extreme = c("max", "min"),
                       measure = TRUE, columns = c(1, 2), by = NULL) {
  extreme <- check_extreme(extreme)
  data <- read_points(points, columns, by, columns_given = !missing(columns),
                      need = c("x", "y"), takes_by = TRUE)
  if (!is.null(by)) {
    return(series_peaks(data, baseline, halfwidth = halfwidth, min_height = min_height,
                        min_prominence = min_prominence, min_width = min_width,
                        min_snr = min_snr, noise = noise, rel_height = rel_height,
                        extreme = extreme, measure = measure,
                        min_distance = min_distance))
  }
  options <- check_peak_options(halfwidth, min_height, min_prominence, min_width,
                                min_snr, baseline, noise, rel_height, measure, data,
                                min_distance)
  halfwidth <- options$halfwidth
  min_width <- options$min_width
  noise <- options$noise
  y <- peak_signal(data$y, baseline, extreme)
  # the matrix for the batch is made only if the windows go to it at once
  peaks <- pick_peaks(data$x, y, halfwidth, min_height, min_prominence, min_snr,
                      measure, batch_matrix(data, y), noise, rel_height,
                      min_distance = options$min_distance, data = data)
  found <- peaks_frame(peaks, data, y, min_width)
  if (min_width > 0) found <- wide_peaks(found, peaks, min_width)
  points_exit(mark_rel_height(mark_extreme(found, extreme), rel_height), data)
}

# The points for the batch: the matrix read in place when the signal is its
# values, else the positions beside the signal.
batch_matrix <- function(data, y) {
  if (!is.null(data$matrix) && identical(y, data$y)) data$matrix else positions_beside(data, y)
}

# The signal whose peaks are picked: the values, over a baseline b their
# height y - b; the troughs are the peaks of the signal turned round, -y or
# b - y (which is (-y) - (-b) to the bit).
peak_signal <- function(y, baseline, extreme) {
  if (is.null(baseline) && extreme == "max") return(y)
  if (is.null(baseline)) -y
  else if (extreme == "min") as.double(baseline) - y
  else y - as.double(baseline)
}

# The peaks of the table whose width is at least `min_width` (a peak whose
# width is NA, at an infinite value, has none to compare and is dropped).
wide_peaks <- function(found, peaks, min_width) {
  keep <- which(peaks$right - peaks$left >= min_width)
  if (length(keep) == nrow(found)) return(found)
  new_data_frame(lapply(found, function(column) column[keep]))
}

# The peaks of the signal (x, y), measured and sifted. `xy` is the matrix the
# batch reads, with x and y in its first two columns, passed in so that the
# caller's matrix need not be copied. `data` is the record of the points
# whose positions are x (read_points()): what it knows of them is not asked
# again, and with `series` (each row's series, `sid`, and their `count`),
# the order of the rows by series and position is made once, on it.
pick_peaks <- function(x, y, halfwidth, min_height, min_prominence, min_snr,
                       measure, xy = cbind(x, y), noise = "diff",
                       rel_height = 0.5, series = NULL, min_distance = 0,
                       data = NULL) {
  signal_of <- function() {
    if (is.null(data)) return(signal_order(x, y))
    signal_order(x, y, positions_in_order(data), positions_finite(data))
  }
  if (is.null(series)) {
    rows <- window_tops(xy, x, y, halfwidth,
                        sorted = if (!is.null(data)) positions_in_order(data))
  } else {
    # many series as one signal: the windows are ranges of ranks, each
    # within its own series
    shifted <- shifted_positions(x, series$sid, halfwidth, series$count,
                                 finite = positions_finite(data))
    if (!is.null(shifted)) {
      rows <- window_tops(cbind(shifted, y), shifted, y, halfwidth)
    } else {
      walls <- wall_windows(x, series$sid, halfwidth, y, series_order(data))
      rows <- window_tops(cbind(walls$rank, y), walls$rank, y, halfwidth,
                          walls$starts, walls$stops, walls$rows)
    }
  }
  if (min_height > -Inf) rows <- rows[y[rows] >= min_height]
  signal <- NULL
  if (!is.null(min_snr)) {
    if (is.character(noise)) {
      if (is.null(series)) {
        signal <- signal_of()
        noise <- noise_of(signal$y, noise)
      } else if (noise == "mad") {
        noise <- series_mad(x, y, series$sid, series$count,
                            positions_finite(data))[series$sid[rows]]
      } else {
        signal <- walled_signal(x, y, series$sid, series_order(data))
        noise <- series_noise(signal, noise, series$count)[series$sid[rows]]
      }
    }
    # Over a noise of 0 a height's ratio is infinite, or 0/0 for a height of
    # 0, which no threshold passes.
    height <- y[rows]
    pass <- height >= min_snr * noise
    if (any(noise == 0, na.rm = TRUE)) {
      zero <- rep_len(noise %in% 0, length(height))
      pass[zero] <- height[zero] > 0
    }
    rows <- rows[which(pass)]
  }
  # as scipy's `distance`: after the heights' thresholds, before prominence
  if (min_distance > 0) {
    rows <- rows[apart_peaks(x[rows], y[rows], min_distance,
                             if (!is.null(series)) series$sid[rows])]
  }
  if (!measure) return(list(rows = rows))
  if (!is.null(series)) {
    # the measures read the series without walls between them
    signal <- series_measure_signal(
      x, y, series$sid, series_order(data),
      whole = positions_finite(data) && runs_in_order(data),
      first = points_series(data)$first)
  } else if (is.null(signal)) {
    signal <- signal_of()
  }
  measured <- measure_peaks(signal, signal_index(signal, rows), rel_height,
                            min_prominence)
  list(rows = rows[measured$keep], prominence = measured$prominence,
       left = measured$left, right = measured$right)
}

# The rows that hold the largest value of their own window, in order of
# position. A missing value or position makes the comparisons NA, which
# which() and the subsets drop. Rows at one position share a window and so
# its pair: the first such row is the one the batch found, whatever its
# twins hold. The windows are those of `halfwidth` unless `starts` and
# `stops` are given, the windows of just the rows `rows` (in order of
# position) when those are given. Over positions in order the windows of
# `halfwidth` go to the batch a block at a time, with just the rows they
# can hold, and `xy` is then not needed.
window_tops <- function(xy, x, y, halfwidth, starts = NULL, stops = NULL,
                        rows = NULL, sorted = NULL) {
  blocks <- if (is.null(starts)) window_blocks(x, halfwidth, sorted)
  if (!is.null(blocks)) {
    rows <- blocked_tops(blocks, x, y, halfwidth)
  } else {
    if (is.null(starts)) {
      starts <- x - halfwidth
      stops <- x + halfwidth
    }
    pairs <- peak_pairs(xy, starts, stops)
    rm(starts, stops)
    if (is.null(rows)) {
      rows <- which(pairs[2, ] == x)
      rows <- rows[which(pairs[2L * rows - 1L] == y[rows])]
    } else {
      top <- which(pairs[2, ] == x[rows])
      rows <- rows[top[which(pairs[2L * top - 1L] == y[rows[top]])]]
    }
    rm(pairs)
  }
  at <- x[rows]
  k <- length(rows)
  if (k > 1 && !is.unsorted(at)) {
    # in order of position twins are neighbours: keep the first of each run
    return(rows[c(TRUE, at[2:k] != at[1:(k - 1L)])])
  }
  first <- !duplicated(at)
  rows <- rows[first]
  at <- at[first]
  if (is.unsorted(at)) rows <- rows[order(at, method = "radix")]
  rows
}

# The rows that top their own window, as window_tops() finds them, block by
# block as window_blocks() cuts the rows.
blocked_tops <- function(blocks, x, y, halfwidth) {
  tops <- vector("list", length(blocks$first))
  for (k in seq_along(blocks$first)) {
    rows <- blocks$first[k]:blocks$last[k]
    near <- blocks$from[k]:blocks$to[k]
    at <- x[rows]
    pairs <- peak_pairs(cbind(x[near], y[near]), at - halfwidth, at + halfwidth)
    top <- which(pairs[2, ] == at)
    tops[[k]] <- rows[top[which(pairs[2L * top - 1L] == y[rows[top]])]]
    allow_interrupt()
  }
  unlist(tops, use.names = FALSE)
}

# The rows cut into blocks of `getOption("tolvarin.window_block")` rows
# (by default a sixteenth of the rows, within 2^16 to 2^19, so that a
# block's temporaries stay small beside the rows), for positions in order
# without a missing one: block k
# is rows first[k] to last[k], and the windows of `halfwidth` about their
# positions hold none but rows from[k] to to[k] (those at the windows' outer
# bounds too, which the open windows leave out). NULL when the positions
# are not in order, or fit in one block, or the windows reach so far that
# the blocks' rows would together be more than twice the rows. `sorted`
# says whether the positions ascend with no NA, when the caller knows.
window_blocks <- function(x, halfwidth, sorted = NULL) {
  n <- length(x)
  block <- getOption("tolvarin.window_block",
                     min(2^19, max(2^16, n %/% 16)))
  allow_interrupt()
  if (n <= block) return(NULL)
  if (is.null(sorted)) sorted <- !anyNA(x) && !is.unsorted(x)
  if (!sorted) return(NULL)
  allow_interrupt()
  first <- seq.int(1, n, by = block)
  last <- c(first[-1] - 1, n)
  # a - h never exceeds b - h for a <= b, so the lowest start and the
  # highest stop are those of the block's first and last rows
  from <- sorted_places(x, x[first] - halfwidth, left_open = TRUE) + 1
  allow_interrupt()
  to <- sorted_places(x, x[last] + halfwidth)
  if (sum(to - from + 1) > 2 * n) return(NULL)
  list(first = first, last = last, from = from, to = to)
}

# The peaks' rows, positions (and the ends of their widths) in the class of
# the positions, values, and their measures. The widths of times are in the
# units that suit the widths of at least `min_width`, those kept. `data` is
# the points' record.
peaks_frame <- function(peaks, data, height, min_width = 0) {
  rows <- peaks$rows
  columns <- list(row = rows, position = restore(data$x[rows], data$proto),
                  value = data$y[rows], height = height[rows])
  if (!is.null(peaks$prominence)) {
    columns$prominence <- peaks$prominence
    width <- peaks$right - peaks$left
    columns$width <- restore_length(width, data$proto, width[width >= min_width])
    columns$left <- restore(peaks$left, data$proto)
    columns$right <- restore(peaks$right, data$proto)
  }
  new_data_frame(columns)
}

# A measured result whose widths are taken at another fraction of the
# prominence than half says so in its attribute "rel_height", for
# plot_peaks() to draw them there.
mark_rel_height <- function(found, rel_height) {
  if (rel_height != 0.5 && "width" %in% names(found)) {
    attr(found, "rel_height") <- as.double(rel_height)
  }
  found
}

# The peak options, checked once for find_peaks() with or without `by`:
# the half-width, `min_width` and `min_distance` in the positions' units,
# and `noise`. `xy` is the points' record.
check_peak_options <- function(halfwidth, min_height, min_prominence, min_width,
                               min_snr, baseline, noise, rel_height, measure, xy,
                               min_distance = 0) {
  halfwidth <- check_peak_arguments(halfwidth, min_height, min_prominence,
                                    min_snr, baseline, measure, xy)
  min_width <- check_min_width(min_width, xy$proto, measure)
  min_distance <- check_min_distance(min_distance, xy$proto)
  noise <- check_noise(noise)
  check_fraction(rel_height, "rel_height")
  list(halfwidth = halfwidth, min_width = min_width, noise = noise,
       min_distance = min_distance)
}

check_peak_arguments <- function(halfwidth, min_height, min_prominence,
                                 min_snr, baseline, measure, xy) {
  halfwidth <- check_halfwidth(halfwidth, xy$proto)
  check_number(min_height, "min_height")
  check_number(min_prominence, "min_prominence")
  check_number(min_snr, "min_snr", null_ok = TRUE)
  check_baseline(baseline, xy$n)
  check_flag(measure, "measure")
  if (!measure && min_prominence > 0) {
    stop_argument("min_prominence", "0 with `measure = FALSE`",
                  describe_value(min_prominence))
  }
  halfwidth
}
