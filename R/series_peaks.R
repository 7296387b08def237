# find_peaks() with `by`: the peaks of each series, found in that series'
# rows alone (noise estimated from them too), with the key columns first and
# `row` counted in the points. All series are picked as one signal, with
# walls between them that no window or search crosses. `data` is the
# points' record (read_points()).
series_peaks <- function(data, baseline, halfwidth, min_height, min_prominence,
                         min_width, min_snr, noise, rel_height, extreme, measure,
                         min_distance = 0) {
  options <- check_peak_options(halfwidth, min_height, min_prominence, min_width,
                                min_snr, baseline, noise, rel_height, measure, data,
                                min_distance)
  halfwidth <- options$halfwidth
  min_width <- options$min_width
  noise <- options$noise
  y <- peak_signal(data$y, baseline, extreme)
  peaks <- pick_peaks(data$x, y, halfwidth, min_height, min_prominence,
                      min_snr, measure, NULL, noise, rel_height,
                      series_signal(data), options$min_distance, data)
  table <- peaks_frame(peaks, data, y, min_width)
  keyed <- series_key_columns(data, peaks$rows)
  result <- new_data_frame(c(keyed, table))
  if (min_width > 0) result <- wide_peaks(result, peaks, min_width)
  points_exit(mark_rel_height(mark_extreme(result, extreme), rel_height), data)
}

# The series of the points as the peaks of many series read them: `sid`,
# each row's series in order of first appearance (series_ids(), made only
# when first asked: the tops are found without it), and their `count`.
series_signal <- function(data) {
  series <- new.env(parent = emptyenv())
  delayedAssign("sid", series_ids(data), assign.env = series)
  series$count <- points_series(data)$count
  series
}

# The rows that top their own window within their series, in order of
# series, then position, and the series of each, on the road the layout of
# the rows calls for (runs_road()): the series' runs (rows in runs as they
# stand, or ordered once), or all series as one coded batch of positions
# moved apart. With `noise` (a method of estimate_noise()), also each
# series' noise by it, as series_noise_of() gives it: along the runs from
# the rows read for the tops.
series_tops <- function(x, y, halfwidth, data, noise = NULL) {
  series <- points_series(data)
  # how the series would be moved apart, made only if the road asks
  delayedAssign("shift", position_shift(x, halfwidth, series$count, positions_finite(data)))
  if (runs_road(data, shift, tops = TRUE)) {
    found <- runs_tops(x, y, halfwidth, position_runs(data), noise)
    return(list(rows = found$rows, series = found$run, noise = found$noise))
  }
  sid <- series_ids(data)
  rows <- apart_tops(x, y, halfwidth, sid, series$count, series_order(data), shift = shift)
  list(rows = rows, series = sid[rows],
       noise = if (!is.null(noise)) series_noise_of(x, y, data, noise))
}

# The key columns for the rows `rows`: each row's series' keys as its first
# row holds them.
series_key_columns <- function(data, rows) {
  key_columns(data$keys, data$key_names, points_series(data)$first[row_series(data, rows)])
}
