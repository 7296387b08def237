# find_peaks() with `by`: the peaks of each series, found in that series'
# rows alone (noise estimated from them too), with the key columns first and
# `row` counted in `points`. All series are picked as one signal, with walls
# between them that no window or search crosses.
series_peaks <- function(points, by, columns, columns_given, baseline,
                         halfwidth, min_height, min_prominence, min_width,
                         min_snr, noise, rel_height, extreme, measure,
                         min_distance = 0) {
  found <- series_points(points, by, columns, columns_given)
  xy <- found$xy
  options <- check_peak_options(halfwidth, min_height, min_prominence, min_width,
                                min_snr, baseline, noise, rel_height, measure, xy,
                                min_distance)
  halfwidth <- options$halfwidth
  min_width <- options$min_width
  noise <- options$noise
  y <- peak_signal(xy$y, baseline, extreme)
  peaks <- pick_peaks(xy$x, y, halfwidth, min_height, min_prominence,
                      min_snr, measure, NULL, noise, rel_height, found$series,
                      options$min_distance)
  table <- peaks_frame(peaks, xy, y, min_width)
  keyed <- series_key_columns(found, peaks$rows)
  result <- new_data_frame(c(keyed, table))
  if (min_width > 0) result <- wide_peaks(result, peaks, min_width)
  as_class_of(mark_rel_height(mark_extreme(result, extreme), rel_height), points)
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
