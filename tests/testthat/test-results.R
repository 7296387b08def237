pts <- function(x, y) cbind(as.numeric(x), as.numeric(y))

test_that("each window gets its peak pair", {
  cases <- list(
    list("largest value wins", pts(1:5, c(3, 9, 4, 8, 1)), 0, 6, c(9, 2)),
    list("no row inside", pts(1:3, 1:3), 5, 9, c(0, NA)),
    list("no rows at all", matrix(numeric(0), 0, 2), -Inf, Inf, c(0, NA)),
    list("start after stop", pts(1:3, 1:3), 3, 1, c(0, NA)),
    list("start equal to stop", pts(1:3, 1:3), 2, 2, c(0, NA)),
    list("bounds are exclusive", pts(1:3, c(9, 1, 9)), 1, 3, c(1, 2)),
    list("inside values all missing", pts(1:3, c(NA, NaN, NA)), 0, 4, c(NA, NA)),
    list("missing values outside do not count", pts(1:3, c(NA, NA, 5)), 2.5, 4, c(5, 3)),
    list("missing values are skipped", pts(1:4, c(NA, 2, NaN, 1)), 0, 5, c(2, 2)),
    list("tie: lower row wins, not lower position", pts(c(4, 1, 3), c(7, 7, 2)), 0, 5, c(7, 4)),
    list("-Inf is a value", pts(1:3, c(NA, -Inf, -Inf)), 0, 4, c(-Inf, 2)),
    list("greater value replaces -Inf", pts(1:3, c(-Inf, -5, -Inf)), 0, 4, c(-5, 2)),
    list("Inf is the peak, first Inf stays", pts(1:3, c(1, Inf, Inf)), 0, 4, c(Inf, 2)),
    list("NA position never inside", pts(c(NA, NaN, 2), c(9, 9, 1)), -Inf, Inf, c(1, 2)),
    list("infinite positions never inside", pts(c(-Inf, Inf, 0), c(9, 9, 1)), -Inf, Inf, c(1, 0)),
    list("NA start", pts(1:3, 1:3), NA, 4, c(0, NA)),
    list("NaN stop", pts(1:3, 1:3), 0, NaN, c(0, NA)),
    list("unsorted, duplicate positions", pts(c(5, 2, 2, 9), c(1, 3, 4, 8)), 1, 6, c(4, 2)),
    list("extra columns ignored", cbind(1:3, c(1, 5, 2), c(99, 99, 99)), 0, 4, c(5, 2))
  )
  for (case in cases) {
    expect_bits(peakvalues(case[[2]], case[[3]], case[[4]]),
                as.numeric(case[[5]]))
  }
})

test_that("the result is a plain double pair whose NA is NA_real_", {
  empty <- peakvalues(pts(1:3, 1:3), 5, 9)
  unvalued <- peakvalues(pts(1:3, c(NaN, NaN, NaN)), 0, 4)
  expect_identical(attributes(empty), NULL)
  expect_type(empty, "double")
  expect_false(is.nan(empty[2]))
  expect_false(any(is.nan(unvalued)))
  expect_identical(sign(1 / empty[1]), 1)  # +0, not -0
})

test_that("-0 and +0 tie, and the lower row is kept bit for bit", {
  expect_bits(peakvalues(pts(1:2, c(-0, 0)), 0, 3), c(-0, 1))
  expect_bits(peakvalues(pts(1:2, c(0, -0)), 0, 3), c(0, 1))
})

test_that("integer and logical input arrives as doubles", {
  int_points <- matrix(c(1L, 2L, 3L, 4L, NA, 6L), ncol = 2)
  expect_bits(peakvalues(int_points, 0L, 4L), c(6, 3))
  expect_bits(peakvalues(int_points, 1L, 3L), c(NA_real_, NA_real_))
  lgl_points <- matrix(c(TRUE, FALSE, TRUE, TRUE), ncol = 2)
  expect_bits(peakvalues(lgl_points, 0.5, 2), c(1, 1))
  expect_bits(peakvalues(pts(1:3, 1:3), TRUE, 5L), c(3, 3))
  expect_bits(peakvalues(pts(1:3, 1:3), matrix(1.5), 5), c(3, 3))
  expect_bits(peakvalues(pts(1:3, 1:3), NA, 5), c(0, NA))
})

test_that("the arguments are left unchanged", {
  points <- pts(c(3, 1, 2), c(1, 2, 3))
  before <- points + 0
  peakvalues(points, 0, 4)
  peakvalues_batch(points, c(0, 1), c(4, 3))
  expect_identical(points, before)
})

test_that("random inputs agree with the reference scan", {
  set.seed(20261220)
  bounds <- c(-Inf, -1, 0, 0.5, 1, 2, 3, Inf, NA, NaN)
  for (k in 1:300) {
    points <- random_points(sample(0:25, 1))
    pstart <- sample(bounds, 1)
    pstop <- sample(bounds, 1)
    expect_bits(peakvalues(points, pstart, pstop),
                reference_peak(points, pstart, pstop))
  }
})
