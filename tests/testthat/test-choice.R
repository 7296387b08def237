# A batch is answered by one scan per window, by one pass over the rows for
# all windows, or from an index of the rows, whichever costs least for its
# size and the order of its positions; and by a way that needs less memory
# when a faster one cannot have its memory. Whichever it is, every column
# must be bit-identical to what the single-window scan gives for its
# window. The sizes below fall on both sides of each switch-over.

awkward_points <- function(rows, order) {
  x <- switch(order,
    shuffled = sample(c(round(runif(rows), 2), negative_zero, 0, NA, NaN, Inf, -Inf, 1e300, -1e39),
                      rows, replace = TRUE),
    sorted = sort(round(runif(rows), 3)),
    sorted_gaps = replace(sort(runif(rows)), sample(rows, rows %/% 4), rep_len(c(NA, NaN), rows %/% 4)),
    sorted_infinite = c(-Inf, -Inf, sort(round(runif(rows - 4), 3)), Inf, Inf),
    constant = rep(0.5, rows)
  )
  y <- sample(c(round(rnorm(20)), negative_zero, 0, -Inf, Inf, NA, NaN), rows, replace = TRUE)
  cbind(x, y)
}

# Windows of every width, or narrow ones only, with empty, reversed,
# infinite and NaN-bounded ones among them.
awkward_windows <- function(n, widths = c(0.001, 0.01, 0.2, 1.5, 0, -0.1)) {
  starts <- round(runif(n, -0.1, 1), 2)
  stops <- starts + sample(widths, n, replace = TRUE)
  odd <- sample(n, n %/% 5)
  starts[odd] <- sample(c(NA, NaN, -Inf, 0.5, negative_zero, 0), length(odd), replace = TRUE)
  stops[odd] <- sample(c(NA, NaN, Inf, 0.5, 0, 2), length(odd), replace = TRUE)
  list(starts = starts, stops = stops)
}

test_that("every way of answering gives the scan's columns", {
  set.seed(2026)
  # With 4e4 shuffled rows the scan gives way to one pass at about 7
  # windows and that to the rows in position order at about 1100; sorted
  # positions go to those from 3 to 10 windows on, by how many rows the
  # windows hold (a scan reads them as fast). There, windows in no order are
  # searched for one by one below 800 windows (a fiftieth of the rows) and
  # taken in the order of their starts from there on. Narrow windows let
  # either read their entries directly, wide ones make it build a range
  # maximum.
  narrow <- c(0.0005, 0.001)
  cases <- rbind(
    expand.grid(order = "shuffled", windows = c(5, 10, 300, 800, 1200, 5000),
                widths = "all", stringsAsFactors = FALSE),
    expand.grid(order = c("sorted", "sorted_gaps", "sorted_infinite", "constant"),
                windows = c(2, 3, 300, 5000), widths = "all", stringsAsFactors = FALSE),
    expand.grid(order = c("shuffled", "sorted_gaps"), windows = c(700, 1200, 5000),
                widths = "narrow", stringsAsFactors = FALSE)
  )
  cases$rows <- NA
  # A few wide windows over many sorted rows: the range maximum then keeps
  # whole groups of blocks.
  cases <- rbind(cases, data.frame(order = "sorted", windows = 300, widths = "all", rows = 2e5))
  cases$rows[is.na(cases$rows)] <- 4e4
  for (k in seq_len(nrow(cases))) {
    points <- awkward_points(cases$rows[k], cases$order[k])
    w <- if (cases$widths[k] == "narrow") awkward_windows(cases$windows[k], narrow)
         else awkward_windows(cases$windows[k])
    expect_scan_columns(points, w)
  }
})

test_that("one pass over many rows keeps every window's answer as its sieve tightens", {
  set.seed(11)
  rows <- 2e5
  x <- runif(rows)
  cases <- list(
    # values in random order: the sieve soon passes over most rows
    random = cbind(x, rnorm(rows)),
    # values rising with the row: every later row beats the earlier ones
    rising = cbind(x, seq_len(rows) / rows),
    # few distinct values: ties everywhere, and -0 against +0
    ties = cbind(x, sample(c(negative_zero, 0, 1, -Inf, NA), rows, replace = TRUE)),
    # huge positions beside small ones
    huge = cbind(sample(replace(x, 1:3, c(-1e308, 1e308, 5e-324))), rnorm(rows))
  )
  # wide and narrow windows, windows beyond the data that never get a row,
  # and windows reaching to an infinite bound
  # (enough of them that one pass beats a scan of each even when it must
  # visit every row)
  starts <- c(runif(120), runif(60), 2, 3, -Inf, 0.5, -1e308, 0.999999)
  stops <- c(starts[1:120] + 0.3, starts[121:180] + 1e-5, 2.5, 4, 0.001, Inf, 1e308, 1)
  for (points in cases) {
    expect_scan_columns(points, list(starts = starts, stops = stops))
  }
})

test_that("one pass keeps a few bounds to a bucket when many wide windows share them", {
  set.seed(12)
  # 2100 windows of 1% over 9e4 shuffled rows go to one pass, whose buckets
  # are then set by the count of bounds (more than 4096 of them) rather
  # than by the windows' widths: with values falling with the row, or tied
  # (both zeros among them). Values rising with the row would let every
  # row past its sieve, so these go to the rows in position order instead.
  rows <- 9e4
  x <- runif(rows)
  starts <- c(runif(2095, -0.01, 1), 0, 0.5, negative_zero, -Inf, 0.99)
  stops <- starts + c(rep(0.01, 2095), 0.01, 1e-6, 0.01, Inf, 0.02)
  values <- list(
    rising = sort(round(rnorm(rows), 2)),
    falling = sort(round(rnorm(rows), 2), decreasing = TRUE),
    ties = sample(c(negative_zero, 0, 1, NA, -Inf), rows, replace = TRUE)
  )
  for (y in values) {
    expect_scan_columns(cbind(x, y), list(starts = starts, stops = stops))
  }
})

test_that("positions one pair out of order are not taken for sorted ones", {
  set.seed(4)
  rows <- 5000
  x <- sort(runif(rows))
  # the pairs at a run of 1024 rows and just past one, inside one, and
  # across a gap of NaN positions
  swaps <- list(c(1024, 1025), c(1025, 1026), c(3001, 3002), c(10, 13))
  for (swap in swaps) {
    shuffled <- x
    shuffled[swap] <- x[rev(swap)]
    if (swap[2] - swap[1] > 1) shuffled[(swap[1] + 1):(swap[2] - 1)] <- NA
    points <- cbind(shuffled, rnorm(rows))
    starts <- c(x[swap] - 1e-9, runif(500))
    stops <- starts + c(2e-9, 2e-9, runif(500, 0, 0.01))
    expect_scan_columns(points, list(starts = starts, stops = stops))
  }
})

test_that("ties, signed zeros and -Inf follow the scan's rules in every way", {
  rows <- 5000
  # one position per row, many rows per position; values tie everywhere
  points <- cbind(rep(1:50, length.out = rows), rep(c(-0, 0, -Inf, NA), length.out = rows))
  starts <- c(0, 0.5, 1.5, 2.5, 49.5, 50, -Inf, NaN, 3)
  stops <- c(51, 1.5, 3.5, 2.6, 51, 60, Inf, 10, 3)
  expected <- per_window(peakvalues, points, starts, stops)
  expect_bits(expected[, 1], c(-0, 1))  # the first row holds -0, and -0 == +0
  for (copies in c(1, 20, 200)) {
    many <- rep(seq_along(starts), copies)
    expect_bits(peakvalues_batch(points, starts[many], stops[many]), expected[, many])
  }
})

test_that("positions closer together than a float's precision are ordered exactly", {
  set.seed(7)
  rows <- 20000
  points <- cbind(1 + sample(rows) * 1e-12, rnorm(rows))
  for (n in c(300, 3000)) {
    starts <- 1 + runif(n, 0, rows) * 1e-12
    stops <- starts + sample(c(5, 50, 5000), n, replace = TRUE) * 1e-12
    expect_bits(peakvalues_batch(points, starts, stops),
                per_window(peakvalues, points, starts, stops))
  }
})

test_that("an index over skewed positions is sorted exactly", {
  set.seed(5)
  rows <- 8e4
  # nine rows in ten within a billionth of each other, the rest spread
  # wide: most rows share the first level's bucket, which must be split
  # again in place and by the bits of their keys
  x <- c(0.5 + runif(0.9 * rows) * 1e-9, runif(0.1 * rows, -1e6, 1e6))
  points <- cbind(sample(x), rnorm(rows))
  n <- 6000
  starts <- c(0.5 + runif(n / 2) * 1e-9, runif(n / 2, -1e6, 1e6))
  stops <- starts + c(runif(n / 2) * 1e-10, runif(n / 2, 0, 1e5))
  expect_bits(peakvalues_batch(points, starts, stops),
              per_window(peakvalues, points, starts, stops))
})

test_that("a batch short of memory for a faster way answers the same by another", {
  # The first call is answered from an index, which needs 20 bytes a row
  # for its copy of the rows; the limit leaves room for the one pass but not
  # for that. The second needs a megabyte or two for either and gets less,
  # so it falls back to one scan per window.
  cases <- list(
    list(rows = 4e6, windows = 3e5, width = 1e-7, headroom_mb = 70),
    list(rows = 1e5, windows = 2e4, width = 1e-3, headroom_mb = 1)
  )
  for (case in cases) {
    setup <- c(
      "set.seed(3)",
      sprintf("x <- runif(2 * %.0f); dim(x) <- c(%.0f, 2)", case$rows, case$rows),
      sprintf("s <- runif(%.0f); e <- s + %g", case$windows, case$width)
    )
    expect_same_when_short(setup, case$headroom_mb)
  }
})

# -0 and +0 compare equal but differ in their bits. Regions of more than
# 65,536 rows that hold both zeros, among denormals or positions skewed over
# several orders of magnitude, are split by the bits of the positions' keys;
# every such split must keep the two zeros together.
expect_unique_windows <- function(points, starts, stops) {
  windows <- unique(data.frame(starts, stops))
  expected <- per_window(peakvalues, points, windows$starts, windows$stops)
  at <- match(paste(starts, stops), paste(windows$starts, windows$stops))
  expect_bits(peakvalues_batch(points, starts, stops), expected[, at, drop = FALSE])
}

test_that("both zeros among denormals and deep skew are ordered exactly", {
  # the cases as they were first found
  pts <- cbind(c(0, 5e-324, rep(-0, 65535)), c(0, 7, rep(0, 65535)))
  expect_bits(peakvalues_batch(pts, rep(0, 4107), rep(1, 4107))[, 1], c(7, 5e-324))
  pts <- cbind(c(-0, -5e-324, rep(0, 65535)), c(3, 9, rep(0, 65535)))
  expect_bits(peakvalues_batch(pts, rep(-1, 4107), rep(0, 4107))[, 1], c(9, -5e-324))
  expect_bits(peakvalues_batch(pts, rep(-5e-324, 4107), rep(1, 4107))[, 1], c(3, -0))
  x <- c(1e-100, 0, 1e-300, rep(-0, 65535), 1e-250, 1e-200)
  y <- replace(numeric(length(x)), 3, 5)
  expect_bits(peakvalues_batch(cbind(x, y), rep(0, 4200), rep(1e-280, 4200))[, 1], c(5, 1e-300))

  set.seed(10)
  mixes <- list(
    denormal = c(5e-324, 1e-322, 3e-320, 2e-310, 2.2e-308),
    skewed = c(1e-300, 1e-250, 1e-200, 1e-150, 1e-100, 0.5)
  )
  bounds <- c(-1, -1e-250, -1e-300, -5e-324, negative_zero, 0, 5e-324, 1e-300, 1e-250, 1)
  # Which zero comes first decides which of them bounds a region; both must
  # work, with the other values above the zeros and below them.
  cases <- expand.grid(rows = c(65535, 65536, 65537, 3e5), sign = c(1, -1),
                       mix = names(mixes), lead = c("+0", "-0"), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    rows <- cases$rows[k]
    others <- cases$sign[k] * mixes[[cases$mix[k]]]
    # two rows in three are zeros of either sign, in random order
    x <- sample(c(negative_zero, 0, others), rows, replace = TRUE,
                prob = c(1, 1, rep(1 / length(others), length(others))))
    x[1] <- if (cases$lead[k] == "+0") 0 else negative_zero
    # the leading row has no value, so that it does not win every window
    points <- cbind(x, c(NA, sample(c(-1, 0, 1, 2, NA), rows - 1, replace = TRUE)))
    # on either side of the switch from one pass over the rows to the index
    for (n in round(c(0.02, 0.03) * rows)) {
      starts <- sample(bounds, n, replace = TRUE)
      stops <- sample(bounds, n, replace = TRUE)
      expect_unique_windows(points, starts, stops)
    }
  }
})

test_that("wide windows over sorted positions are scanned while few, then answered in order", {
  set.seed(2027)
  # The estimates count the rows the windows hold: over 4e4 sorted rows, a
  # few windows that each hold most of them are cheapest scanned, and from
  # a few tens on they are answered from the rows in order, in their order
  # or not, by reading each one's rows or from a range maximum.
  points <- awkward_points(4e4, "sorted")
  cases <- expand.grid(windows = c(3, 8, 30, 100), order = c("in order", "no order"),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    n <- cases$windows[k]
    starts <- sort(runif(n, -0.1, 0.3))
    stops <- sort(runif(n, 0.7, 1.1))
    if (cases$order[k] == "no order") {
      o <- sample(n)
      starts <- starts[o]
      stops <- stops[rev(o)]
    }
    expect_scan_columns(points, list(starts = starts, stops = stops))
  }
})

# The give-way test below needs millions of rows to reach its switch, so it
# is left to the normal, sanitizer and scalar runs.

# Rows whose values rise with the row except at the rows the estimates
# sample for that (one in rows %/% 256, from the first, which fall), and
# whose positions are a fixed permutation but for the 16 runs of 64 rows
# sampled for their span, which lie beyond the windows: so one pass is
# chosen, and then finds it must visit nearly every row. A corner of early
# rows holds both zeros as values and as positions, missing values and NaN,
# NA and infinite positions; windows over them come near the front.
giveway_case <- function(rows, windows) {
  i <- seq_len(rows) - 1
  x <- ((i * 7919) %% rows + 1) / (rows + 1)
  y <- i / rows
  sampled <- seq(1, rows, by = rows %/% 256)
  y[sampled] <- -y[sampled]
  spread <- outer(1:64, (0:15) * (rows - 64) %/% 15, "+")
  x[spread] <- 2 + seq_along(spread) * 1e-6
  corner <- 101:110
  x[corner] <- c(1.51, 1.52, 1.53, 1.54, negative_zero, 0, NaN, NA, Inf, -Inf)
  y[corner] <- c(negative_zero, 0, NA, NA, 7, 7, 9, 9, 9, 9)
  # overlapping windows tiling (0, 1), each bound distinct, in order
  k <- seq_len(windows) - 1
  starts <- (k - 0.25) / windows
  stops <- (k + 1.25) / windows
  odd_starts <- c(1.5, 1.525, 1.56, -1, -Inf, 1.5, NaN, 0.5, 1.6)
  odd_stops <- c(1.525, 1.55, 1.6, 1e-300, Inf, Inf, 1, 0.5, -Inf)
  list(points = cbind(x, y),
       starts = c(starts[1:5], odd_starts, starts[-(1:5)]),
       stops = c(stops[1:5], odd_stops, stops[-(1:5)]),
       odd = 5 + seq_along(odd_starts))
}

test_that("one pass that gives way to the sorted rows, and one near it that does not, answer alike", {
  skip_if(under_valgrind(), "millions of rows")
  # Over 3.5e6 rows, 78000 such windows go to one pass, which weighs its
  # visits to come a 256th of the rows after its first sieve refresh and
  # gives way to the rows in position order; 74000 go to it too, weigh
  # their visits as costing less than those, and are answered by it (each
  # about 1% from the switch, so a change to the estimates may need new
  # sizes to keep both sides). The
  # reference: the same rows put in position order in R, answered as
  # sorted rows (values and positions are distinct but for the corner's
  # ties, whose row order the stable order keeps), and the scan of each odd
  # window and of a sample of the others.
  rows <- 3.5e6
  for (windows in c(78000, 74000)) {
    w <- giveway_case(rows, windows)
    got <- peakvalues_batch(w$points, w$starts, w$stops)
    sorted <- w$points[order(w$points[, 1]), ]
    expect_bits(got, peakvalues_batch(sorted, w$starts, w$stops))
    some <- c(w$odd, seq(1, length(w$starts), length.out = 60))
    expect_bits(got[, some], per_window(peakvalues, w$points, w$starts[some], w$stops[some]))
    expect_bits(got[, w$odd[-6]], rbind(
      c(negative_zero, NA, 0, 7, 7, 0, 0, 0),
      c(1.51, NA, NA, negative_zero, negative_zero, NA, NA, NA)))
  }
})

# Batches that need more scratch memory than a fault build leaves them (make
# ways caps what a batch may hold at once), so that each way on the chain
# after the chosen one answers them: a piece of the rows at a time, or a
# block of windows at a time. In a build without the cap, and in one that
# pins a way, the same batches are answered by the usual ways, and each
# must give the same columns as the scan.
test_that("a batch whose ways cannot all have their memory answers bit for bit", {
  set.seed(29)
  cases <- list(
    # all fits: the chosen way
    list(rows = 4e4, windows = 2e3, in_order = TRUE, width = 1e-3),
    # no room for a copy of all rows, nor for one pass: pieces of rows
    list(rows = 2e5, windows = 1.5e4, in_order = TRUE, width = 1e-3),
    list(rows = 2e5, windows = 1.5e4, in_order = FALSE, width = 1e-2),
    # no room for a second set of answers either: blocks of windows
    list(rows = 1e4, windows = 1.5e5, in_order = FALSE, width = 1e-3)
  )
  for (case in cases) {
    x <- sample(c(round(runif(case$rows), 3), negative_zero, 0, NA, Inf), case$rows, replace = TRUE)
    y <- sample(c(round(rnorm(50)), negative_zero, 0, NA, NaN, -Inf), case$rows, replace = TRUE)
    points <- cbind(x, y)
    starts <- runif(case$windows, -0.01, 1)
    if (case$in_order) starts <- sort(starts)
    stops <- starts + case$width
    stops[seq(1, case$windows, by = 97)] <- NA
    expected <- per_window(peakvalues, points, starts, stops)
    expect_bits(peakvalues_batch(points, starts, stops), expected)
  }
})

test_that("pieces of rows settle ties and rows without values as the scan does", {
  # Every value ties or is missing, so the row that wins each window, and
  # whether a window holds rows without values, depend on which piece of
  # rows the winner came from.
  set.seed(30)
  rows <- 2e5
  points <- cbind(round(runif(rows), 2),
                  sample(c(negative_zero, 0, NA, NaN), rows, replace = TRUE, prob = c(1, 1, 40, 40)))
  starts <- sort(runif(1.5e4, -0.02, 1))
  stops <- starts + sample(c(1e-4, 0.011, 0.2), 1.5e4, replace = TRUE)
  expect_bits(peakvalues_batch(points, starts, stops),
              per_window(peakvalues, points, starts, stops))
})
