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

# What was drawn, as the calls of the graphics engine: for each call of
# `routine` (such as "C_title" or "C_segments"), its arguments.
recorded_calls <- function(code, routine) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  code
  entries <- grDevices::recordPlot()[[1]]
  mine <- Filter(function(e) identical(e[[2]][[1]]$name, routine), entries)
  lapply(mine, function(e) as.list(e[[2]])[-1])
}

test_that("the axes are named after the columns, unless labels are given", {
  readings <- data.frame(seconds = 1:5, temp = c(0, 2, 0, 1, 0))
  peaks <- find_peaks(readings, 1.5)
  cases <- list(
    list("a data frame", readings, list(), c("seconds", "temp")),
    list("named columns picked", cbind(readings, other = 5:1), list(columns = c("seconds", "other")),
         c("seconds", "other")),
    list("a matrix without names", unname(as.matrix(readings)), list(), c("position", "value")),
    list("labels given", readings, list(xlab = "s", ylab = "°C"), c("s", "°C"))
  )
  for (case in cases) {
    title <- recorded_calls(do.call(plot_peaks, c(list(case[[2]], peaks), case[[3]])), "C_title")
    expect_identical(c(title[[1]][[3]], title[[1]][[4]]), case[[4]], label = case[[1]])
  }
})

test_that("troughs hang their prominence above them, peaks below", {
  points <- cbind(1:7, c(0, 2, 0, 1, -3, 1, 0))
  for (extreme in c("max", "min")) {
    found <- find_peaks(points, 1.5, extreme = extreme, min_prominence = 0.5)
    segments <- recorded_calls(plot_peaks(points, found), "C_segments")[[1]]
    expect_identical(segments[[1]], found$position)
    expect_identical(segments[[2]], found$value)
    reach <- segments[[4]] - segments[[2]]
    expect_identical(reach, if (extreme == "min") found$prominence else -found$prominence)
  }
})

test_that("one series of many is drawn from its rows and its peaks", {
  frame <- data.frame(sensor = rep(c("a", "b"), each = 5), t = rep(1:5, 2),
                      temp = c(0, 2, 0, 1, 0, 5, 0, 0, 4, 0))
  peaks <- find_peaks(frame, 1.5, by = "sensor")
  b <- frame$sensor == "b"
  drawn <- on_null_device(plot_peaks(frame[b, ], peaks[peaks$sensor == "b", ],
                                     columns = c("t", "temp")))
  expect_identical(drawn, peaks[peaks$sensor == "b", ])
  title <- recorded_calls(plot_peaks(frame[b, ], peaks[peaks$sensor == "b", ],
                                     columns = c("t", "temp")), "C_title")
  expect_identical(title[[1]][[4]], "temp")
})

test_that("find_peaks() records rel_height, and a subset of its rows keeps it", {
  points <- cbind(1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0))
  frame <- data.frame(k = "a", x = 1:9, y = points[, 2])
  quarter <- find_peaks(points, 1.5, rel_height = 0.75)
  cases <- list(
    list("the default", find_peaks(points, 1.5), NULL),
    list("another fraction", find_peaks(points, 1.5, rel_height = 0.25), 0.25),
    list("a whole number", find_peaks(points, 1.5, rel_height = 1L), 1),
    list("no widths measured", find_peaks(points, 1.5, rel_height = 1, measure = FALSE), NULL),
    list("troughs", find_peaks(points, 1.5, rel_height = 0, extreme = "min"), 0),
    list("with by", find_peaks(frame, 1.5, rel_height = 0.75, by = "k"), 0.75),
    list("a subset of rows", quarter[2:3, ], 0.75),
    list("rows picked by value", quarter[quarter$value > 3, ], 0.75)
  )
  if (requireNamespace("data.table", quietly = TRUE)) {
    cases <- c(cases, list(list("a data.table", find_peaks(data.table::as.data.table(frame[-1]), 1.5, rel_height = 0.2), 0.2)))
  }
  if (requireNamespace("tibble", quietly = TRUE)) {
    cases <- c(cases, list(list("a tibble", find_peaks(tibble::as_tibble(frame[-1]), 1.5, rel_height = 0.2)[1:2, ], 0.2)))
  }
  for (case in cases) {
    expect_identical(attr(case[[2]], "rel_height"), case[[3]], label = case[[1]])
  }
  expect_null(attr(find_peaks_chunked(list(points), 1.5), "rel_height"))
})

test_that("the width line is drawn at the rel_height the widths were taken at", {
  points <- cbind(1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0))
  for (extreme in c("max", "min")) {
    side <- if (extreme == "min") 1 else -1
    for (rel in c(0, 0.25, 0.5, 1)) {
      found <- find_peaks(points, 1.5, rel_height = rel, extreme = extreme)
      segments <- recorded_calls(plot_peaks(points, found), "C_segments")
      width <- segments[[2]]
      label <- sprintf("%s, rel_height %g", extreme, rel)
      expect_identical(width[[1]], found$left, label = label)
      expect_identical(width[[3]], found$right, label = label)
      expect_identical(width[[2]], found$value + side * rel * found$prominence, label = label)
      expect_identical(width[[4]], width[[2]], label = label)
      # where the line meets the readings' line, at `left`
      level <- stats::approx(points[, 1], points[, 2], found$left)$y
      expect_equal(width[[2]], level, label = label)
    }
  }
  # Peaks made by hand, or whose attribute was dropped: half the prominence.
  found <- find_peaks(points, 1.5, rel_height = 1)
  bare <- found
  attr(bare, "rel_height") <- NULL
  width <- recorded_calls(plot_peaks(points, bare), "C_segments")[[2]]
  expect_identical(width[[2]], found$value - found$prominence / 2)
  attr(bare, "rel_height") <- "1"
  expect_identical(recorded_calls(plot_peaks(points, bare), "C_segments")[[2]], width)
})

test_that("crowded peaks keep their marks, the lines going to the most prominent that fit", {
  # Pairs of peaks 1 apart over a range of 1000: at the size of the page
  # their marks overlap, and only the more prominent of each pair has its
  # lines; a range of 20 has room for all.
  x <- seq(0, 1000, by = 0.25)
  centres <- seq(50, 950, by = 100)
  y <- rowSums(vapply(c(centres, centres + 1), function(m) {
    (if (m %in% centres) 2 else 1) * exp(-(x - m)^2 / 0.02)
  }, numeric(length(x))))
  points <- cbind(x, y)
  found <- find_peaks(points, 0.5, min_prominence = 0.5)
  expect_identical(nrow(found), 20L)
  lined <- function(...) {
    recorded_calls(plot_peaks(points, found, ...), "C_segments")[[1]][[1]]
  }
  marked <- function(...) {
    calls <- recorded_calls(plot_peaks(points, found, ...), "C_plotXY")
    calls[[length(calls)]][[1]]$x
  }
  expect_identical(lined(), centres)
  expect_identical(marked(), found$position)
  expect_identical(lined(xlim = c(40, 60)), c(50, 51))
  # Of equal prominences, the later position.
  twins <- cbind(x, rowSums(vapply(c(100, 101), function(m) exp(-(x - m)^2 / 0.02), numeric(length(x)))))
  pair <- find_peaks(twins, 0.5, min_prominence = 0.5)
  expect_identical(pair$prominence[1], pair$prominence[2])
  expect_identical(recorded_calls(plot_peaks(twins, pair), "C_segments")[[1]][[1]], 101)
  # The rows drawn come back all the same.
  expect_identical(on_null_device(plot_peaks(points, found)), found)
})
