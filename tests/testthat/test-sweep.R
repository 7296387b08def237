# Windows whose starts and stops never decrease are swept in one pass over
# the rows in position order; windows in no order are sorted by their
# starts first, then swept when their stops rise too, else answered from
# bounds found by a merge. Each column must be bit-identical to the scan's.

# Sorted positions with repeats, gaps of NaN positions or infinite ends,
# as given, or the same rows shuffled (answered from a sorted copy).
ordered_points <- function(rows, kind) {
  x <- sort(round(runif(rows, 0, 100), 1))
  if (kind == "gaps") x[sample(rows, rows %/% 5)] <- NaN
  if (kind == "infinite") x[c(1, rows)] <- c(-Inf, Inf)
  y <- sample(c(round(rnorm(10)), negative_zero, 0, -Inf, Inf, NA, NaN), rows, replace = TRUE)
  points <- cbind(x, y)
  if (kind == "shuffled") points <- points[sample(rows), ]
  points
}

# A window centred on every point, in position order: ends that fall on
# positions (the rounding makes many), repeated windows where positions
# repeat, and windows of every reach from one row to all of them.
every_point <- function(points, h) {
  x <- sort(points[, 1], na.last = TRUE)
  list(starts = x - h, stops = x + h)
}

test_that("windows in order are swept bit for bit, whatever they hold", {
  set.seed(101)
  cases <- expand.grid(kind = c("plain", "gaps", "infinite", "shuffled"),
                       h = c(0.05, 0.3, 5, 200), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    points <- ordered_points(3000, cases$kind[k])
    expect_scan_columns(points, every_point(points, cases$h[k]))
  }
})

test_that("the sweep passes over windows that hold nothing by their bounds", {
  set.seed(102)
  points <- ordered_points(2000, "plain")
  w <- every_point(points, 1)
  odd <- sample(length(w$starts), 300)
  # reversed, empty and NaN-bounded windows anywhere, and infinite ends
  w$stops[odd[1:100]] <- w$starts[odd[1:100]] - 1
  w$stops[odd[101:150]] <- w$starts[odd[101:150]]
  w$starts[odd[151:200]] <- NaN
  w$stops[odd[201:250]] <- NA
  w$starts[1:3] <- -Inf
  w$stops[length(w$stops) - 0:2] <- Inf
  expect_scan_columns(points, w)
})

test_that("a window that breaks the order hands the rest to another way", {
  set.seed(103)
  points <- ordered_points(5000, "plain")
  w <- every_point(points, 2)
  n <- length(w$starts)
  # the windows after each break are in order again; the breaks come at
  # and around the sweep's chunks of 512
  cases <- list(
    nested = function(w, at) { w$starts[at] <- w$starts[at] + 0.5; w$stops[at] <- w$stops[at] - 0.5; w },
    stop_falls = function(w, at) { w$stops[at] <- w$stops[at - 1] - 1; w },
    start_falls = function(w, at) { w$starts[at] <- w$starts[at] - 10; w }
  )
  for (break_at in c(2, 511, 512, 513, 4000)) {
    for (f in cases) expect_scan_columns(points, f(w, break_at))
  }
})

test_that("windows in no order are taken in the order of their starts", {
  set.seed(104)
  # sorted positions (in place, with gaps, or a sorted copy), the windows
  # of one width shuffled (their stops rise with their starts), of random
  # widths (they do not), or nested; on both sides of the share of the rows
  # from which they are sorted rather than searched for
  rows <- 1e4
  cases <- expand.grid(kind = c("plain", "gaps", "shuffled"),
                       windows = c("one width", "random widths", "nested"),
                       n = c(150, 250, 3000), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    points <- ordered_points(rows, cases$kind[k])
    n <- cases$n[k]
    starts <- sample(c(round(runif(n, -5, 105), 1), -Inf, NaN), n, replace = TRUE)
    width <- switch(cases$windows[k],
      "one width" = 2,
      "random widths" = sample(c(0.05, 0.5, 3, 40, 0, -1), n, replace = TRUE),
      "nested" = seq(200, 0.1, length.out = n)
    )
    if (cases$windows[k] == "nested") starts <- seq(-50, 49, length.out = n)
    expect_scan_columns(points, list(starts = starts, stops = starts + width))
  }
})

test_that("ties and signed zeros are settled by the row wherever the sweep cuts", {
  # every value ties; the first row of each position holds -0, the rest +0,
  # and the rows of a sorted copy come in no order of rows
  positions <- rep(1:400, each = 3)
  values <- rep(c(negative_zero, 0, 0), 400)
  for (shuffle in c(FALSE, TRUE)) {
    points <- cbind(positions, values)
    if (shuffle) points <- points[sample(nrow(points)), ]
    for (h in c(0.5, 1, 1.5, 40)) {
      w <- list(starts = positions - h, stops = positions + h)
      expect_scan_columns(points, w)
      o <- sample(length(w$starts))
      expect_scan_columns(points, list(starts = w$starts[o], stops = w$stops[o]))
    }
  }
})

test_that("a sweep short of memory for a long window answers the same by another way", {
  # Windows of half the rows each need stretches of 32 MB; the limit leaves
  # far less, so the batch falls back to a way that needs less memory.
  setup <- c(
    "set.seed(5)",
    "x <- c(sort(runif(4e6)), rnorm(4e6)); dim(x) <- c(4e6, 2)",
    "s <- seq(-0.5, 0.5, length.out = 2000); e <- s + 0.5"
  )
  expect_same_when_short(setup, headroom_mb = 12)
})

test_that("long windows that barely overlap are read one by one, bit for bit", {
  set.seed(105)
  # A chunk of windows that hold 32 rows or more on average, and in all no
  # more than four times the rows they span, is read window by window;
  # shorter windows, or ones that overlap more, are swept. Values from a
  # small pool make the top of a window tie often, -0 with +0 too, at any
  # place among its rows; a sorted copy holds them in no order of rows.
  rows <- 6000
  cases <- expand.grid(kind = c("plain", "gaps", "shuffled"), held = c(20, 40, 300),
                       overlap = c(1, 3, 6), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    points <- ordered_points(rows, cases$kind[k])
    width <- cases$held[k] / rows * 100
    starts <- seq(-1, 100, by = width / cases$overlap[k])
    expect_scan_columns(points, list(starts = starts, stops = starts + width))
  }
  # every top a zero of either sign, the first -0 or +0 at any place
  for (kind in c("plain", "shuffled")) {
    points <- ordered_points(rows, kind)
    points[, 2] <- sample(c(negative_zero, 0, -1, NA), rows, replace = TRUE)
    starts <- seq(-1, 100, by = 3)
    expect_scan_columns(points, list(starts = starts, stops = starts + 5))
  }
})

test_that("reading long windows and sweeping short ones take turns by chunks", {
  set.seed(106)
  # Chunks of 512 windows each, in order: long windows side by side (read),
  # a window on every point (swept), long windows overlapping twice (read,
  # with the sweep's stretches kept for later) and the sweep again; then
  # a chunk that holds both kinds.
  rows <- 36000
  x <- sort(round(runif(rows, 0, rows / 10), 1))
  points <- cbind(x, sample(c(round(rnorm(6)), negative_zero, 0, NA), rows, replace = TRUE))
  side <- seq(0, by = 3.5, length.out = 512)
  centres <- x[x > 1800][1:512]
  overlapping <- seq(max(centres), by = 2.5, length.out = 512)
  again <- x[x > max(overlapping) + 5][1:1000]
  starts <- c(side, centres - 1, overlapping, again - 1)
  stops <- c(side + 3.5, centres + 1, overlapping + 5, again + 1)
  expect_scan_columns(points, list(starts = starts, stops = stops))
})
