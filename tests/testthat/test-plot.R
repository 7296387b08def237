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

test_that("unusable arguments stop with a message naming them", {
  points <- cbind(1:5, c(0, 2, 0, 1, 0))
  peaks <- find_peaks(points, 1.5)
  cases <- list(
    list(list(points, data.frame(a = 1)), "`peaks` must be a data frame from find_peaks()"),
    list(list(points, peaks, baseline = 1:2), "`baseline` must be NULL or a numeric vector"),
    list(list(points, peaks, xlim = c(3, 1)), "`xlim` must be NULL or two increasing numbers"),
    list(list(points[, 1], peaks), "`points` must be a numeric matrix")
  )
  for (case in cases) {
    expect_error(on_null_device(do.call(plot_peaks, case[[1]])), case[[2]], fixed = TRUE)
  }
})
