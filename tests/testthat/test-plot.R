# Draws to a null device; what is drawn is returned.
on_null_device <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  code
}

test_that("the peaks inside the range are drawn and returned", {
  set.seed(20261229)
  x <- seq(0, 30, by = 0.01)
  points <- cbind(x, exp(-(x - 8)^2) + exp(-(x - 20)^2) + rnorm(length(x), sd = 0.02))
  peaks <- find_peaks(points, 2, min_prominence = 0.5)
  expect_identical(nrow(peaks), 2L)
  expect_identical(on_null_device(plot_peaks(points, peaks)), peaks)
  drawn <- on_null_device(plot_peaks(points, peaks, xlim = c(15, 25),
                                     baseline = rep(0, nrow(points))))
  expect_identical(drawn$position, peaks$position[2])
  bare <- find_peaks(points, 2, min_height = 0.5, measure = FALSE)
  expect_identical(on_null_device(plot_peaks(points, bare)), bare)
})

test_that("a signal of fewer than two distinct readings gives a plot of what there is", {
  cases <- list(
    "one reading" = pts(3, 1),
    "all values missing" = pts(1:3, c(NA, NA, NA)),
    "two readings at one position" = pts(c(2, 2), c(1, 5)),
    "no rows" = pts(numeric(0), numeric(0)),
    "one reading among infinite positions" = pts(c(-Inf, 4, Inf), c(1, 2, 3))
  )
  for (name in names(cases)) {
    points <- cases[[name]]
    peaks <- find_peaks(points, 1)
    expect_no_condition(drawn <- on_null_device(plot_peaks(points, peaks)), message = name)
    expect_identical(drawn, peaks, label = name)
  }
})

test_that("the peaks drawn come back as given, times and all", {
  time <- as.POSIXct("2024-03-01", tz = "Europe/Berlin") + 3600 * (0:9)
  readings <- data.frame(time = time, value = c(0, 2, 0, 1, 0, 0, 3, 0, 1, 0))
  peaks <- find_peaks(readings, as.difftime(1.5, units = "hours"))
  drawn <- on_null_device(plot_peaks(readings, peaks, xlim = time[c(1, 5)]))
  expect_identical(drawn, peaks[peaks$position <= time[5], ])
  expect_identical(attr(drawn$position, "tzone"), "Europe/Berlin")
})

test_that("a baseline is checked as find_peaks() checks it", {
  skip_if_not_installed("bit64")
  points <- cbind(1:3, c(0, 2, 0))
  peaks <- find_peaks(points, 1.5)
  for (baseline in list(matrix(0, 3, 1), 1:2, "a", bit64::as.integer64(0:2))) {
    from_find <- tryCatch(find_peaks(points, 1.5, baseline = baseline), error = conditionMessage)
    from_plot <- tryCatch(on_null_device(plot_peaks(points, peaks, baseline = baseline)),
                          error = conditionMessage)
    expect_identical(from_plot, from_find)
    expect_match(from_plot, "^`baseline` must be NULL or a numeric vector of 3 values")
  }
})

test_that("unusable arguments stop with a message naming them", {
  points <- cbind(1:5, c(0, 2, 0, 1, 0))
  peaks <- find_peaks(points, 1.5)
  cases <- list(
    list(list(points, data.frame(a = 1)), "`peaks` must be a data frame from find_peaks()"),
    list(list(points, peaks, baseline = 1:2), "`baseline` must be NULL or a numeric vector"),
    list(list(points, peaks, xlim = c(3, 1)), "`xlim` must be NULL or two increasing positions"),
    list(list(points[, 1], peaks), "`points` must be a numeric matrix")
  )
  for (case in cases) {
    expect_error(on_null_device(do.call(plot_peaks, case[[1]])), case[[2]], fixed = TRUE)
  }
})
