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
  # at rel_height 0 the level is the peak itself, whatever its prominence
  at_top <- find_peaks(cbind(1:4, c(0, Inf, 1, 2)), 1.5, rel_height = 0)
  expect_identical(at_top[c("width", "left", "right")],
                   data.frame(width = c(0, 0), left = c(2, 4), right = c(2, 4)))
  over_minus_inf <- find_peaks(cbind(1:4, c(-Inf, 2, 1, -Inf)), 1.5, rel_height = 0)
  expect_identical(over_minus_inf[c("prominence", "left", "right")],
                   data.frame(prominence = Inf, left = 2, right = 2))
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

test_that("widths at each rel_height are scipy's peak_widths(), to the last bit", {
  # scipy-widths.py made the fixture from scipy-signals.csv: peaks of
  # scipy.signal.find_peaks() with no thresholds, their prominences, and
  # peak_widths() at four rel_height values, in hexadecimal. A noisy signal,
  # and a smooth one whose searches run far past a block of readings.
  signals <- utils::read.csv(test_path("fixtures", "scipy-signals.csv"))
  scipy <- utils::read.csv(test_path("fixtures", "scipy-widths.csv"))
  for (name in unique(signals$signal)) {
    y <- as.numeric(signals$y[signals$signal == name])
    points <- cbind(seq_along(y) - 1, y)
    for (rel in c(0.25, 0.5, 0.75, 1)) {
      theirs <- scipy[scipy$signal == name & scipy$rel_height == rel, ]
      ours <- find_peaks(points, 1.5, rel_height = rel)
      label <- sprintf("%s signal at rel_height %g", name, rel)
      # scipy never takes the ends of the signal; find_peaks() may
      expect_true(all(setdiff(ours$row, theirs$peak + 1) %in% c(1, length(y))), label = label)
      shared <- ours[match(theirs$peak + 1, ours$row), ]
      expect_identical(shared$prominence, as.numeric(theirs$prominence), label = label)
      expect_identical(shared$width, as.numeric(theirs$width), label = label)
      expect_identical(shared$left, as.numeric(theirs$left), label = label)
      expect_identical(shared$right, as.numeric(theirs$right), label = label)
    }
  }
})

test_that("rel_height moves the level the crossings are taken at", {
  points <- cbind(1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0))
  for (rel in c(0, 0.1, 0.5, 0.9, 1)) {
    peaks <- find_peaks(points, 1.5, rel_height = rel)
    expect_identical(peaks[5:8], measures_by_definition(points, peaks, rel),
                     label = paste("rel_height", rel))
  }
  # 0: no width, at the peak; 1: at the key col itself on its side (the 2
  # at 5), and where the line from the 3 down to the 1 meets its level
  expect_identical(find_peaks(points, 1.5, rel_height = 0)$width, rep(0, 4))
  expect_identical(find_peaks(points, 1.5, rel_height = 1)[2, c("left", "right")],
                   data.frame(left = 3.5, right = 5), ignore_attr = TRUE)
})

test_that("searches that end on either side of each switch, near the ends and far from them", {
  # tents of every width around a block of readings, against walls placed
  # near and far: the crossings and the higher ground are found by stepping
  # along the readings, over blocks of them, by the tree, or by the steps up
  # to the end of the signal
  for (a in c(2, 16, 17, 33, 66)) {
    for (b in c(3, 17, 33, 66)) {
      tent <- c(seq(0, 1, length.out = a), seq(1, 0, length.out = b)[-1])
      for (wall in list(NULL, c(2, rep(-1, 14)), c(2, rep(-1, 30)),
                        c(2, rep(-1, 240)), c(2, rep(-1, 280)))) {
        y <- c(wall, tent, rev(wall))
        points <- cbind(seq_along(y), y)
        peaks <- find_peaks(points, 1.5)
        for (rel in c(0.5, 1)) {
          expect_identical(find_peaks(points, 1.5, rel_height = rel)[5:8],
                           measures_by_definition(points, peaks, rel),
                           label = sprintf("a %d, b %d, wall %d, rel %g", a, b,
                                           length(wall), rel))
        }
      }
    }
  }
})

test_that("runs of equal readings between the tops, rising and falling, at the ends", {
  # the lowest value between two tops is where the readings turn: runs of
  # equal readings on either side of it, or on the way up or down, and a
  # signal that starts or ends on a run, must not move it
  set.seed(20261221)
  for (k in 1:120) {
    runs <- sample(c(-Inf, 0, 1, 2, 3, 3, Inf), sample(2:30, 1), replace = TRUE)
    y <- rep(runs, times = sample(1:4, length(runs), replace = TRUE))
    points <- cbind(seq_along(y), y)
    peaks <- find_peaks(points, sample(c(1.5, 3.5), 1))
    expect_identical(peaks[5:8], measures_by_definition(points, peaks),
                     label = paste(y, collapse = " "))
  }
})
