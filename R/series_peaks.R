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
# each row's series in order of first appearance, and their `count`.
series_signal <- function(data) {
  list(sid = series_ids(data), count = points_series(data)$count)
}

# The key columns for the rows `rows`: each row's series' keys as its first
# row holds them.
series_key_columns <- function(data, rows) {
  key_columns(data$keys, data$key_names, points_series(data)$first[series_ids(data)[rows]])
}
