# A batch is answered by one scan per window, by one pass over the rows for
# all windows, or from the rows in position order, whichever costs least for its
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
  # Over 4e4 rows the window counts fall on both sides of each switch: from
  # the scan to one pass and from that to the sorted rows for shuffled
  # positions, from the scan to the sorted rows for sorted ones, and there
  # from windows searched for one by one to windows taken in the order of
  # their starts (one for every `ordered_share` entries). Narrow windows let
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

test_that("a batch short of memory for a faster way answers the same by another", {
  # The first call is answered from the sorted rows, which need 20 bytes a
  # row for their copy; the limit leaves room for the one pass but not for
  # that. The second needs a megabyte or two for either and gets less, so it
  # is answered a piece of the rows, or a block of windows, at a time.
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

# Batches that need more scratch memory than a fault build leaves them (make
# ways caps what a batch may hold at once), so that each way on the chain
# after the chosen one answers them: a piece of the rows at a time, or a
# block of windows at a time. In a build without the cap, and in one that
# pins a way, the same batches are answered by the usual ways, and each
# must give the same columns as the scan.
test_that("a batch whose ways cannot all have their memory answers bit for bit", {
  # a scan per window over 2e5 rows: left to the runs without valgrind
  skip_if(under_valgrind(), "a scan per window over many rows")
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
  # a scan per window over 2e5 rows: left to the runs without valgrind
  skip_if(under_valgrind(), "a scan per window over many rows")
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
