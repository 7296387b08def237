# One pass over the rows for all windows: its sieve, its buckets and its
# giving way to the sorted rows, each column bit for bit what the scan
# gives.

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
