# Frames of many series and the answers of each series alone, the
# yardsticks of the calls with `by`: each series' rows picked by hand,
# answered alone, and their rows mapped back.

# A string per row for its key, as the package should compare keys: -0 is
# +0, NA is one key and NaN another, a factor by its levels, times by their
# numbers.
key_strings <- function(frame, by) {
  parts <- lapply(by, function(name) {
    key <- frame[[name]]
    if (is.factor(key)) key <- as.character(key)
    if (is.character(key)) return(ifelse(is.na(key), "<NA>", paste0("'", key)))
    key <- unclass(key)
    if (is.logical(key) || is.integer(key)) key <- as.double(key)
    ifelse(is.nan(key), "NaN", ifelse(is.na(key), "<NA>", sprintf("%a", key + 0)))
  })
  do.call(paste, c(parts, sep = "|"))
}

# The series, in order of first appearance, each as its rows.
loop_series <- function(frame, by) {
  keys <- key_strings(frame, by)
  lapply(unique(keys), function(k) which(keys == k))
}

# What `f(part)` gives for each series' rows alone, with `row` mapped back
# and the key columns first.
loop_answer <- function(frame, by, columns, f) {
  parts <- lapply(loop_series(frame, by), function(rows) {
    got <- f(frame[rows, columns, drop = FALSE])
    got$row <- rows[got$row]
    like_answer(cbind(frame[rep(rows[1], nrow(got)), by, drop = FALSE], got), got)
  })
  if (length(parts) == 0) {
    got <- f(frame[0, columns, drop = FALSE])
    parts <- list(like_answer(cbind(frame[0, by, drop = FALSE], got), got))
  }
  as.list(stack_answers(parts))
}

# The answers of the series one by one, stacked as one call's answer, with
# the attributes one call's answer carries (its bounds, its extreme).
stack_answers <- function(parts) like_answer(do.call(rbind, parts), parts[[1]])

like_answer <- function(frame, answer) {
  for (name in c("bounds", "extreme")) attr(frame, name) <- attr(answer, name)
  frame
}

t0 <- as.POSIXct("2024-06-01 00:00", tz = "Asia/Tokyo")

keyed_frame <- function(rows = 60) {
  set.seed(20261229)
  data.frame(
    time = t0 + sample(0:20, rows, replace = TRUE) * 600,
    level = sample(c(-1, 0, 2, 2, 5, NA), rows, replace = TRUE),
    id = sample(c(3L, 1L, NA, 7L), rows, replace = TRUE),
    name = sample(c("a", "b", NA), rows, replace = TRUE),
    code = factor(sample(c("x", "y", NA), rows, replace = TRUE), levels = c("z", "y", "x")),
    reading = sample(c(1.5, negative_zero, 0, NA, NaN), rows, replace = TRUE),
    day = as.Date("2024-06-01") + sample(0:1, rows, replace = TRUE),
    when = t0 + sample(c(0, 0.25, 0.5), rows, replace = TRUE),
    flag = sample(c(TRUE, FALSE, NA), rows, replace = TRUE),
    stringsAsFactors = FALSE
  )
}

# Numbers for positions and values with every edge the answers must keep:
# -0 and +0, NA and NaN, infinite positions, ties in value.
edge_frame <- function(rows = 90) {
  frame <- keyed_frame(rows)
  set.seed(20261221)
  frame$x <- sample(c(-2, negative_zero, 0, 1, 1, 2.5, 3, NA, NaN, Inf, -Inf), rows, replace = TRUE)
  frame$y <- sample(c(4, 4, negative_zero, 0, -1, NA, NaN, 7), rows, replace = TRUE)
  frame
}
edge_starts <- c(-Inf, negative_zero, 0, 1, -2, NA, 3, 2.5, -Inf, 1, -Inf)
edge_stops <- c(Inf, 0, 2.5, 1, 3, 3, 1, Inf, NaN, 1, -Inf)
edge_bys <- list("id", "name", "code", "reading", "day", "when", "flag",
                 c("name", "code"), c("reading", "flag", "day"))

# The answer of each series alone (window_peaks() without `by` over its
# rows), stacked as one call with `by` gives it, or with `groups` each
# window over the rows of its own series; with `empty = "drop"` the pairs
# kept are those whose window held rows of their series.
series_alone <- function(points, by, starts, stops, bounds, extreme = "max",
                         empty = "keep", groups = NULL) {
  if (is.null(groups)) {
    want <- loop_answer(points, by, c("x", "y"), function(part) {
      window_peaks(part, starts, stops, bounds = bounds, extreme = extreme)
    })
    want <- like_answer(as.data.frame(want, stringsAsFactors = FALSE), want)
  } else {
    theirs <- key_strings(points, by)
    keys <- if (is.data.frame(groups)) groups else setNames(data.frame(groups), by)
    wanted <- key_strings(keys, by)
    starts <- rep_len(starts, length(wanted))
    stops <- rep_len(stops, length(wanted))
    want <- stack_answers(lapply(seq_along(wanted), function(i) {
      mine <- which(theirs == wanted[i])
      one <- suppressWarnings(window_peaks(points[mine, c("x", "y")], starts[i], stops[i],
                                           bounds = bounds, extreme = extreme),
                              classes = "tolvarin_warning_turned_round")
      one$row <- mine[one$row]
      one
    }))
  }
  if (empty == "drop") {
    held <- which(want$outcome %in% c("peak", "all_missing"))
    want <- like_answer(want[held, , drop = FALSE], want)
    rownames(want) <- NULL
  }
  want
}

# `got` (a result of window_peaks(by =)) holds the answers of `want`, to the
# bit; with groups, only the columns of the windows' answers are compared.
expect_alone <- function(got, want, label) {
  got <- as.list(like_answer(as.data.frame(got)[names(want)], got))
  want <- as.list(want)
  # One look when they agree; the comparison that tells the difference when
  # they do not.
  if (identical(got, want, num.eq = FALSE)) return(succeed())
  expect_bits(got, want)
  fail(label)
}

# Readings of `series` series in each layout: each series a run of rows in
# position order, the runs in the other order of their keys, each a run in
# no order, all rows in position order (series interleaved), one series,
# and shuffled.
layout_frames <- function(rows, series, pool) {
  frame <- data.frame(k = sample(series, rows, replace = TRUE),
                      x = sample(pool, rows, replace = TRUE),
                      y = sample(c(4, 4, negative_zero, 0, -1, NA, NaN, 7, 2.5), rows,
                                 replace = TRUE))
  first <- match(frame$k, unique(frame$k))
  layouts <- list(
    "runs in position order" = frame[order(first, frame$x, na.last = TRUE), ],
    "runs in reversed key order" = frame[order(-frame$k, frame$x, na.last = TRUE), ],
    "runs in no order" = frame[order(frame$k), ],
    "position order" = frame[order(frame$x, na.last = TRUE), ],
    "one series" = transform(frame[order(frame$x), ], k = 1L),
    "shuffled" = frame[sample(rows), ])
  lapply(layouts, function(f) {
    rownames(f) <- NULL
    f
  })
}

# Windows of every shape the roads tell apart: tiles (each stop the next
# start), tiles with gaps and given in reverse, overlapping, nested, in no
# order and repeated, with missing and infinite bounds.
window_shapes <- list(
  tiles = list(c(-2, 0, 1, 2.5), c(0, 1, 2.5, 4)),
  "tiles with gaps, reversed" = list(c(3, 1.5, -1), c(4, 2, 1)),
  "tiles, a missing bound" = list(c(-Inf, 0, 1, NA), c(0, 1, 2, 3)),
  overlapping = list(c(-1, 0, 0.5, 1, 2), c(1, 1.5, 2.5, 3, 9)),
  nested = list(c(-3, -1, 0, 0.5), c(5, 3, 2, 1)),
  "no order, repeated" = list(c(1, -Inf, 1, 0, NaN, 2), c(2, 0, 2, Inf, 1, 1))
)
