# The rows in position order: the survey that tells sorted positions from
# others, and the sort of the others, exact for positions closer together
# than a float's precision, skewed over many orders of magnitude, and both
# zeros.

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

test_that("the sorted rows of skewed positions are in exact order", {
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
    # on either side of the switch from one pass over the rows to the sorted rows
    for (n in round(c(0.02, 0.03) * rows)) {
      starts <- sample(bounds, n, replace = TRUE)
      stops <- sample(bounds, n, replace = TRUE)
      expect_unique_windows(points, starts, stops)
    }
  }
})
