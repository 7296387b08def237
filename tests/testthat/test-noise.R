test_that("the noise is the MAD of successive differences over sqrt(2)", {
  cases <- list(
    list("readings in order", c(1, 2, 3, 4), c(0, 1, 0, 3),
         stats::mad(c(1, -1, 3)) / sqrt(2)),
    list("rows out of order are read by position", c(4, 1, 3, 2), c(3, 0, 0, 1),
         stats::mad(c(1, -1, 3)) / sqrt(2)),
    list("missing values and positions are left out", c(1, NA, 2, 3, Inf, 4),
         c(0, 9, 1, 0, 9, 3), stats::mad(c(1, -1, 3)) / sqrt(2)),
    list("a difference of two infinite values is left out", 1:4, c(Inf, Inf, 0, 2),
         stats::mad(c(-Inf, 2)) / sqrt(2)),
    list("a constant signal has no noise", 1:5, rep(2, 5), 0),
    list("one reading: no estimate", c(1, 2), c(1, NA), NA_real_)
  )
  for (case in cases) {
    expect_identical(estimate_noise(cbind(case[[2]], case[[3]])), case[[4]],
                     label = case[[1]])
  }
})

test_that("a slow drift and wide peaks barely move it", {
  set.seed(20261227)
  x <- sort(runif(20000, 0, 100))
  noise <- rnorm(20000, sd = 0.3)
  plain <- estimate_noise(cbind(x, noise))
  busy <- estimate_noise(cbind(x, noise + 0.05 * x + 5 * exp(-(x - 50)^2 / 8)))
  expect_equal(plain, 0.3, tolerance = 0.05)
  expect_equal(busy, plain, tolerance = 0.01)
})

test_that("min_snr keeps peaks whose height is that many times the noise", {
  set.seed(20261228)
  x <- seq(0, 100, by = 0.1)
  y <- 2 * exp(-(x - 30)^2) + 0.6 * exp(-(x - 70)^2) + rnorm(length(x), sd = 0.1)
  points <- cbind(x, y)
  noise <- estimate_noise(points)
  all <- find_peaks(points, 3)
  expect_identical(find_peaks(points, 3, min_snr = 4),
                   all[all$height >= 4 * noise, ], ignore_attr = TRUE)
  expect_identical(nrow(find_peaks(cbind(1, 5), 1, min_snr = 1)), 0L)
})

test_that("with a baseline, heights and measures are over it; values stay the readings", {
  points <- cbind(1:7, c(1, 2, 7, 3, 4, 5, 6))
  baseline <- c(1, 2, 3, 3, 4, 5, 6)
  peaks <- find_peaks(points, 1.5, baseline = baseline)
  over <- find_peaks(cbind(1:7, points[, 2] - baseline), 1.5)
  expect_identical(peaks$value, points[peaks$row, 2])
  expect_identical(peaks[-3], over[-3])
  expect_identical(peaks$row, c(1L, 3L))
  expect_identical(peaks$height, c(0, 4))
  # a missing baseline makes the row's value missing: row 3 is no peak
  baseline[3] <- NA
  expect_identical(find_peaks(points, 1.5, baseline = baseline)$row, c(1L, 4L))
})
