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

test_that("the \"mad\" method is the MAD of the readings, over the baseline when given", {
  # the readings by position: rows 2, 5, 4, 1 and 6 (row 3 has no position)
  points <- cbind(c(4, 1, NA, 3, 2, 5), c(3, 0, 9, 0, 1, 7))
  base <- c(1, 0, 0, 0.5, NA, 2)
  cases <- list(
    list("the readings", list(method = "mad"), stats::mad(c(0, 1, 0, 3, 7))),
    list("\"diff\" by name is the default", list(method = "diff"), estimate_noise(points)),
    list("over the baseline, a missing one leaving its row out",
         list(method = "mad", baseline = base), stats::mad(c(0, -0.5, 2, 5))),
    list("differences over the baseline", list(baseline = base),
         stats::mad(diff(c(0, -0.5, 2, 5))) / sqrt(2)),
    list("one reading: no estimate",
         list(method = "mad", baseline = c(NA, 0, 0, NA, NA, NA)), NA_real_)
  )
  for (case in cases) {
    expect_identical(do.call(estimate_noise, c(list(points), case[[2]])), case[[3]],
                     label = case[[1]])
  }
})

test_that("on smoothed noise \"diff\" collapses and \"mad\" holds", {
  set.seed(20261231)
  x <- seq(0, 200, by = 0.1)
  smoothed <- as.numeric(stats::filter(rnorm(length(x), sd = 0.3), rep(1 / 15, 15)))
  y <- smoothed + 3 * exp(-(x - 100)^2 / 2)
  points <- cbind(x, y)
  truth <- stats::sd(smoothed, na.rm = TRUE)
  expect_lt(estimate_noise(points), truth / 3)
  expect_equal(estimate_noise(points, method = "mad"), truth, tolerance = 0.15)
  # so with min_snr, "diff" lets the wiggles of the smoothed noise through
  expect_gt(nrow(find_peaks(points, 2, min_snr = 5)), 5)
  kept <- find_peaks(points, 2, min_snr = 5, noise = "mad")
  expect_identical(nrow(kept), 1L)
  expect_lt(abs(kept$position - 100), 0.5)
})

test_that("min_snr takes the noise given, or estimated by either method", {
  set.seed(20261228)
  x <- seq(0, 100, by = 0.1)
  y <- 2 * exp(-(x - 30)^2) + 0.6 * exp(-(x - 70)^2) + rnorm(length(x), sd = 0.1)
  base <- rep(0.05, length(x))
  points <- cbind(x, y)
  all <- find_peaks(points, 3, baseline = base)
  for (noise in list(NULL, "diff", "mad", 0.2, 1L)) {
    level <- if (is.numeric(noise)) noise else
      estimate_noise(points, method = if (is.null(noise)) "diff" else noise,
                     baseline = base)
    expect_identical(find_peaks(points, 3, min_snr = 4, noise = noise, baseline = base),
                     all[all$height >= 4 * level, ], ignore_attr = TRUE,
                     label = paste("noise", format(noise)))
  }
  # without min_snr the noise is not used
  expect_identical(find_peaks(points, 3, noise = 100, baseline = base), all)
})

test_that("unusable methods and baselines stop with a message naming them", {
  good <- cbind(1:3, c(1, 3, 2))
  cases <- list(
    list(list(method = "sd"), "`method` must be \"diff\" or \"mad\", not \"sd\"."),
    list(list(method = NA_character_), "`method` must be \"diff\" or \"mad\", not a character vector"),
    list(list(method = 1), "`method` must be \"diff\" or \"mad\", not 1."),
    list(list(method = c("mad", "diff")), "`method` must be \"diff\" or \"mad\", not a character vector of length 2."),
    list(list(baseline = 1:2), "`baseline` must be NULL or a numeric vector of 3 values, one per row of `points`, not an integer vector of length 2."),
    list(list(baseline = "a"), "`baseline` must be NULL or a numeric vector")
  )
  for (case in cases) {
    expect_tolvarin_error(do.call(estimate_noise, c(list(good), case[[1]])),
                          names(case[[1]]), case[[2]])
  }
})

test_that("by gives a frame of each series' noise, as a loop over the series does", {
  set.seed(20261223)
  for (by in series_key_sets) {
    frame <- series_frame(300)
    # many readings of one value, so that medians fall between two readings
    frame$y[sample(300, 100)] <- round(rnorm(100), 1)
    base <- sample(c(0, 0.25, NA), 300, replace = TRUE)
    for (method in noise_methods) {
      got <- estimate_noise(frame, columns = c("x", "y"), method = method, baseline = base, by = by)
      want <- loop_over_series(frame, by, function(part, rows) {
        data.frame(row = 1L, noise = estimate_noise(part, method = method, baseline = base[rows]))
      })
      want$row <- NULL
      expect_bits(as.list(got), as.list(want))
    }
  }
  # a median between two readings far apart in scale is still mean()'s
  frame <- data.frame(s = c(1, 1, 2, 2, 2, 2), x = c(1, 2, 1:4),
                      y = c(1e-300, 3 * 1e-290, 1, 1 + 2^-52, 7e307, 1.7e308))
  got <- estimate_noise(frame, method = "mad", by = "s")
  expect_bits(got$noise, c(stats::mad(frame$y[1:2]), stats::mad(frame$y[3:6])))
  quiet <- data.frame(sensor = rep(c("q", "l", "one"), c(2000, 2000, 1)), t = c(1:2000, 1:2000, 1),
                      v = c(rnorm(2000, sd = 0.1), rnorm(2000, sd = 2), 5))
  got <- estimate_noise(quiet, by = "sensor")
  expect_named(got, c("sensor", "noise"))
  expect_identical(got$sensor, c("q", "l", "one"))
  expect_equal(got$noise[1:2], c(0.1, 2), tolerance = 0.1)
  expect_identical(got$noise[3], NA_real_)
  if (requireNamespace("data.table", quietly = TRUE)) {
    expect_s3_class(estimate_noise(data.table::as.data.table(quiet), by = "sensor"), "data.table")
  }
})

test_that("medians per series and MADs are stats::median()'s and mad()'s to the bit, at the largest doubles too", {
  big <- .Machine$double.xmax
  below <- big * (1 - 2^-53)
  values <- c(big, -big, below, -below, big / 2, -big / 2, 1e308, -1e308, 1e300, 3e299,
              1, 3, negative_zero, 0, 2^-1074, -2^-1074, 2^-1022, 1e-300, Inf, -Inf)
  # Every pair as a group of its own: two equal readings of the largest
  # double are that double, not the Inf of their sum; two -0 are +0, as
  # mean() gives.
  pairs <- expand.grid(a = values, b = values)
  g <- rep(seq_len(nrow(pairs)), each = 2)
  v <- c(rbind(pairs$a, pairs$b))
  want <- vapply(split(v, g), stats::median, 1, USE.NAMES = FALSE)
  expect_bits(median_per_code(v, g, nrow(pairs)), want)
  # Groups of four, whose two middle readings are averaged, and their MADs
  # by series, beside stats::mad() of each group.
  set.seed(20261224)
  fours <- replicate(300, sample(values[is.finite(values)], 4, replace = TRUE))
  fours[, 1:3] <- c(rep(big, 4), rep(-big, 4), c(big, big, -big, -big))
  v <- c(fours)
  g <- rep(seq_len(ncol(fours)), each = 4)
  expect_bits(median_per_code(v, g, ncol(fours)), apply(fours, 2, stats::median))
  frame <- data.frame(s = g, x = seq_along(v), y = v)
  got <- estimate_noise(frame, method = "mad", by = "s")
  expect_bits(got$noise, apply(fours, 2, stats::mad))
  expect_identical(got$noise[1:2], c(0, 0))
})

test_that("each road of by estimates each series' noise as the series alone does, either side of each switch", {
  set.seed(20270204)
  for (layout in layouts) {
    frame <- layout_frame(layout_sizes, layout)
    base <- sample(c(0, 0.25, NA), nrow(frame), replace = TRUE)
    for (method in noise_methods) {
      for (baseline in list(NULL, base)) {
        want <- vapply(rows_of_series(frame, "s"), function(rows) {
          estimate_noise(frame[rows, c("x", "y")], method = method, baseline = baseline[rows])
        }, numeric(1))
        for (settings in road_settings) {
          got <- withr::with_options(settings, estimate_noise(frame, method = method,
                                                             baseline = baseline, by = "s"))
          expect_bits(got$noise, want)
        }
      }
    }
  }
})

test_that("rows in no order give the noise of the readings in order of position, by either method", {
  set.seed(20270205)
  for (layout in c("runs", "shuffled")) {
    frame <- layout_frame(3000, layout)
    points <- cbind(frame$x, frame$y)
    signal <- signal_by_definition(points)
    steps <- diff(signal$y)
    expect_bits(estimate_noise(points), stats::mad(steps[!is.na(steps)]) / sqrt(2))
    expect_bits(estimate_noise(points, method = "mad"), stats::mad(signal$y))
    expect_bits(estimate_noise(frame[c("x", "y")], method = "mad"), stats::mad(signal$y))
  }
})
