# Many series in the layouts users keep, for the roads that find_baseline(),
# find_peaks() and estimate_noise() take for each: series of the given
# sizes keyed by `s`, with ties of positions and values, -0 beside +0,
# missing values, infinite values and (where the layout allows them)
# missing and infinite positions. Positions are whole numbers with
# `whole`, else fractions (which no series can be moved apart by).
#
# - "runs": each series one run of rows in position order (infinite
#   positions at a run's ends only);
# - "runs unsorted": each series one run of rows, in no order of position,
#   with missing positions too;
# - "interleaved": all rows in one order of position, the series mixed;
# - "shuffled": rows in no order, missing positions too.
#
# In the layouts with missing positions, the series of one row has only a
# missing one: a series with no reading.
layout_frame <- function(sizes, layout, whole = FALSE) {
  pool <- c(-2, -1, negative_zero, 0, 1, 1, 2, 3, 3, 3, NA, NaN, Inf, -Inf)
  parts <- lapply(seq_along(sizes), function(s) {
    m <- sizes[s]
    x <- if (whole) sample(0:max(1, m %/% 2), m, replace = TRUE)
      else round(runif(m, 0, max(1, m / 2)), 1)
    x[x == 0 & runif(m) < 0.5] <- negative_zero
    x <- sort(x)
    if (m > 2 && s %% 3 == 0) x[c(1, m)] <- c(-Inf, Inf)
    data.frame(s = rep(s, m), x = x, y = sample(pool, m, replace = TRUE))
  })
  frame <- do.call(rbind, parts)
  n <- nrow(frame)
  if (layout %in% c("runs unsorted", "shuffled") && n > 0) {
    missing <- sample(n, max(2, n %/% 50))
    frame$x[missing] <- rep_len(c(NA, NaN), length(missing))
    frame$x[frame$s == match(1, sizes)] <- NA
  }
  frame <- switch(layout,
    "runs" = frame,
    "runs unsorted" = frame[order(frame$s, stats::runif(n)), ],
    "interleaved" = frame[order(frame$x, method = "radix"), ],
    "shuffled" = frame[sample(n), ])
  rownames(frame) <- NULL
  frame
}

layouts <- c("runs", "runs unsorted", "interleaved", "shuffled")

# Settings that move each switch of the roads: a run of at least `long`
# rows is read alone, shorter ones together about `block` rows at a time,
# and a long run in order is cut into blocks of `block` rows.
road_settings <- list(
  list(tolvarin.long_run = 100, tolvarin.window_block = 64),
  list(tolvarin.long_run = 1e9, tolvarin.window_block = 64),
  list(tolvarin.long_run = 1, tolvarin.window_block = 1e9),
  list(tolvarin.long_run = 1e9, tolvarin.window_block = 1e9)
)

# Series sizes with long and short series, and one of a single row.
layout_sizes <- c(300, 5, 1, 120, 40, 2, 700, 17)
