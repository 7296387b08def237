# window_peaks() stated directly: a point is inside by plain comparisons with
# the bounds as given, the peak is the lowest row of the largest value.
reference_windows <- function(x, y, starts, stops, bounds) {
  closed_start <- substr(bounds, 1, 1) == "["
  closed_stop <- substr(bounds, 2, 2) == "]"
  one <- function(s, t) {
    if (is.na(s) || is.na(t)) return(list(NA_real_, NA_real_, NA_integer_, "missing_bound"))
    after <- if (closed_start) x >= s else x > s
    before <- if (closed_stop) x <= t else x < t
    inside <- which(is.finite(x) & after & before)
    if (length(inside) == 0) return(list(NA_real_, NA_real_, NA_integer_, "empty"))
    valued <- inside[!is.na(y[inside])]
    if (length(valued) == 0) return(list(NA_real_, NA_real_, NA_integer_, "all_missing"))
    best <- valued[y[valued] == max(y[valued])][1]
    list(y[best], x[best], best, "peak")
  }
  answers <- Map(one, starts, stops)
  column <- function(k) unlist(lapply(answers, `[[`, k))
  frame <- data.frame(
    start = as.double(starts), stop = as.double(stops),
    value = column(1), position = column(2), row = column(3),
    outcome = factor(column(4), levels = c("peak", "all_missing", "empty", "missing_bound"))
  )
  # The result records the bounds it was answered with.
  structure(frame, bounds = bounds)
}

kinds <- c("()", "[)", "(]", "[]")

# The next double up or down, by counting its 64-bit pattern (as four 16-bit
# words) one away from or towards zero.
next_by_bits <- function(v, up) {
  if (!is.finite(v)) return(v)
  if (v == 0) return(if (up) 2^-1074 else -2^-1074)
  w <- readBin(writeBin(v, raw()), "integer", 4, size = 2, signed = FALSE)
  carry <- if ((v > 0) == up) 1 else -1
  for (k in 1:4) {
    w[k] <- w[k] + carry
    if (w[k] >= 0 && w[k] < 65536) break
    w[k] <- w[k] %% 65536
  }
  readBin(writeBin(as.integer(w - 65536 * (w >= 32768)), raw(), size = 2), "double", 1)
}

test_that("a closed bound moves to the adjacent double, in every binade and around zero", {
  set.seed(20261226)
  binades <- 2^(-1074:1023)
  x <- c(binades, binades * (1 + 2^-52), binades[-(1:52)] * (2 - 2^-52), binades * 1.5,
         runif(500), rnorm(500) * 1e-310, .Machine$double.xmax, negative_zero, 0,
         Inf, -Inf, NA, NaN)
  x <- c(x, -x)
  # Stepping up from the smallest negative denormal gives -0 by the bits and
  # +0 here: the same bound, since -0 == +0.
  for (up in c(TRUE, FALSE)) {
    expect_identical(tolvarin:::adjacent_double(x, up), vapply(x, next_by_bits, 0, up = up))
  }
})

test_that("bounds of none but ordinary magnitudes move as they do among the others", {
  set.seed(20240614)
  # No magnitude below 2^-960, none infinite or missing: no bound is looked
  # at on its own.
  x <- c(2^(-960:1023), runif(200) * 2^-900, rnorm(200) * 1e300, .Machine$double.xmax)
  x <- c(x, -x)
  for (up in c(TRUE, FALSE)) {
    expect_identical(tolvarin:::adjacent_double(x, up), vapply(x, next_by_bits, 0, up = up))
  }
})

test_that("closed and open bounds let in exactly the points a direct comparison does", {
  set.seed(20261223)
  tiny <- 2^-1074
  big <- .Machine$double.xmax
  # Every double here can sit on a bound: both zeros, the denormals beside
  # them, the largest doubles, powers of two and their neighbours.
  pool <- c(negative_zero, 0, tiny, -tiny, 2 * tiny, 2^-1022, -2^-1022,
            2^-1022 - tiny, 1, -1, 1 - 2^-53, 1 + 2^-52, 0.1, big, -big,
            big * (1 - 2^-53), 3, Inf, -Inf, NA, NaN)
  values <- c(-Inf, -1, negative_zero, 0, 1, 1, NA, NaN)
  for (k in 1:150) {
    rows <- sample(0:25, 1)
    x <- sample(pool, rows, replace = TRUE)
    y <- sample(values, rows, replace = TRUE)
    starts <- sample(pool, 6, replace = TRUE)
    stops <- sample(pool, 6, replace = TRUE)
    bounds <- sample(kinds, 1)
    # drawn at random, every window may be turned round, which is said
    got <- suppressWarnings(window_peaks(cbind(x, y), starts, stops, bounds = bounds),
                            classes = "tolvarin_warning_turned_round")
    expect_bits(got, reference_windows(x, y, starts, stops, bounds))
  }
})

test_that("the row is the lowest row holding the largest value, whatever the order of rows", {
  cases <- list(
    list("ties go to the lowest row", c(4, 1, 3, 2), c(7, 7, 2, 7), 0, 5, 1L),
    list("twins at one position", c(2, 2, 2), c(1, 5, 5), 0, 3, 2L),
    list("twins of -0 and +0", c(0, negative_zero, 1), c(3, 3, 9), -1, 0.5, 1L),
    list("-0 and +0 as values tie", c(1, 2, 3), c(negative_zero, 0, -1), 0, 4, 1L),
    list("a missing value in a lower row", c(1, 2), c(NA, 4), 0, 3, 2L),
    list("-Inf is a value", c(1, 2), c(-Inf, NA), 0, 3, 1L)
  )
  for (case in cases) {
    got <- window_peaks(cbind(case[[2]], case[[3]]), case[[4]], case[[5]])
    expect_identical(got$row, case[[6]], label = case[[1]])
    expect_bits(got$value, case[[3]][case[[6]]])
    expect_bits(got$position, case[[2]][case[[6]]])
  }
})

test_that("outcomes tell peaks, missing values, empty windows and missing bounds apart", {
  points <- cbind(c(1, 2, 3), c(-5, NA, NaN))
  got <- window_peaks(points, c(0, 1.5, 5, NA, 2, 3), c(1.5, 4, 6, 9, NaN, 1))
  expect_identical(as.character(got$outcome),
                   c("peak", "all_missing", "empty", "missing_bound", "missing_bound", "empty"))
  expect_identical(levels(got$outcome), c("peak", "all_missing", "empty", "missing_bound"))
  expect_identical(got$value, c(-5, NA, NA, NA, NA, NA))
  expect_identical(got$row, c(1L, NA, NA, NA, NA, NA))
})

test_that("many windows over many rows give the rows of the rule, on both sides of every way", {
  set.seed(20261224)
  for (n in c(200, 5e4)) {
    x <- round(runif(n, 0, 100), 1)  # many twins
    y <- sample(c(1:20, NA), n, replace = TRUE)
    for (shuffle in c(FALSE, TRUE)) {
      if (!shuffle) {
        o <- order(x)
        x <- x[o]
        y <- y[o]
      }
      for (windows in c(3, 2000, 5e4)) {
        starts <- runif(windows, -5, 100)
        stops <- starts + runif(windows, 0, 3)
        got <- window_peaks(cbind(x, y), starts, stops)
        pairs <- peakvalues_batch(cbind(x, y), starts, stops)
        peak <- !is.na(pairs[2, ])
        expect_bits(got$position[peak], pairs[2, peak])
        expect_bits(got$value[peak], pairs[1, peak])
        some <- sample(length(starts), min(60, length(starts)))
        want <- reference_windows(x, y, starts[some], stops[some], "()")
        expect_identical(got$row[some], want$row)
      }
    }
  }
})

test_that("positions, bounds and values keep their class and time zone", {
  t0 <- as.POSIXct("2024-03-31 00:00", tz = "Europe/Paris")
  times <- data.frame(time = t0 + c(0, 3600, 5400, 7200), level = c(2L, 9L, 4L, 1L))
  hours <- t0 + 3600 * 0:1
  got <- window_peaks(times, hours, hours + 3600, bounds = "[)")
  expect_s3_class(got$position, "POSIXct")
  expect_identical(attr(got$position, "tzone"), "Europe/Paris")
  expect_identical(got$position, t0 + c(0, 3600))
  expect_identical(got$start, hours)
  expect_identical(got$value, c(2, 9))
  lt <- window_peaks(times, as.POSIXlt(hours, tz = "UTC"), hours + 3600)
  expect_identical(lt$start, hours)

  days <- data.frame(day = as.Date("2024-01-01") + 0:9, v = c(1:5, 5:1))
  got <- window_peaks(days, as.Date("2024-01-01"), as.Date(c("2024-01-05", "2024-01-11")), "[]")
  expect_identical(got$position, as.Date(c("2024-01-05", "2024-01-05")))
  expect_identical(got$stop, as.Date(c("2024-01-05", "2024-01-11")))

  elapsed <- data.frame(t = as.difftime(c(30, 90, 150), units = "secs"), v = c(1, 3, 2))
  got <- window_peaks(elapsed, as.difftime(1, units = "mins"), as.difftime(3, units = "mins"))
  expect_identical(got$position, as.difftime(90, units = "secs"))
  expect_identical(got$start, as.difftime(60, units = "secs"))

  plain <- window_peaks(cbind(1:3, c(TRUE, FALSE, TRUE)), 0L, 4L)
  expect_identical(plain$position, 1)
  expect_identical(plain$value, 1)
})

test_that("every kind of data frame gives the answer of its matrix", {
  frame <- data.frame(pos = c(3, 1, 2, 2), val = c(1, 5, 5, NA), other = letters[1:4])
  matrix_answer <- window_peaks(cbind(frame$pos, frame$val), c(0, 1.5), c(4, 2.5))
  frames <- list(frame, frame[c("other", "val", "pos")])
  if (requireNamespace("tibble", quietly = TRUE)) frames <- c(frames, list(tibble::as_tibble(frame)))
  if (requireNamespace("data.table", quietly = TRUE)) frames <- c(frames, list(data.table::as.data.table(frame)))
  for (f in frames) {
    got <- window_peaks(f, c(0, 1.5), c(4, 2.5), columns = c("pos", "val"))
    expect_identical(class(got), class(f))
    expect_identical(as.data.frame(got), matrix_answer)
  }
  expect_identical(window_peaks(frame, c(0, 1.5), c(4, 2.5)), matrix_answer)
  expect_identical(window_peaks(frames[[2]], c(0, 1.5), c(4, 2.5), columns = 3:2), matrix_answer)
  expect_identical(frame[matrix_answer$row, "other"], c("b", "c"))
  # A double matrix is read in place, its values where needed: row names and
  # further columns change nothing, in position order or not.
  named <- cbind(pos = frame$pos, val = frame$val, more = 1:4)
  rownames(named) <- letters[1:4]
  expect_identical(window_peaks(named, c(0, 1.5), c(4, 2.5)), matrix_answer)
  sorted <- named[order(named[, 1]), ]
  expect_identical(window_peaks(sorted, c(0, 1.5), c(4, 2.5))$value, c(5, 5))
  expect_identical(window_peaks(sorted, c(0, 1.5), c(4, 2.5))$row, c(1L, 2L))
})

test_that("a length-1 bound goes with every window, and no window gives no row", {
  got <- window_peaks(cbind(1:5, c(2, 8, 1, 9, 3)), 0, c(2.5, 4.5, 6))
  expect_identical(got$start, c(0, 0, 0))
  expect_identical(got$value, c(8, 9, 9))
  none <- window_peaks(cbind(1:5, 1:5), numeric(0), numeric(0))
  expect_identical(nrow(none), 0L)
  expect_named(none, c("start", "stop", "value", "position", "row", "outcome"))
})

test_that("unusable arguments stop with a message naming them", {
  frame <- data.frame(x = 1:3, y = c(1, 3, 2))
  t0 <- as.POSIXct("2024-01-01", tz = "UTC")
  times <- data.frame(t = t0 + 1:3, y = 1:3)
  cases <- list(
    list(quote(window_peaks(frame, 0, 1, bounds = "[[")), "`bounds` must be one of \"()\", \"[)\", \"(]\" or \"[]\", not \"[[\"."),
    list(quote(window_peaks(frame, 1:2, 1:3)), "`starts` must be as long as `stops`, or of length 1; they have lengths 2 and 3."),
    list(quote(window_peaks(frame, factor(1), 3)), "`starts` must be numbers, as the positions are, not a factor."),
    list(quote(window_peaks(frame, 0, "3")), "`stops` must be numbers, as the positions are, not \"3\"."),
    list(quote(window_peaks(frame, t0, t0 + 5)), "`starts` must be numbers, as the positions are, not a POSIXct time."),
    list(quote(window_peaks(times, 0, 5)), "`starts` must be POSIXct times, as the positions are, not a double vector."),
    list(quote(window_peaks(times, as.Date(t0), t0)), "`starts` must be POSIXct times, as the positions are, not a Date."),
    list(quote(window_peaks(frame, 0, 3, columns = c("x", "z"))), "`columns` must be names of columns of `points`, not \"z\", which it lacks."),
    list(quote(window_peaks(frame, 0, 3, columns = c(1, 1))), "`columns` must be two distinct column names or numbers of `points` (it has 2 columns), not a double vector of length 2."),
    list(quote(window_peaks(frame, 0, 3, columns = 3:4)), "`columns` must be two distinct column names or numbers of `points` (it has 2 columns), not an integer vector of length 2."),
    list(quote(window_peaks(data.frame(a = factor(1:2), b = 1:2), 0, 3)), "`points` must be a data frame whose column \"a\" holds numbers, times or dates, not a factor of length 2."),
    list(quote(window_peaks(data.frame(a = 1:2, b = c("1", "2")), 0, 3)), "`points` must be a data frame whose column \"b\" holds numbers, times or dates, not a character vector of length 2."),
    list(quote(window_peaks(data.frame(a = 1:2, b = I(list(1, 2))), 0, 3)), "`points` must be a data frame whose column \"b\" holds numbers, times or dates, not a list of length 2."),
    list(quote(window_peaks(data.frame(value = 1, position = 2), 0, 3)), "`points` must be positions, then values, not columns named \"value\" and \"position\" in that order; choose them with `columns = c(\"position\", \"value\")`."),
    list(quote(window_peaks(matrix(c("1", "2"), 1), 0, 3)), "`points` must be a numeric matrix or a data frame, not a 1 x 2 character matrix."),
    list(quote(window_peaks(1:3, 0, 3)), "`points` must be a numeric matrix or a data frame, not an integer vector of length 3.")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "tolvarin_error_argument")
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
  }
  # Columns chosen by hand may be named either way.
  swapped <- data.frame(value = c(5, 6), position = c(1, 2))
  expect_identical(window_peaks(swapped, 0, 3, columns = c("position", "value"))$value, 6)
})

# The answers of window_answers() in one way, as a list to compare bits.
answers_by <- function(x, y, starts, stops, bounds, way) {
  tolvarin:::window_answers(x, y, list(starts = starts, stops = stops), bounds, way = way)
}

test_that("the search for winners gives the rows of the rank approach, rows in order or not", {
  set.seed(20261227)
  positions <- c(-1, negative_zero, 0, 0.5, 1, 1, 2, 3, Inf, -Inf, NA, NaN)
  values <- c(-Inf, -1, negative_zero, 0, 2, 2, 5, NA, NaN)
  for (k in 1:300) {
    rows <- sample(0:30, 1)
    x <- sample(positions, rows, replace = TRUE)
    y <- sample(values, rows, replace = TRUE)
    starts <- sample(c(-2, -1, negative_zero, 0, 0.5, 1, 2, NA), 8, replace = TRUE)
    stops <- starts + sample(c(0, 0.5, 1, 1.5, 4), 8, replace = TRUE)
    bounds <- sample(kinds, 1)
    rank <- answers_by(x, y, starts, stops, bounds, "rank")
    expect_bits(answers_by(x, y, starts, stops, bounds, "unsorted"), rank)
    # The same rows in position order: twins in row order, -0 beside +0, the
    # infinities at the ends; a missing position leaves the order unknown.
    keep <- !is.na(x)
    o <- order(x[keep], method = "radix")
    xs <- x[keep][o]
    ys <- y[keep][o]
    expect_bits(answers_by(xs, ys, starts, stops, bounds, "sorted"),
                answers_by(xs, ys, starts, stops, bounds, "rank"))
  }
})

test_that("twins at a winner's position give the lowest row of the winning value", {
  # Rows in position order, then shuffled, in each way: the winner's
  # position holds several rows, the winner neither the first nor the last.
  cases <- list(
    list("twins, the first missing", c(1, 2, 2, 2, 3), c(0, NA, 4, 4, 1), 1.5, 2.5, 3L),
    list("twins, the first lower", c(1, 2, 2, 2, 3), c(0, 1, 6, 6, 1), 1.5, 2.5, 3L),
    list("twins of -0 and +0", c(-1, negative_zero, 0, 0, 1), c(0, 1, 3, 3, 2), -0.5, 0.5, 3L),
    list("-0 and +0 as values tie", c(2, 2, 2), c(-1, negative_zero, 0), 1.5, 2.5, 2L)
  )
  for (case in cases) {
    x <- case[[2]]
    y <- case[[3]]
    starts <- c(-5, case[[4]])
    stops <- c(5, case[[5]])
    for (way in c("sorted", "unsorted", "rank")) {
      got <- answers_by(x, y, starts, stops, "()", way)
      expect_identical(got$row, rep(case[[6]], 2), label = paste(case[[1]], way))
    }
    expect_bits(window_peaks(cbind(x, y), starts, stops)$value, rep(y[case[[6]]], 2))
    shuffle <- rev(seq_along(x))
    want <- reference_windows(x[shuffle], y[shuffle], starts, stops, "()")$row
    for (way in c("unsorted", "rank")) {
      got <- answers_by(x[shuffle], y[shuffle], starts, stops, "()", way)
      expect_identical(got$row, want, label = paste(case[[1]], "reversed", way))
    }
  }
})

test_that("the way to find rows switches at its stated counts, with the same answers", {
  set.seed(20261228)
  rows <- 64
  expect_identical(tolvarin:::row_search_way(rows, 128, TRUE), "sorted")
  expect_identical(tolvarin:::row_search_way(rows, 129, TRUE), "rank")
  expect_identical(tolvarin:::row_search_way(rows, 8, FALSE), "unsorted")
  expect_identical(tolvarin:::row_search_way(rows, 9, FALSE), "rank")
  x <- sort(round(runif(rows, 0, 10)))
  y <- sample(c(1:5, NA), rows, replace = TRUE)
  shuffle <- sample(rows)
  for (windows in c(8, 9, 128, 129)) {
    starts <- runif(windows, -1, 10)
    stops <- starts + runif(windows, 0, 3)
    for (bounds in kinds) {
      want <- reference_windows(x, y, starts, stops, bounds)
      expect_bits(window_peaks(cbind(x, y), starts, stops, bounds)$row, want$row)
      got <- window_peaks(cbind(x, y)[shuffle, ], starts, stops, bounds)
      want <- reference_windows(x[shuffle], y[shuffle], starts, stops, bounds)
      expect_bits(got$row, want$row)
    }
  }
})

test_that("every help page renders as text without links made of its brackets", {
  # Roxygen's markdown once read the bound kinds "[)", "(]" as a link and
  # left "R:)%22%60,..." in the page.
  pages <- tools::Rd_db("tolvarin")
  for (name in names(pages)) {
    text <- capture.output(tools::Rd2txt(pages[[name]], options = list(underline_titles = FALSE)))
    expect_identical(grep("%2[0-9A-F]|R:\\)|R:[a-z]", text, value = TRUE), character(0),
                     label = name)
  }
})

# The lowest value stated directly, as reference_windows() states the largest.
reference_lowest <- function(x, y, starts, stops, bounds) {
  want <- reference_windows(x, -y, starts, stops, bounds)
  want$value <- y[want$row]
  want
}

test_that("the lowest values are the readings of the largest negated values, to the bit", {
  set.seed(20261221)
  for (n in c(7, 200)) {
    for (shuffle in c(FALSE, TRUE)) {
      points <- random_points(n)
      points[, 1] <- round(runif(n, 0, 10))  # twins and ties among the pool's values
      points[sample(n, n %/% 7), 1] <- sample(c(negative_zero, 0, NA, NaN, Inf), n %/% 7, replace = TRUE)
      if (!shuffle) points <- points[order(points[, 1]), ]
      # few windows and more than half the rows: each way of finding the rows
      for (count in c(3, 150)) {
        starts <- c(sample(c(-1, 0, negative_zero, 2.5, 4, NA), count, replace = TRUE))
        stops <- starts + sample(c(0, 1, 3, 11, NA), count, replace = TRUE)
        for (bounds in kinds) {
          label <- sprintf("%d rows, %d windows, %s%s", n, count, bounds,
                           if (shuffle) ", shuffled" else "")
          low <- window_peaks(points, starts, stops, bounds, extreme = "min")
          high <- window_peaks(cbind(points[, 1], -points[, 2]), starts, stops, bounds)
          expect_identical(low$row, high$row, label = label)
          expect_identical(low$outcome, high$outcome, label = label)
          expect_bits(low$position, high$position)
          expect_bits(low$value, points[low$row, 2])
          some <- sample(count, min(count, 25))
          want <- reference_lowest(points[, 1], points[, 2], starts[some], stops[some], bounds)
          expect_identical(low$row[some], want$row, label = label)
          expect_identical(attr(low, "extreme"), "min")
          expect_null(attr(high, "extreme"))
        }
      }
    }
  }
})

test_that("the lowest value keeps its own zero, and skips missing values", {
  cases <- list(
    list("-0 in the lower row", c(1, 2), c(negative_zero, 0), 1L),
    list("+0 in the lower row", c(1, 2), c(0, negative_zero), 1L),
    list("twins at one position", c(2, 2, 2), c(5, negative_zero, 0), 2L),
    list("NA and NaN are skipped", c(1, 2, 3), c(NA, 4, NaN), 2L),
    list("-Inf is the lowest", c(1, 2), c(3, -Inf), 2L)
  )
  for (case in cases) {
    points <- cbind(case[[2]], case[[3]])
    got <- window_peaks(points, 0, 4, extreme = "min")
    expect_identical(got$row, case[[4]], label = case[[1]])
    expect_bits(got$value, case[[3]][case[[4]]])
    frame <- window_peaks(data.frame(x = case[[2]], y = case[[3]]), 0, 4, extreme = "min")
    expect_bits(frame$value, got$value)
  }
  nothing <- window_peaks(cbind(1:2, c(NA, NaN)), c(0, 5, NA), c(3, 6, 1), extreme = "min")
  expect_bits(nothing$value, rep(NA_real_, 3))
  expect_identical(as.character(nothing$outcome), c("all_missing", "empty", "missing_bound"))
})

test_that("with by, the lowest values are each series' own, with and without groups", {
  set.seed(20261222)
  n <- 120
  frame <- data.frame(sensor = sample(c("a", "b", NA), n, replace = TRUE),
                      time = as.POSIXct("2024-01-01", tz = "UTC") + round(runif(n, 0, 7200), -2),
                      temp = sample(c(-1, negative_zero, 0, 2, NA, NaN), n, replace = TRUE))
  hours <- calendar_windows(frame$time, "hour")
  got <- window_peaks(frame, hours, extreme = "min", by = "sensor")
  expect_identical(attr(got, "extreme"), "min")
  for (key in list("a", "b", NA_character_)) {
    rows <- which(frame$sensor %in% key)
    alone <- window_peaks(frame[rows, c("time", "temp")], hours, extreme = "min")
    mine <- got[got$sensor %in% key, ]
    expect_identical(mine$row, rows[alone$row])
    expect_bits(mine$value, alone$value)
  }
  keys <- c("b", "a", "z")
  grouped <- window_peaks(frame, hours$start[1], hours$stop[1], bounds = "[)",
                          extreme = "min", by = "sensor", groups = keys)
  first_hour <- got[got$start == hours$start[1], ]
  expect_identical(grouped$row, first_hour$row[match(keys, first_hour$sensor)])
  expect_identical(as.character(grouped$outcome[3]), "empty")
})

test_that("windows as a data frame answer as their columns do, with the bounds they bring", {
  points <- cbind(c(1, 2, 3, 4), c(5, 9, 7, 8))
  plain <- data.frame(start = c(1, 2), stop = c(3, 4))
  marked <- structure(plain, bounds = "[]")
  cases <- list(
    list("no bounds brought: the default", plain, list(), "()"),
    list("no bounds brought, bounds given", plain, list(bounds = "[)"), "[)"),
    list("bounds brought", marked, list(), "[]"),
    list("bounds brought, bounds given: the given hold", marked, list(bounds = "(]"), "(]"),
    list("more columns than start and stop", cbind(plain, label = c("x", "y")), list(), "()")
  )
  for (case in cases) {
    got <- do.call(window_peaks, c(list(points, case[[2]]), case[[3]]))
    expect_identical(got, window_peaks(points, plain$start, plain$stop, bounds = case[[4]]),
                     label = case[[1]])
  }
  # Picked rows keep the bounds brought.
  expect_identical(window_peaks(points, marked[2, ]), window_peaks(points, 2, 4, "[]"))
  frame <- data.frame(time = as.Date("2024-01-01") + 0:3, value = c(5, 9, 7, 8))
  days <- data.frame(start = as.Date("2024-01-01"), stop = as.Date("2024-01-03"))
  expect_identical(window_peaks(frame, days, extreme = "min", bounds = "[]")$row, 1L)
})

test_that("a data frame of windows without its columns, or with stops besides, is refused", {
  points <- cbind(1:3, c(2, 5, 1))
  cases <- list(
    list(quote(window_peaks(points, data.frame(begin = 1, stop = 2))), "starts",
         "`starts` must be a data frame of windows with columns `start` and `stop`, not a data frame without `start`."),
    list(quote(window_peaks(points, data.frame(start = 1))), "starts",
         "not a data frame without `stop`."),
    list(quote(window_peaks(points, data.frame(start = 1, stop = 2), 3)), "stops",
         "`stops` must be left out when `starts` is a data frame of windows, not a double vector."),
    list(quote(window_peaks(points, data.frame(start = 1, stop = 2), "[]")), "stops",
         "`stops` must be left out when `starts` is a data frame of windows (`bounds` is given by name), not \"[]\"."),
    list(quote(window_peaks(points, c(1, 2))), "starts",
         "or the windows' starts with `stops`, not a double vector of length 2 without `stops`."),
    list(quote(window_peaks(points, data.frame(start = "a", stop = 2))), "starts",
         "`starts` must be numbers, as the positions are"),
    list(quote(window_peaks(points, 0, 4, extreme = "lowest")), "extreme",
         "`extreme` must be \"max\" or \"min\", not \"lowest\".")
  )
  for (case in cases) expect_tolvarin_error(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("with groups, a missing bound is told before a key that no row has", {
  frame <- data.frame(key = c("a", "a", "b"), x = 1:3, y = c(4, NA, 6))
  got <- window_peaks(frame, c(0, NA, 0, NA, 1.5), c(9, 9, 9, 9, 2.5), by = "key",
                      groups = c("a", "a", "z", "z", "a"))
  expect_identical(as.character(got$outcome),
                   c("peak", "missing_bound", "empty", "missing_bound", "all_missing"))
})

test_that("empty = \"drop\" leaves out the windows in which no row of a series lies, in the order kept", {
  set.seed(46)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  for (i in 1:40) {
    rows <- sample(0:15, 1)
    frame <- data.frame(sensor = sample(c("n", "s", NA), rows, replace = TRUE),
                        time = t0 + 1800 * sample(c(0:6, NA), rows, replace = TRUE),
                        level = sample(c(-1, 0, 2, NA, NaN), rows, replace = TRUE))
    starts <- t0 + 3600 * sample(-1:4, 4, replace = TRUE)
    stops <- starts + 3600
    stops[sample(4, 1)] <- NA
    for (way in list(list(), list(by = "sensor"), list(by = "sensor", groups = c("n", "s", "e", NA)))) {
      call <- function(empty) {
        do.call(window_peaks, c(list(frame, starts, stops, "[)", columns = c("time", "level"),
                                     empty = empty), way))
      }
      kept <- call("keep")
      held <- kept$outcome %in% c("peak", "all_missing")
      expected <- kept[held, ]
      rownames(expected) <- NULL
      expect_identical(call("drop"), expected)
    }
  }
  expect_tolvarin_error(window_peaks(pts(1:3, 1:3), 0, 4, empty = TRUE), "empty",
                        "`empty` must be \"keep\" or \"drop\", not TRUE.")
})
