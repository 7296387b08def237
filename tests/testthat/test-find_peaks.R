
# The peaks a data frame should list: the given rows of `points`, by
# position, measured by the definition.
peaks_at <- function(points, rows) {
  rows <- as.integer(rows)
  rows <- rows[order(points[rows, 1])]
  peaks <- data.frame(row = rows, position = as.double(points[rows, 1]),
                      value = as.double(points[rows, 2]),
                      height = as.double(points[rows, 2]))
  cbind(peaks, measures_by_definition(points, peaks))
}

# Row i is a peak when its value is present and at least min_height, and
# every other row inside its window holds a smaller value, or the same value
# in a later row. Stated over rows, apart from how find_peaks() gets there.
peak_rows_by_definition <- function(points, halfwidth, min_height) {
  x <- points[, 1]
  y <- points[, 2]
  is_peak <- function(i) {
    if (is.na(y[i]) || is.na(x[i]) || !is.finite(x[i]) || y[i] < min_height) {
      return(FALSE)
    }
    inside <- which(!is.na(x) & x[i] - halfwidth < x & x < x[i] + halfwidth &
      !is.na(y) & seq_along(x) != i)
    all(y[inside] < y[i] | (y[inside] == y[i] & inside > i))
  }
  which(vapply(seq_along(x), is_peak, logical(1)))
}

test_that("peaks are the points that top their own window", {
  cases <- list(
    list("two close peaks", pts(1:7, c(0, 1, 5, 2, 4, 1, 0)), 1.5, -Inf, c(3, 5)),
    list("a window wider than their gap keeps the higher", pts(1:7, c(0, 1, 5, 2, 4, 1, 0)), 2.5, -Inf, 3),
    list("peaks at both edges", pts(1:5, c(5, 3, 2, 1, 4)), 1.5, -Inf, c(1, 5)),
    list("a plateau wider than the window, rows in order", pts(1:6, c(1, 3, 3, 3, 3, 1)), 1.5, -Inf, 2),
    list("a narrow plateau: its lowest row", pts(c(4, 2, 3, 1, 6), c(3, 3, 3, 1, 1)), 3, -Inf, 1),
    list("peaks beside a missing value", pts(1:5, c(1, 2, NA, 1, 0)), 1.5, -Inf, c(2, 4)),
    list("a larger NaN does not hide a peak", pts(1:3, c(1, NaN, 2)), 1.5, -Inf, c(1, 3)),
    list("missing and infinite positions are never peaks", pts(c(1, NA, Inf, 3, NaN), c(1, 9, 9, 2, 9)), 1.5, -Inf, c(1, 4)),
    list("a position that rounding leaves out of its own window", pts(c(1, 1e17), c(1, 5)), 1, -Inf, 1),
    list("twin rows count once, as the first", pts(c(2, 1, 2, 3), c(5, 1, 5, 0)), 1.5, -Inf, 1),
    list("-0 and +0 twins count once", cbind(c(1, 1, 3), c(negative_zero, 0, -1)), 1.5, -Inf, c(1, 3)),
    list("ordered by position, not by row", pts(c(5, 1, 3), c(2, 1, 3)), 1.5, -Inf, c(2, 3, 1)),
    list("-Inf is a value, and ties go to the lowest row", pts(1:3, c(-Inf, -Inf, -Inf)), 1.5, -Inf, 1),
    list("min_height keeps the peaks at it or above", pts(1:5, c(0, 2, 0, 3, 0)), 1.5, 2, c(2, 4)),
    list("min_height above all peaks", pts(1:5, c(0, 2, 0, 3, 0)), 1.5, 3.5, integer(0)),
    list("no values at all", pts(1:3, c(NA, NaN, NA)), 1, -Inf, integer(0)),
    list("no rows", matrix(numeric(0), 0, 2), 1, -Inf, integer(0))
  )
  for (case in cases) {
    expect_identical(find_peaks(case[[2]], case[[3]], case[[4]]),
                     peaks_at(case[[2]], case[[5]]), label = case[[1]])
  }
})

test_that("the columns are plain: values bit for bit, doubles from integers, no names", {
  twins <- find_peaks(cbind(c(1, 1, 3), c(negative_zero, 0, -1)), 1.5)
  expect_identical(sign(1 / twins$value), c(-1, -1))
  integers <- matrix(c(1:4, 3L, 7L, 2L, NA), ncol = 2)
  expected <- data.frame(row = 2L, position = 2, value = 7, height = 7,
                         prominence = 4, width = 2.4 - 1.5, left = 1.5,
                         right = 2.4)
  expect_identical(find_peaks(integers, 1.5, 2L), expected)
  dimnames(integers) <- list(letters[1:4], c("position", "value"))
  expect_identical(find_peaks(integers, 1.5, 2L), expected)
})

test_that("shuffled rows give the same peaks, with their rows followed", {
  set.seed(20261221)
  x <- sort(runif(2000, 0, 100))
  y <- sin(x) + rnorm(2000, sd = 0.3)
  y[sample(2000, 50)] <- NA
  points <- cbind(x, y)
  shuffle <- sample(2000)
  sorted <- find_peaks(points, 0.7, 0.5)
  shuffled <- find_peaks(points[shuffle, ], 0.7, 0.5)
  expect_gt(nrow(sorted), 10)
  expect_identical(shuffled$position, sorted$position)
  expect_identical(shuffled$value, sorted$value)
  expect_identical(shuffled$prominence, sorted$prominence)
  expect_identical(shuffled$width, sorted$width)
  expect_identical(shuffle[shuffled$row], sorted$row)
})

test_that("random points with ties and missing numbers agree with the definition", {
  set.seed(20261222)
  positions <- c(1, 1.5, 2, 2, 3, 4.5, negative_zero, 0, NA, NaN, Inf, -Inf)
  values <- c(-1, 0, 1, 1, 2, 2, -Inf, Inf, NA, NaN)
  for (k in 1:300) {
    rows <- sample(0:20, 1)
    points <- cbind(sample(positions, rows, replace = TRUE),
                    sample(values, rows, replace = TRUE))
    halfwidth <- sample(c(0.25, 0.5, 1, 2, 10), 1)
    min_height <- sample(c(-Inf, 0, 1), 1)
    expect_identical(find_peaks(points, halfwidth, min_height),
                     peaks_at(points, peak_rows_by_definition(points, halfwidth, min_height)))
  }
})

test_that("unusable arguments stop with a message naming them", {
  good <- pts(1:3, c(1, 3, 2))
  not_points <- function(what) sprintf("`points` must be a numeric matrix or a data frame, not %s.", what)
  bad_halfwidth <- "`halfwidth` must be a single positive finite number"
  bad_min_height <- function(got) sprintf("`min_height` must be a single number, not %s.", got)
  cases <- list(
    list(1:3, 1, 0, not_points("an integer vector of length 3")),
    list(matrix(c("1", "2"), 1), 1, 0, not_points("a 1 x 2 character matrix")),
    list(matrix(1:3, ncol = 1), 1, 0, "`points` must be a matrix or data frame of at least 2 columns, not one of 1."),
    list(NULL, 1, 0, not_points("NULL")),
    list(data.frame(x = c("a", "b"), y = 1:2), 1, 0, "`points` must be a data frame whose column \"x\" holds numbers, times or dates, not a character vector of length 2."),
    list(data.frame(value = 1:2, position = 1:2), 1, 0, "`points` must be positions, then values, not columns named \"value\" and \"position\""),
    list(pts(as.Date("2024-01-01") + 0:2, 1:3), as.difftime(1, units = "days"), 0, "`halfwidth` must be a number for positions that are numbers, not a difftime."),
    list(good, 0, 0, bad_halfwidth),
    list(good, -1, 0, bad_halfwidth),
    list(good, Inf, 0, bad_halfwidth),
    list(good, NA_real_, 0, bad_halfwidth),
    list(good, NaN, 0, bad_halfwidth),
    list(good, c(1, 2), 0, bad_halfwidth),
    list(good, numeric(0), 0, bad_halfwidth),
    list(good, "1", 0, bad_halfwidth),
    list(good, TRUE, 0, bad_halfwidth),
    list(good, 1, NA, bad_min_height("NA")),
    list(good, 1, NaN, bad_min_height("NaN")),
    list(good, 1, c(0, 1), bad_min_height("a double vector of length 2")),
    list(good, 1, numeric(0), bad_min_height("a double vector of length 0")),
    list(good, 1, "0", bad_min_height("\"0\"")),
    list(good, 1, NULL, bad_min_height("NULL"))
  )
  for (case in cases) {
    expect_error(find_peaks(case[[1]], case[[2]], case[[3]]), case[[4]], fixed = TRUE)
  }
  others <- list(
    list(list(min_prominence = NA), "`min_prominence` must be a single number, not NA."),
    list(list(min_prominence = "1"), "`min_prominence` must be a single number, not \"1\"."),
    list(list(min_prominence = c(1, 2)), "`min_prominence` must be a single number, not a double vector of length 2."),
    list(list(min_snr = c(1, 2)), "`min_snr` must be NULL or a single number, not a double vector of length 2."),
    list(list(baseline = 1:2), "`baseline` must be NULL or a numeric vector of 3 values, one per row of `points`, not an integer vector of length 2"),
    list(list(baseline = "a"), "`baseline` must be NULL or a numeric vector"),
    list(list(measure = NA), "`measure` must be TRUE or FALSE, not NA"),
    list(list(noise = 0), "`noise` must be NULL, \"diff\", \"mad\" or a single positive finite number, not 0."),
    list(list(noise = Inf), "`noise` must be NULL, \"diff\", \"mad\" or a single positive finite number, not Inf."),
    list(list(noise = NA), "`noise` must be NULL, \"diff\", \"mad\" or a single positive finite number, not NA."),
    list(list(noise = "sd"), "`noise` must be NULL, \"diff\", \"mad\" or a single positive finite number, not \"sd\"."),
    list(list(noise = c("diff", "mad")), "`noise` must be NULL, \"diff\", \"mad\" or a single positive finite number, not a character vector of length 2."),
    list(list(noise = c(0.1, 0.2)), "`noise` must be NULL, \"diff\", \"mad\" or a single positive finite number, not a double vector of length 2."),
    list(list(rel_height = 1.5), "`rel_height` must be a single number from 0 to 1, not 1.5."),
    list(list(rel_height = -0.1), "`rel_height` must be a single number from 0 to 1, not -0.1."),
    list(list(rel_height = NA_real_), "`rel_height` must be a single number from 0 to 1, not NA."),
    list(list(rel_height = "0.5"), "`rel_height` must be a single number from 0 to 1, not \"0.5\"."),
    list(list(rel_height = NULL), "`rel_height` must be a single number from 0 to 1, not NULL."),
    list(list(measure = FALSE, min_prominence = 1), "`min_prominence` must be 0 with `measure = FALSE`, not 1.")
  )
  for (case in others) {
    expect_error(do.call(find_peaks, c(list(good, 1), case[[1]])), case[[2]], fixed = TRUE)
  }
  expect_error(find_peaks(good, -1), "`halfwidth` must be a single positive finite number, not -1",
               fixed = TRUE)
  expect_error(find_peaks(good, 1, columns = c(1, 3)), "`columns` must be two distinct column names or numbers of `points` (it has 2 columns)",
               fixed = TRUE)
})

test_that("a data frame gives the peaks of its matrix, with the positions' class kept", {
  set.seed(20261227)
  x <- sort(runif(300, 0, 50))
  y <- sin(x) + rnorm(300, sd = 0.2)
  y[c(5, 90)] <- NA
  plain <- find_peaks(cbind(x, y), 0.8, min_prominence = 0.3)
  expect_gt(nrow(plain), 3)
  frames <- list(data.frame(x = x, y = y), data.frame(label = "a", value_of = y, at = x))
  if (requireNamespace("tibble", quietly = TRUE)) frames <- c(frames, list(tibble::tibble(x = x, y = y)))
  if (requireNamespace("data.table", quietly = TRUE)) frames <- c(frames, list(data.table::data.table(x = x, y = y)))
  for (f in frames) {
    columns <- if ("at" %in% names(f)) c("at", "value_of") else c(1, 2)
    got <- find_peaks(f, 0.8, min_prominence = 0.3, columns = columns)
    expect_identical(class(got), class(f))
    expect_identical(as.data.frame(got), plain)
  }
  # Times: positions, left and right in the class and zone of the positions,
  # the width a difftime, and the half-width in any units.
  t0 <- as.POSIXct("2024-02-01 00:00", tz = "Australia/Sydney")
  times <- data.frame(t = t0 + 3600 * x, y = y)
  timed <- find_peaks(times, as.difftime(0.8 * 60, units = "mins"), min_prominence = 0.3)
  expect_identical(timed$row, plain$row)
  expect_identical(timed$position, t0 + 3600 * x[plain$row])
  expect_identical(attr(timed$left, "tzone"), "Australia/Sydney")
  expect_equal(as.double(timed$width, units = "hours"), plain$width)
  expect_identical(find_peaks(times, 0.8 * 3600, min_prominence = 0.3)$row, plain$row)
  days <- data.frame(d = as.Date("2024-01-01") + round(x), y = y)
  expect_s3_class(find_peaks(days, as.difftime(2, units = "days"))$position, "Date")
  expect_identical(find_baseline(times, as.difftime(2, units = "hours")), find_baseline(cbind(x, y), 2))
  expect_identical(estimate_noise(times), estimate_noise(cbind(x, y)))
})

test_that("over many rows the peaks are those of a neighbour rule", {
  # with positions 1, 2, ... and a half-width of 1.5 the window of a row is
  # its two neighbours: a peak tops the one before and is not below the one after
  set.seed(20261230)
  y <- round(rnorm(200003), 1)
  previous <- c(-Inf, y[-length(y)])
  following <- c(y[-1], -Inf)
  expected <- which(y > previous & y >= following)
  peaks <- find_peaks(cbind(seq_along(y), y), 1.5, measure = FALSE)
  expect_identical(peaks$row, expected)
})

test_that("troughs are the peaks of the negated signal, measured alike, with the readings' own values", {
  set.seed(20261225)
  positions <- c(1, 1.5, 2, 2, 3, 4.5, negative_zero, 0, NA, NaN, Inf, -Inf)
  values <- c(-1, negative_zero, 0, 1, 1, 2, -Inf, Inf, NA, NaN)
  for (k in 1:200) {
    rows <- sample(0:20, 1)
    x <- sample(positions, rows, replace = TRUE)
    y <- sample(values, rows, replace = TRUE)
    baseline <- if (k %% 2 == 0) sample(c(-1, negative_zero, 0, 0.5, NA), rows, replace = TRUE)
    args <- list(halfwidth = sample(c(0.5, 1, 2, 10), 1), min_height = sample(c(-Inf, 0, 1), 1),
                 rel_height = sample(c(0, 0.5, 1), 1), measure = k %% 5 != 0)
    if (k %% 3 == 0) args$min_snr <- 1
    if (args$measure && k %% 4 == 0) args$min_prominence <- 1
    troughs <- do.call(find_peaks, c(list(cbind(x, y), baseline = baseline, extreme = "min"), args))
    peaks <- do.call(find_peaks, c(list(cbind(x, -y), baseline = if (!is.null(baseline)) -baseline), args))
    expect_identical(attr(troughs, "extreme"), "min")
    expect_bits(troughs$value, y[troughs$row])
    troughs$value <- peaks$value <- NULL
    attr(troughs, "extreme") <- NULL
    expect_bits(troughs, peaks)
  }
})

test_that("min_width keeps the peaks whose measured width is at least it", {
  set.seed(20261226)
  x <- seq(0, 60, by = 0.25)
  y <- sin(x) * (1 + x / 10) + 0.3 * sin(5 * x)
  y[c(40, 120)] <- c(Inf, -Inf)  # a peak and a trough whose width is NA
  points <- cbind(x, y)
  for (extreme in c("max", "min")) {
    all <- find_peaks(points, 1, extreme = extreme, rel_height = 0.7)
    widths <- all$width[!is.na(all$width)]
    expect_true(length(unique(widths)) > 5)
    expect_true(anyNA(all$width))
    for (min_width in c(0, min(widths), stats::median(widths), max(widths), Inf)) {
      got <- find_peaks(points, 1, extreme = extreme, rel_height = 0.7, min_width = min_width)
      want <- if (min_width == 0) all else all[which(all$width >= min_width), ]
      rownames(want) <- NULL
      expect_identical(got, want, label = sprintf("%s, min_width %g", extreme, min_width))
    }
  }
  # For times, a difftime in any units, or a number of seconds.
  readings <- data.frame(time = as.POSIXct("2024-01-01", tz = "UTC") + 60 * x, value = y)
  hours <- find_peaks(readings, as.difftime(1, units = "mins"), min_width = as.difftime(1.5, units = "mins"))
  expect_identical(hours, find_peaks(readings, 60, min_width = 90))
  all <- find_peaks(readings, 60)
  expect_identical(hours$row, all$row[which(as.double(all$width, units = "secs") >= 90)])
})

test_that("a noise of 0 passes the peaks above 0 alone, whatever min_snr", {
  # Most readings equal, so the median absolute deviation of them and of
  # their differences is 0; the first reading tops its window at height 0.
  y <- c(0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, -1, 0, 0, Inf, 0)
  points <- cbind(seq_along(y), y)
  expect_identical(estimate_noise(points, method = "mad"), 0)
  expect_identical(estimate_noise(points, method = "diff"), 0)
  expect_identical(find_peaks(points, 1.5)$row[1], 1L)
  for (noise in c("mad", "diff")) {
    for (min_snr in c(-1, 0, 5, Inf)) {
      got <- find_peaks(points, 1.5, min_snr = min_snr, noise = noise)
      expect_identical(got$row, c(6L, 12L, 19L), label = sprintf("%s, %g", noise, min_snr))
    }
  }
  # A level given is compared as it is.
  expect_identical(find_peaks(points, 1.5, min_snr = 2, noise = 1)$row, c(6L, 12L, 19L))
  expect_identical(find_peaks(points, 1.5, min_snr = 0, noise = 1)$row[1], 1L)
})

test_that("extreme and min_width reach each series with by", {
  set.seed(20261227)
  rows <- 240
  frame <- data.frame(sensor = sample(c("n", "s", NA), rows, replace = TRUE),
                      x = sample(seq(0, 50, by = 0.5), rows, replace = TRUE),
                      y = round(rnorm(rows), 1))
  baseline <- runif(rows)
  for (extreme in c("max", "min")) {
    got <- find_peaks(frame, 2, extreme = extreme, min_width = 0.5, baseline = baseline,
                      columns = c("x", "y"), by = "sensor")
    expect_identical(attr(got, "extreme"), if (extreme == "min") "min")
    for (key in list("n", "s", NA_character_)) {
      r <- which(frame$sensor %in% key)
      alone <- find_peaks(frame[r, c("x", "y")], 2, extreme = extreme, min_width = 0.5,
                          baseline = baseline[r])
      mine <- got[got$sensor %in% key, names(alone)]
      expect_identical(mine$row, r[alone$row])
      expect_bits(mine$prominence, alone$prominence)
      expect_bits(mine$left, alone$left)
    }
  }
})

test_that("unusable extreme and min_width stop with a message naming them", {
  good <- pts(1:3, c(1, 3, 2))
  dates <- data.frame(day = as.Date("2024-01-01") + 0:2, value = c(1, 3, 2))
  cases <- list(
    list(good, list(extreme = "trough"), "extreme", "`extreme` must be \"max\" or \"min\", not \"trough\"."),
    list(good, list(extreme = NA), "extreme", "`extreme` must be \"max\" or \"min\", not NA."),
    list(good, list(min_width = -1), "min_width", "`min_width` must be a single number of 0 or more, not -1."),
    list(good, list(min_width = NA_real_), "min_width", "not NA."),
    list(good, list(min_width = c(1, 2)), "min_width", "not a double vector of length 2."),
    list(good, list(min_width = "1"), "min_width", "not \"1\"."),
    list(good, list(min_width = 1, measure = FALSE), "min_width", "`min_width` must be 0 with `measure = FALSE`, not 1."),
    list(good, list(min_width = as.difftime(1, units = "secs")), "min_width",
         "`min_width` must be a number for positions that are numbers, not a difftime."),
    list(dates, list(min_width = as.POSIXct("2024-01-01", tz = "UTC")), "min_width",
         "not a POSIXct time.")
  )
  for (case in cases) {
    expect_tolvarin_error(do.call(find_peaks, c(list(case[[1]], 1), case[[2]])), case[[3]], case[[4]])
  }
})

test_that("by picks each series' peaks as a loop over the series does, to the bit", {
  set.seed(20261221)
  cases <- list(
    list(halfwidth = 1.2),
    list(halfwidth = 0.3, rel_height = 1),
    list(halfwidth = 2, min_snr = 0.5),
    list(halfwidth = 1, min_snr = 0.5, noise = "mad", min_prominence = 1),
    list(halfwidth = 1, min_snr = 1, noise = 0.5, min_height = 0, measure = FALSE)
  )
  # fractional positions, whole ones, and whole ones too large to move
  starts <- list(NULL, 0, -7, 2^52 - 3)
  for (k in seq_along(series_key_sets)) {
    by <- series_key_sets[[k]]
    frame <- series_frame(400, starts[[k %% 4 + 1]])
    baseline <- sample(c(0.5, -1, NA), 400, replace = TRUE)
    for (case in c(cases, list(list(halfwidth = 1.5, baseline = baseline)))) {
      got <- do.call(find_peaks, c(list(frame, columns = c("x", "y"), by = by), case))
      want <- loop_over_series(frame, by, function(part, rows) {
        if (!is.null(case$baseline)) case$baseline <- case$baseline[rows]
        do.call(find_peaks, c(list(part), case))
      })
      rownames(got) <- NULL
      # the loop binds its parts, which drops their attribute
      expect_identical(attr(got, "rel_height"), if (identical(case$rel_height, 1)) 1)
      attr(got, "rel_height") <- NULL
      expect_bits(as.list(got), as.list(want))
    }
  }
})

test_that("no window or search of one series reaches into the next", {
  # Series a and b side by side in position: a window of b's 9 would hide
  # a's 5, and a's searches would find b's higher ground and lower bases.
  frame <- data.frame(s = c("a", "b", "a", "b", "a", "b"), x = c(1, 1.5, 2, 2.5, 3, 3.5),
                      y = c(1, 9, 5, -8, 1, 9))
  got <- find_peaks(frame, 1.2, by = "s")
  expect_identical(got$row, c(3L, 2L, 6L))
  expect_identical(got$prominence, c(4, 0, 0))
  expect_identical(c(got$left[1], got$right[1]), c(1.5, 2.5))
  # a peak of Inf, which nothing exceeds, looks to its own series' ends only
  frame <- data.frame(s = c("a", "a", "b", "b"), x = 1:4, y = c(0, Inf, -5, 3))
  got <- find_peaks(frame, 0.5, by = "s")
  expect_identical(got$prominence, c(0, 0, 0, 0))
  frame$y[3:4] <- c(3, -5)
  expect_identical(find_peaks(frame, 0.5, by = "s")$prominence, c(0, 0, 0, 0))
  expect_identical(find_peaks(frame[c(2, 1, 3, 4), ], 0.5, by = "s")$row, c(2L, 1L, 3L, 4L))
})

test_that("a data.table or tibble in gives one out", {
  frame <- data.frame(s = c("a", "a", "b"), x = 1:3, y = c(1, 2, 1))
  for (f in list(function(d) find_peaks(d, 1.5, columns = 2:3),
                 function(d) find_peaks(d, 1.5, by = "s"))) {
    if (requireNamespace("data.table", quietly = TRUE)) {
      out <- f(data.table::as.data.table(frame))
      expect_s3_class(out, "data.table")
      expect_identical(as.data.frame(out), f(frame))
    }
    if (requireNamespace("tibble", quietly = TRUE)) {
      expect_s3_class(f(tibble::as_tibble(frame)), "tbl_df")
    }
    expect_identical(class(f(frame)), "data.frame")
  }
})

test_that("windows sent to the batch in blocks give the peaks of one call, either side of the cut", {
  set.seed(20261228)
  pool <- c(-2, -1, negative_zero, 0, 1, 1.5, 2, 3, NA, NaN)
  for (k in 1:30) {
    n <- sample(20:60, 1)
    x <- round(runif(n, -5, 5), sample(0:1, 1))
    x[x == 0 & runif(n) < 0.5] <- negative_zero
    x <- sort(x)
    if (k %% 3 == 0) x[c(1, n)] <- c(-Inf, Inf)
    points <- cbind(x, sample(pool, n, replace = TRUE))
    halfwidth <- sample(c(0.5, 1, 2.5, 100), 1)
    baseline <- round(runif(n), 1)
    calls <- function() list(
      find_peaks(points, halfwidth),
      find_peaks(points, halfwidth, min_snr = 1, baseline = baseline, extreme = "min"),
      find_peaks(data.frame(x = x, y = points[, 2]), halfwidth, measure = FALSE)
    )
    whole <- withr::with_options(list(tolvarin.window_block = Inf), calls())
    for (block in c(1, 3, n - 1, n)) {
      withr::with_options(list(tolvarin.window_block = block),
                          expect_identical(calls(), whole))
    }
  }
})

test_that("the rows are cut into blocks only where positions in order allow it", {
  x <- c(1, 2, 2, 3, 7, 8, 9)
  withr::local_options(list(tolvarin.window_block = 3))
  # each block's windows reach the rows within the half-width of its ends
  expect_equal(tolvarin:::window_blocks(x, 1.5),
                   list(first = c(1, 4, 7), last = c(3, 6, 7),
                        from = c(1, 2, 6), to = c(4, 7, 7)))
  for (unsuitable in list(rev(x), replace(x, 2, NA), replace(x, 5, NaN), x[1:3])) {
    expect_null(tolvarin:::window_blocks(unsuitable, 1.5))
  }
  # windows that reach across the signal are answered in one call
  expect_null(tolvarin:::window_blocks(x, 10))
})

# ---- min_distance ----------------------------------------------------------------

# The peaks kept apart, stated over the peaks found without min_distance:
# from the highest down (equal heights: the larger position first), each one
# not yet removed is kept and removes every other inside its window. Stated
# over all pairs, apart from how find_peaks() gets there.
apart_by_definition <- function(peaks, distance) {
  x <- as.double(unclass(peaks$position))
  removed <- logical(nrow(peaks))
  kept <- logical(nrow(peaks))
  for (i in order(-peaks$height, -x)) {
    if (removed[i]) next
    kept[i] <- TRUE
    removed <- removed | (x[i] - distance < x & x < x[i] + distance)
  }
  peaks <- peaks[kept, , drop = FALSE]
  rownames(peaks) <- NULL
  peaks
}

# The peaks of `found` in the rows `rows`, as find_peaks() lists them.
peak_subset <- function(found, rows) {
  found <- found[found$row %in% rows, , drop = FALSE]
  rownames(found) <- NULL
  found
}

test_that("min_distance keeps peaks apart from the highest down, as scipy's distance", {
  chain <- c(0, 5, 0, 6, 0, 7, 0)
  cases <- list(
    # label, positions, values, min_distance, the rows kept
    list("a removed peak removes nothing", 1:7, chain, 3, c(2, 6)),
    list("nearer than the distance", 1:7, chain, 4.5, 6),
    list("exactly the distance apart, both stay", 1:7, chain, 2, c(2, 4, 6)),
    list("0 keeps all", 1:7, chain, 0, c(2, 4, 6)),
    list("NULL keeps all", 1:7, chain, NULL, c(2, 4, 6)),
    list("Inf keeps the highest alone", 1:7, chain, Inf, 6),
    list("equal heights: the later position first", 1:5, c(0, 5, 0, 5, 0), 3, 4),
    list("equal heights in a row", 1:9, c(0, 5, 0, 5, 0, 5, 0, 5, 0), 3, c(4, 8)),
    list("a peak of -Inf", 1:5, c(-Inf, -Inf, -Inf, -Inf, 2), 2.5, c(1, 5)),
    list("rows out of order go by position", c(7, 2, 5, 1, 3, 4, 6), c(0, 5, 7, 0, 0, 6, 0), 3, c(2, 3)),
    # 4.5 - 3.7 rounds below 0.8, 0.8 + 3.7 to 4.5: the window of the peak
    # kept decides
    list("the window of the peak kept", c(0, 0.8, 1.6, 4.5, 5, 9), c(0, 3, 0, 4, 0, 1), 3.7, c(4, 6)),
    list("the first and last readings", 1:7, c(5, 0, 1, 0, 3, 0, 6), 4, c(1, 7)),
    list("a plateau, from its first point", 1:8, c(0, 4, 4, 4, 0, 2, 0, 0), 4.5, 2)
  )
  for (case in cases) {
    points <- pts(case[[2]], case[[3]])
    all <- find_peaks(points, 1.5)
    got <- find_peaks(points, 1.5, min_distance = case[[4]])
    expect_identical(got, peak_subset(all, case[[5]]), label = case[[1]])
    expect_identical(got, apart_by_definition(all, if (is.null(case[[4]])) 0 else case[[4]]),
                     label = case[[1]])
  }
})

test_that("min_distance goes by height, after the thresholds on it and before prominence", {
  # Over a baseline the height, not the reading, ranks the peaks; troughs
  # rank by depth.
  points <- pts(1:7, c(0, 5, 0, 4, 0, 6, 0))
  baseline <- c(0, 0, 0, -3, 0, 2, 0)
  expect_identical(find_peaks(points, 1.5, min_distance = 3, baseline = baseline)$row, 4L)
  expect_identical(find_peaks(points, 1.5, min_distance = 3)$row, c(2L, 6L))
  troughs <- find_peaks(pts(1:7, -c(0, 5, 0, 4, 0, 6, 0)), 1.5, min_distance = 3, extreme = "min")
  expect_identical(troughs$row, c(2L, 6L))
  expect_identical(attr(troughs, "extreme"), "min")
  # min_height drops the 2 before, so 1 is not removed: the same either way,
  # as only a peak at least as high removes one.
  low <- pts(1:7, c(0, 1, 0, 2, 0, 9, 0))
  expect_identical(find_peaks(low, 1.5, min_distance = 2.5, min_height = 3)$row, 6L)
  # A high peak of small prominence removes its neighbours, then fails
  # min_prominence, as in scipy.
  # 8 stands 0.1 above its col with the 9; it removes the 5 beside it.
  shoulder <- pts(1:9, c(0, 5, 0, 8, 7.9, 7.9, 9, 0, 0))
  expect_identical(find_peaks(shoulder, 1.5, min_prominence = 1)$row, c(2L, 7L))
  expect_identical(find_peaks(shoulder, 1.5, min_distance = 2.5, measure = FALSE)$row, c(4L, 7L))
  expect_identical(find_peaks(shoulder, 1.5, min_distance = 2.5, min_prominence = 1)$row, 7L)
})

test_that("random peaks kept apart agree with the rule stated over pairs", {
  set.seed(20260105)
  for (k in 1:300) {
    rows <- sample(0:60, 1)
    x <- sample(c(round(runif(rows, 0, 30), sample(0:2, 1)), c(negative_zero, 0, NA, Inf)), rows, replace = TRUE)
    y <- sample(c(0, negative_zero, 1, 2, 2.5, Inf, -Inf, NA), rows, replace = TRUE)
    points <- cbind(x, y)
    halfwidth <- sample(c(0.05, 0.5, 1.5), 1)
    distance <- sample(c(0.5, 1, 2, 3.7, 10, Inf), 1)
    extreme <- sample(c("max", "min"), 1)
    all <- find_peaks(points, halfwidth, extreme = extreme)
    got <- find_peaks(points, halfwidth, min_distance = distance, extreme = extreme)
    want <- apart_by_definition(all, distance)
    expect_identical(got, want, label = sprintf("case %d", k))
  }
})

test_that("one series is kept apart alike by the search of its positions and by the ranking of many", {
  # One series searches its positions in order; many rank the windows' ends
  # among them. The same peaks as one series of many, either way round.
  set.seed(20260108)
  for (k in 1:300) {
    n <- sample(0:80, 1)
    x <- sample(c(round(runif(n, -5, 30), sample(0:2, 1)), 0.8, 4.5, negative_zero, 0))[seq_len(n)]
    x <- x[!duplicated(x)]
    height <- sample(c(0, negative_zero, 1, 2, Inf, -Inf), length(x), replace = TRUE)
    distance <- sample(c(0.5, 1, 3.7, 10, Inf), 1)
    if (k %% 2 == 0) x <- sort(x)
    one <- apart_peaks(x, height, distance)
    expect_identical(apart_peaks(x, height, distance, rep(7L, length(x))), one, label = sprintf("case %d", k))
    # and alongside another series
    both <- apart_peaks(c(x, x + 1), c(height, rev(height)), distance, rep(1:2, each = length(x)))
    expect_identical(both[seq_along(x)], one, label = sprintf("case %d", k))
  }
})

test_that("min_distance is scipy's distance on index positions, to the sample", {
  # scipy-distance.py wrote the fixture: scipy.signal.find_peaks(x) and
  # find_peaks(x, distance = d) over hand-made signals (ties, plateaus of
  # two, distances met exactly, fractional d), signals padded with -Inf so
  # that their first and last readings can be peaks in scipy too, random
  # ones with ties (at most 16 maxima) and without. Where the maxima differ
  # (a plateau of three or more, a high end), the kept peaks may too.
  scipy <- utils::read.csv(test_path("fixtures", "scipy-distance.csv"),
                           colClasses = "character")
  indices <- function(text) as.integer(strsplit(text, " ", fixed = TRUE)[[1]])
  for (k in seq_len(nrow(scipy))) {
    x <- as.numeric(strsplit(scipy$x[k], " ", fixed = TRUE)[[1]])
    d <- as.numeric(scipy$distance[k])
    points <- cbind(seq_along(x) - 1, x)
    label <- sprintf("%s case %d, distance %s", scipy$kind[k], k, scipy$distance[k])
    maxima <- find_peaks(points, 1.5, measure = FALSE)$row - 1L
    if (scipy$kind[k] == "differs") {
      expect_false(identical(maxima, indices(scipy$maxima[k])), label = label)
      next
    }
    expect_identical(maxima, indices(scipy$maxima[k]), label = label)
    kept <- find_peaks(points, 1.5, min_distance = d, measure = FALSE)$row - 1L
    expect_identical(kept, indices(scipy$peaks[k]), label = label)
  }
})

test_that("a difftime min_distance is converted to the positions' units", {
  x <- c(0, 1, 2, 3, 4, 5, 6, 7, 8)
  y <- c(0, 3, 0, 4, 0, 1, 0, 5, 0)
  t0 <- as.POSIXct("2024-03-31 01:00", tz = "Europe/Berlin")
  hours <- function(h) .difftime(h, "hours")
  cases <- list(
    # positions, a distance, the same in the positions' numbers, the rows
    # kept (of peaks at steps 1, 3, 5 and 7)
    list(t0 + 1800 * x, as.difftime(75, units = "mins"), 4500, c(4, 8)),
    list(t0 + 1800 * x, 3600, 3600, c(2, 4, 6, 8)),
    list(as.Date("2024-01-01") + x, as.difftime(60, units = "hours"), 2.5, c(4, 8)),
    list(hours(x / 2), as.difftime(90, units = "mins"), 1.5, c(4, 8))
  )
  for (case in cases) {
    frame <- data.frame(at = seq_along(x), v = y)
    frame$at <- case[[1]]
    numbers <- as.double(unclass(case[[1]]))
    halfwidth <- 1.5 * (numbers[2] - numbers[1])
    plain <- find_peaks(cbind(numbers, y), halfwidth, min_distance = case[[3]])
    got <- find_peaks(frame, halfwidth, min_distance = case[[2]])
    label <- class(case[[1]])[1]
    expect_identical(got$row, as.integer(case[[4]]), label = label)
    expect_identical(got$row, plain$row, label = label)
  }
})

test_that("with by, each series is kept apart on its own, as a loop over the series", {
  set.seed(20260106)
  for (by in series_key_sets[c(1, 4, 8)]) {
    frame <- series_frame(400)
    for (case in list(list(min_distance = 1), list(min_distance = 2.5, extreme = "min"),
                      list(min_distance = Inf, measure = FALSE),
                      list(min_distance = 1.5, min_prominence = 0.5, rel_height = 1))) {
      got <- do.call(find_peaks, c(list(frame, 0.3, columns = c("x", "y"), by = by), case))
      want <- loop_over_series(frame, by, function(part, rows) {
        do.call(find_peaks, c(list(part, 0.3), case))
      })
      rownames(got) <- NULL
      # the loop binds its parts, which drops their attributes
      expect_identical(attr(got, "rel_height"), case$rel_height)
      expect_identical(attr(got, "extreme"), case$extreme)
      attr(got, "rel_height") <- attr(got, "extreme") <- NULL
      expect_bits(as.list(got), as.list(want))
    }
  }
})

test_that("unusable min_distance stops with a message naming it", {
  good <- pts(1:3, c(1, 3, 2))
  dates <- data.frame(day = as.Date("2024-01-01") + 0:2, value = c(1, 3, 2))
  must <- "`min_distance` must be NULL or a single number of 0 or more"
  cases <- list(
    list(good, -1, paste0(must, ", not -1.")),
    list(good, NA_real_, paste0(must, ", not NA.")),
    list(good, NaN, paste0(must, ", not NaN.")),
    list(good, -Inf, paste0(must, ", not -Inf.")),
    list(good, c(1, 2), paste0(must, ", not a double vector of length 2.")),
    list(good, "1", paste0(must, ", not \"1\".")),
    list(good, TRUE, paste0(must, ", not TRUE.")),
    list(good, as.difftime(1, units = "secs"), "`min_distance` must be a number for positions that are numbers, not a difftime."),
    list(dates, as.POSIXct("2024-01-01", tz = "UTC"), "not a POSIXct time.")
  )
  for (case in cases) {
    expect_tolvarin_error(find_peaks(case[[1]], 1, min_distance = case[[2]]), "min_distance", case[[3]])
    expect_tolvarin_error(find_peaks(cbind(k = 1, case[[1]]), 1, min_distance = case[[2]],
                                     columns = 2:3, by = "k"), "min_distance", case[[3]])
  }
})

# ---- the roads of many series --------------------------------------------------

test_that("each road of by picks each series' peaks as the series alone does, either side of each switch", {
  set.seed(20270203)
  for (layout in layouts) {
    for (whole in c(FALSE, TRUE)) {
      frame <- layout_frame(layout_sizes, layout, whole)
      halfwidth <- if (whole) 1.5 else 1.2
      baseline <- sample(c(0.5, -1, NA, 0), nrow(frame), replace = TRUE)
      cases <- list(
        list(),
        list(min_snr = 0.5),
        list(min_snr = 0.5, noise = "mad", extreme = "min"),
        list(min_snr = 1, noise = "mad", baseline = baseline, min_distance = 2.5),
        list(min_height = 0, measure = TRUE, rel_height = 1)
      )
      for (case in cases) {
        if (is.null(case$measure)) case$measure <- FALSE
        want <- withr::with_options(list(tolvarin.window_block = Inf), {
          loop_over_series(frame, "s", function(part, rows) {
            if (!is.null(case$baseline)) case$baseline <- case$baseline[rows]
            do.call(find_peaks, c(list(part, halfwidth), case))
          })
        })
        for (settings in road_settings) {
          got <- withr::with_options(settings, do.call(find_peaks, c(
            list(frame, halfwidth, columns = c("x", "y"), by = "s"), case)))
          attributes(got) <- attributes(got)[c("names", "class", "row.names")]
          rownames(got) <- NULL
          expect_bits(as.list(got), as.list(want))
        }
      }
    }
  }
})

test_that("over rows in no order, equal peaks go to the lowest row as one batch over them gives", {
  # Three equal readings at 1.25, 2.25 and 3.25 in rows 2, 3 and 1: over the
  # rows as they are, the window of 1.25 goes to row 2 and that of 3.25 to
  # row 1, both peaks; by position the lower position would win both.
  frame <- data.frame(s = c("a", "a", "a", "b"), x = c(3.25, 1.25, 2.25, 1), y = c(5, 5, 5, 1))
  for (settings in road_settings) {
    withr::with_options(settings, {
      expect_identical(find_peaks(frame, 1.5, by = "s", measure = FALSE)$row, c(2L, 1L, 4L))
      expect_identical(find_peaks(frame[1:3, 2:3], 1.5, measure = FALSE)$row, c(2L, 1L))
    })
  }
})
