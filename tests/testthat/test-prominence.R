# Each case: positions, values, the halfwidth, and the expected prominence,
# left and right of each peak, by position.
measure_cases <- list(
  list("a peak on a slope: its key col is on the higher side, before the 7",
       1:7, c(1, 2, 3, 6, 4, 5, 7), 1.5,
       list(c(6, 7), c(2, 0), c(3 + 2 / 3, 7), c(4.5, 7))),
  list("nested peaks: the small one's key col is the dip beside it",
       1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0), 1.5,
       list(c(5, 3, 9, 4), c(4, 1, 9, 3), c(1.6, 3.75, 5 + 2.5 / 7, 7.5),
            c(2.5, 4.5, 7 - 3.5 / 8, 9 - 2.5 / 4))),
  list("equal neighbours are not higher ground", 1:5, c(0, 2, 1, 2, 0), 1.5,
       list(c(2, 2), c(2, 2), c(1.5, 3), c(3, 4.5))),
  list("a plateau, rows in order: one peak, as wide as the plateau",
       1:6, c(1, 3, 3, 3, 3, 1), 1.5, list(3, 2, 1.5, 5.5)),
  list("peaks at the ends have prominence 0", 1:5, c(5, 3, 2, 1, 4), 1.5,
       list(c(5, 4), c(0, 0), c(1, 5), c(1, 5))),
  list("missing values and positions are not part of the signal",
       c(1, 2, NA, 3, 4, Inf, 5), c(0, 4, 9, NA, 1, 9, 3), 1.5,
       list(c(4, 3), c(3, 0), c(1.625, 5), c(3, 5))),
  list("a reading at the level is the crossing itself",
       1:5, c(0, 1, 2, 1, 0), 1.5, list(2, 2, 2, 4)),
  list("-Inf below a peak: infinite prominence, crossings at the -Inf",
       1:4, c(-Inf, 2, 1, -Inf), 1.5, list(2, Inf, 1, 4))
)

test_that("prominence and width of fixtures worked out by hand", {
  for (case in measure_cases) {
    peaks <- find_peaks(cbind(case[[2]], case[[3]]), case[[4]])
    expected <- case[[5]]
    expect_identical(peaks$value, expected[[1]], label = case[[1]])
    expect_identical(peaks$prominence, expected[[2]], label = case[[1]])
    expect_equal(peaks$left, expected[[3]], label = case[[1]])
    expect_equal(peaks$right, expected[[4]], label = case[[1]])
    expect_equal(peaks$width, expected[[4]] - expected[[3]], label = case[[1]])
  }
})

test_that("twins at one position are readings in the order of their rows", {
  # rows 1 and 3 share position 2: row 3, after the peak, is its right side
  peaks <- find_peaks(cbind(c(2, 1, 2, 3), c(5, 1, 0, 2)), 0.5)
  expect_identical(peaks$row, c(2L, 1L, 4L))
  expect_identical(peaks$prominence, c(0, 4, 0))
  expect_equal(peaks$right[2], 2)
  # -0 and +0 are one position
  twins <- find_peaks(cbind(c(negative_zero, 0, 1), c(1, 3, 2)), 0.5)
  expect_identical(twins$row, 2:3)
  expect_identical(twins$prominence, c(1, 0))
})

test_that("a peak of Inf has infinite prominence and no width", {
  peaks <- find_peaks(cbind(1:3, c(0, Inf, 1)), 1.5)
  expect_identical(peaks$prominence, Inf)
  expect_identical(c(peaks$width, peaks$left, peaks$right), rep(NA_real_, 3))
  flat <- find_peaks(cbind(1:3, c(-Inf, -Inf, -Inf)), 1.5)
  expect_identical(c(flat$prominence, flat$width), c(0, 0))
})

test_that("random signals agree with the walk along the signal; without ties, in any row order", {
  set.seed(20261223)
  for (k in 1:150) {
    n <- sample(1:400, 1)
    x <- if (k %% 2 == 0) runif(n, 0, 40) else
      sample(c(1:50, 1:50, NA, Inf, -Inf, negative_zero), n, replace = TRUE)
    y <- if (k %% 3 == 0) {
      sample(c(-1, 0, 1, 2, 2, 3, -Inf, NA, NaN), n, replace = TRUE)
    } else {
      round(cumsum(rnorm(n)), 1)
    }
    points <- cbind(x, y)
    halfwidth <- sample(c(0.5, 1.5, 4, 20), 1)
    peaks <- find_peaks(points, halfwidth)
    expect_identical(peaks[5:8], measures_by_definition(points, peaks))
    # with ties among positions or values the row order picks the peaks
    if (anyDuplicated(x) || anyDuplicated(y[!is.na(y)])) next
    shuffle <- sample(n)
    shuffled <- find_peaks(points[shuffle, , drop = FALSE], halfwidth)
    expect_identical(shuffle[shuffled$row], peaks$row)
    expect_identical(shuffled[-1], peaks[-1])
  }
})

test_that("a long signal: searches that cross blocks at every level", {
  set.seed(20261224)
  n <- 40000
  y <- cumsum(rnorm(n)) + 200 * sin(seq_len(n) / 3000)
  points <- cbind(sort(runif(n, 0, 1000)), y)
  peaks <- find_peaks(points, 0.2)
  some <- peaks[sort(c(order(-peaks$value)[1:5], sample(nrow(peaks), 25))), ]
  expect_identical(some[5:8], measures_by_definition(points, some),
                   ignore_attr = TRUE)
})

test_that("min_prominence keeps the peaks standing out that far", {
  points <- cbind(1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0))
  all <- find_peaks(points, 1.5)
  expect_identical(find_peaks(points, 1.5, min_prominence = 3),
                   all[all$prominence >= 3, ], ignore_attr = TRUE)
  expect_identical(nrow(find_peaks(points, 1.5, min_prominence = 10)), 0L)
  expect_identical(find_peaks(points, 1.5, measure = FALSE), all[1:4])
})
