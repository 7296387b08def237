test_that("batch gives a 2-row matrix, one column per window", {
  points <- cbind(c(1, 2, 3, 4), c(10, 40, 20, 30))
  cases <- list(
    list(numeric(0), numeric(0), matrix(numeric(0), nrow = 2)),
    list(0, 5, matrix(c(40, 2), nrow = 2)),
    list(c(2.5, 0, 9), c(5, 1.5, 10), matrix(c(30, 4, 10, 1, 0, NA), nrow = 2))
  )
  for (case in cases) {
    got <- peakvalues_batch(points, case[[1]], case[[2]])
    expect_bits(got, case[[3]])
    expect_identical(attributes(got), list(dim = c(2L, length(case[[1]]))))
  }
})

test_that("windows are answered in the order given, each on its own", {
  points <- cbind(c(1, 2, 3, 4), c(10, 40, NA, 30))
  starts <- c(0, NA, 3, 0, 2.5, 0, 5, 1)
  stops <- c(5, 5, 1, 5, 3.5, NaN, 9, 4)
  expected <- matrix(c(40, 2, 0, NA, 0, NA, 40, 2, NA, NA, 0, NA, 0, NA, 40, 2),
                     nrow = 2)
  expect_bits(peakvalues_batch(points, starts, stops), expected)
  for (i in seq_along(starts)) {
    expect_bits(peakvalues_batch(points, starts, stops)[, i],
                peakvalues(points, starts[i], stops[i]))
  }
})

test_that("names on the bounds and integer bounds do not reach the result", {
  points <- cbind(c(1, 2, 3), c(5, 6, 7))
  got <- peakvalues_batch(points, c(a = 0L, b = 1L), c(x = 4L, y = 3L))
  expect_bits(got, matrix(c(7, 3, 6, 2), nrow = 2))
  expect_null(dimnames(got))
})

test_that("a matrix without rows gives (0, NA) in every column", {
  got <- peakvalues_batch(matrix(numeric(0), 0, 2), c(-Inf, 0), c(Inf, 1))
  expect_bits(got, matrix(c(0, NA, 0, NA), nrow = 2))
})

test_that("random batches agree with the reference scan", {
  set.seed(31)
  bounds <- c(-Inf, -1, 0, 0.5, 1, 2, 3, Inf, NA, NaN)
  for (k in 1:60) {
    points <- random_points(sample(0:30, 1))
    n <- sample(0:12, 1)
    starts <- sample(bounds, n, replace = TRUE)
    stops <- sample(bounds, n, replace = TRUE)
    expect_bits(peakvalues_batch(points, starts, stops),
                per_window(reference_peak, points, starts, stops))
  }
})

# Few windows over a matrix are answered by one scan each; many windows, or
# windows over sorted positions, from an index of the rows. The cases below
# fall on both sides of that switch, and each column must be bit-identical
# to what the single-window scan gives for its window.
awkward_points <- function(rows, order) {
  x <- switch(order,
    shuffled = sample(c(round(runif(rows), 2), -0, 0, NA, NaN, Inf, -Inf, 1e300, -1e39),
                      rows, replace = TRUE),
    sorted = sort(round(runif(rows), 3)),
    sorted_gaps = replace(sort(runif(rows)), sample(rows, rows %/% 4), rep_len(c(NA, NaN), rows %/% 4)),
    constant = rep(0.5, rows)
  )
  y <- sample(c(round(rnorm(20)), -0, 0, -Inf, Inf, NA, NaN), rows, replace = TRUE)
  cbind(x, y)
}

awkward_windows <- function(n) {
  starts <- round(runif(n, -0.1, 1), 2)
  stops <- starts + sample(c(0.001, 0.01, 0.2, 1.5, 0, -0.1), n, replace = TRUE)
  odd <- sample(n, n %/% 5)
  starts[odd] <- sample(c(NA, NaN, -Inf, 0.5, -0, 0), length(odd), replace = TRUE)
  stops[odd] <- sample(c(NA, NaN, Inf, 0.5, 0, 2), length(odd), replace = TRUE)
  list(starts = starts, stops = stops)
}

test_that("indexed and scanned answers are bit-identical", {
  set.seed(2026)
  sizes <- expand.grid(rows = c(70, 1500, 30000), windows = c(3, 40, 600),
                       order = c("shuffled", "sorted", "sorted_gaps", "constant"),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(sizes))) {
    points <- awkward_points(sizes$rows[k], sizes$order[k])
    w <- awkward_windows(sizes$windows[k])
    expect_bits(peakvalues_batch(points, w$starts, w$stops),
                per_window(peakvalues, points, w$starts, w$stops))
  }
})

test_that("ties, signed zeros and -Inf follow the scan's rules in an index", {
  rows <- 5000
  # one position per row, many rows per position; values tie everywhere
  points <- cbind(rep(1:50, length.out = rows), rep(c(-0, 0, -Inf, NA), length.out = rows))
  starts <- c(0, 0.5, 1.5, 2.5, 49.5, 50, -Inf, NaN, 3)
  stops <- c(51, 1.5, 3.5, 2.6, 51, 60, Inf, 10, 3)
  many <- rep(seq_along(starts), 200)
  got <- peakvalues_batch(points, starts[many], stops[many])
  expect_bits(got, per_window(peakvalues, points, starts, stops)[, many])
  expect_bits(got[, 1], c(-0, 1))  # the first row holds -0, and -0 == +0
})

test_that("positions closer together than a float's precision are ordered exactly", {
  set.seed(7)
  rows <- 20000
  points <- cbind(1 + sample(rows) * 1e-12, rnorm(rows))
  starts <- 1 + runif(300, 0, rows) * 1e-12
  stops <- starts + sample(c(5, 50, 5000), 300, replace = TRUE) * 1e-12
  expect_bits(peakvalues_batch(points, starts, stops),
              per_window(reference_peak, points, starts, stops))
})
