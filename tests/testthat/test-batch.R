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
