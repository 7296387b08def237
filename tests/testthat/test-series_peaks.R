# find_peaks(by =) against each series alone.

test_that("find_peaks() by series is each series' own peaks, noise and baseline included", {
  set.seed(20261230)
  rows <- 300
  frame <- data.frame(
    sensor = sample(c("n", "s", "e"), rows, replace = TRUE),
    x = sample(seq(0, 50, by = 0.5), rows, replace = TRUE),
    y = round(rnorm(rows) * sample(c(1, 4), rows, replace = TRUE), 1),
    stringsAsFactors = FALSE
  )
  baseline <- runif(rows)
  cases <- list(
    list(halfwidth = 2),
    list(halfwidth = 3, min_snr = 2),
    list(halfwidth = 2.5, baseline = baseline, min_prominence = 0.5),
    list(halfwidth = 1, measure = FALSE, min_height = 1)
  )
  for (case in cases) {
    got <- do.call(find_peaks, c(list(frame, columns = c("x", "y"), by = "sensor"), case))
    want <- lapply(loop_series(frame, "sensor"), function(r) {
      args <- case
      if (!is.null(args$baseline)) args$baseline <- args$baseline[r]
      one <- do.call(find_peaks, c(list(frame[r, c("x", "y")]), args))
      one$row <- r[one$row]
      cbind(frame[rep(r[1], nrow(one)), "sensor", drop = FALSE], one)
    })
    expect_bits(as.list(got), as.list(do.call(rbind, want)))
  }
  none <- find_peaks(frame[0, ], 2, columns = c("x", "y"), by = "sensor")
  expect_named(none, c("sensor", "row", "position", "value", "height", "prominence",
                       "width", "left", "right"))
  expect_identical(nrow(none), 0L)
})
