test_that("the opening of fixtures worked out by hand", {
  cases <- list(
    list("a narrow peak does not lift it", 1:7, c(1, 1, 1, 9, 1, 1, 1), 1.5,
         rep(1, 7)),
    list("a slope comes through, lowered by the window", 1:5, c(1, 2, 3, 4, 5), 1.5,
         c(1, 2, 3, 4, 4)),
    list("missing values are skipped; the row still gets its baseline",
         1:5, c(1, 5, 1, NA, 2), 1.5, c(1, 1, 1, 2, 2)),
    list("missing and infinite positions get NA", c(1, NA, 2, Inf, 3),
         c(2, 0, 2, 0, 2), 1.5, c(2, NA, 2, NA, 2)),
    list("a window holding no value gives NA", c(1, 2, 10), c(NA, NaN, 3), 1.5,
         c(NA, NA, 3)),
    list("a window of missing values still takes the minima of its neighbours' windows",
         c(1, 2, 3), c(5, NA, NA), 1.5, c(5, 5, 5)),
    list("rows in any order", c(3, 1, 2), c(0, 5, 5), 1.5, c(0, 5, 5)),
    list("no rows", numeric(0), numeric(0), 1, numeric(0))
  )
  for (case in cases) {
    points <- cbind(case[[2]], case[[3]])
    expect_identical(find_baseline(points, case[[4]]), case[[5]], label = case[[1]])
  }
})

test_that("random points agree with the direct statement, shuffled or not", {
  set.seed(20261225)
  for (k in 1:100) {
    n <- sample(0:60, 1)
    points <- random_points(n)
    if (k %% 2 == 0) points[, 1] <- runif(n, 0, 10)
    halfwidth <- sample(c(0.5, 1, 2.5, 20), 1)
    baseline <- find_baseline(points, halfwidth)
    expect_identical(baseline, baseline_by_definition(points, halfwidth))
    shuffle <- sample(n)
    expect_identical(find_baseline(points[shuffle, , drop = FALSE], halfwidth),
                     baseline[shuffle])
  }
})

test_that("centred lifts the opening by the median of what lies over it", {
  set.seed(20261226)
  x <- seq(0, 50, by = 0.05)
  points <- cbind(x, 0.1 * x + rnorm(length(x), sd = 0.2))
  opening <- find_baseline(points, 5)
  centred <- find_baseline(points, 5, centred = TRUE)
  lift <- stats::median(points[, 2] - opening)
  expect_identical(centred, opening + lift)
  expect_equal(stats::median(points[, 2] - centred), 0)
})

test_that("unusable arguments stop with a message naming them", {
  good <- cbind(1:3, c(1, 3, 2))
  expect_error(find_baseline(1:3, 1), "`points` must be a numeric matrix", fixed = TRUE)
  expect_error(find_baseline(good, -1), "`halfwidth` must be a single positive finite number, not -1",
               fixed = TRUE)
  expect_error(find_baseline(good, 1, centred = NA), "`centred` must be TRUE or FALSE, not NA",
               fixed = TRUE)
})

test_that("by gives each row its own series' baseline, as a loop over the series does", {
  set.seed(20261222)
  starts <- list(NULL, 0, -7, 2^52 - 3)
  for (k in seq_along(series_key_sets)) {
    by <- series_key_sets[[k]]
    frame <- series_frame(300, starts[[k %% 4 + 1]])
    halfwidth <- if (k %% 4 == 0) 1.2 else 1.5
    for (centred in c(FALSE, TRUE)) {
      got <- find_baseline(frame, halfwidth, centred = centred, columns = c("x", "y"), by = by)
      want <- rep(NA_real_, nrow(frame))
      for (rows in rows_of_series(frame, by)) {
        want[rows] <- find_baseline(frame[rows, c("x", "y")], halfwidth, centred = centred)
      }
      expect_bits(got, want)
    }
  }
  # Two spectra over one range: mixed, the second's low floor would pull
  # the first's baseline down.
  spectra <- data.frame(mz = c(1:5, 1:5), intensity = c(5, 6, 9, 6, 5, 0, 1, 4, 1, 0),
                        spectrum = rep(c("a", "b"), each = 5))
  expect_identical(find_baseline(spectra, 1.5, by = "spectrum"),
                   c(5, 6, 6, 6, 5, 0, 1, 1, 1, 0))
  expect_identical(find_baseline(spectra[0, ], 1.5, by = "spectrum"), numeric(0))
  expect_tolvarin_error(find_baseline(spectra, 1.5, by = "sample"), "by", "\"sample\"")
})

test_that("windows sent to the batch in blocks give the baseline of one call, either side of the cut", {
  set.seed(20261227)
  pool <- c(-2, -1, negative_zero, 0, 1, 1.5, 2, 3, NA, NaN)
  for (k in 1:30) {
    n <- sample(20:60, 1)
    # positions in order, with ties, -0 beside +0 and infinite ends
    x <- round(runif(n, -5, 5))
    x[x == 0 & runif(n) < 0.5] <- negative_zero
    x <- sort(x)
    if (k %% 3 == 0) x[c(1, n)] <- c(-Inf, Inf)
    points <- cbind(x, sample(pool, n, replace = TRUE))
    halfwidth <- sample(c(0.5, 1, 2.5, 100), 1)
    whole <- withr::with_options(list(tolvarin.window_block = Inf),
                                 find_baseline(points, halfwidth))
    expect_bits(whole, baseline_by_definition(points, halfwidth))
    for (block in c(1, 2, 7, n - 1, n)) {
      withr::with_options(list(tolvarin.window_block = block), {
        expect_bits(find_baseline(points, halfwidth), whole)
        expect_bits(find_baseline(points, halfwidth, centred = TRUE),
                    whole + stats::median(points[, 2] - whole, na.rm = TRUE))
      })
    }
  }
})

# The opening as one batch answers it over the rows as they are given.
plain_opening <- function(x, y, halfwidth) {
  withr::with_options(list(tolvarin.window_block = Inf),
                      tolvarin:::opening(as.double(x), as.double(y), halfwidth))
}

test_that("each road of by gives each series the baseline of its rows alone, either side of each switch", {
  set.seed(20270201)
  for (layout in layouts) {
    for (whole in c(FALSE, TRUE)) {
      frame <- layout_frame(layout_sizes, layout, whole)
      # without -0 among the values, rows ordered by position are read so
      if (whole) frame$y[frame$y %in% 0] <- 0
      halfwidth <- if (whole) 1.5 else 1.2
      want <- lifted <- rep(NA_real_, nrow(frame))
      for (rows in split(seq_len(nrow(frame)), frame$s)) {
        base <- plain_opening(frame$x[rows], frame$y[rows], halfwidth)
        over <- frame$y[rows] - base
        want[rows] <- base
        lifted[rows] <- base + stats::median(over[!is.na(over)])
      }
      for (settings in road_settings) {
        withr::with_options(settings, {
          expect_bits(find_baseline(frame, halfwidth, by = "s"), want)
          expect_bits(find_baseline(frame, halfwidth, centred = TRUE, by = "s"), lifted)
        })
      }
    }
  }
})

test_that("rows in no order are ordered once and give the baseline of one batch over them", {
  set.seed(20270202)
  for (layout in c("runs", "shuffled")) {
    frame <- layout_frame(600, layout)
    points <- cbind(frame$x, frame$y)
    want <- plain_opening(points[, 1], points[, 2], 2.5)
    over <- points[, 2] - want
    for (block in c(7, 64, 1e9)) {
      withr::with_options(list(tolvarin.window_block = block), {
        expect_bits(find_baseline(points, 2.5), want)
        expect_bits(find_baseline(frame[c("x", "y")], 2.5), want)
        expect_bits(find_baseline(points, 2.5, centred = TRUE),
                    want + stats::median(over[!is.na(over)]))
      })
    }
  }
})
