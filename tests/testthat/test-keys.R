# The keys of `by`: codes, classes and order of the series.

test_that("keys are coded in memory that grows with the rows, not with the product of their levels", {
  # Two factors of 50,000 levels over 3 rows, two double keys that make
  # every row of 46,341 a series of its own.
  levels <- paste0("l", 1:50000)
  few <- data.frame(a = factor(levels[c(50000, 1, 50000)], levels = levels),
                    b = factor(levels[c(49999, 2, 49999)], levels = levels),
                    x = 1:3, y = c(5, 6, 7))
  got <- window_peaks(few, 0, 4, columns = c("x", "y"), by = c("a", "b"))
  expect_identical(got$row, c(3L, 2L))
  expect_identical(got$a, few$a[c(1, 2)])
  got <- window_peaks(few, 0, 4, columns = c("x", "y"), by = c("a", "b"),
                      groups = data.frame(b = few$b[c(2, 1, 1)], a = few$a[c(2, 2, 1)]))
  expect_identical(got$row, c(2L, NA, 3L))
  rows <- 46341
  many <- data.frame(a = rows:1 + 0.5, b = -(1:rows), x = 1, y = 1)
  got <- window_peaks(many, 0, 2, columns = c("x", "y"), by = c("a", "b"))
  expect_identical(got$row, seq_len(rows))
  got <- window_peaks(many, 0, 2, columns = c("x", "y"), by = c("a", "b"),
                      groups = many[rows:1, c("b", "a")])
  expect_identical(got$row, rows:1)
})

test_that("integer64 keys compare as the integers they hold", {
  skip_if_not_installed("bit64")
  # 0 and NA share the bits of -0 and +0, every negative number is a NaN as a
  # double, and 2^53 + 1 is 2^53 as a double.
  keys <- bit64::as.integer64(c("0", NA, "-3", "-5", "0", "9007199254740993",
                                "9007199254740992", "-3", NA))
  frame <- data.frame(x = seq_along(keys), y = c(9, 8, 7, 6, 5, 4, 3, 2, 1))
  frame$k <- keys
  got <- window_peaks(frame, 0, 10, columns = c("x", "y"), by = "k")
  expect_identical(got$row, c(1L, 2L, 3L, 4L, 6L, 7L))
  expect_s3_class(got$k, "integer64")
  expect_identical(as.character(got$k), as.character(keys[c(1, 2, 3, 4, 6, 7)]))
  # With another key column, and in `groups`, whose NA alone may be of another class.
  frame$s <- c("a", "a", "b", "b", "b", "a", "a", "b", "b")
  got <- window_peaks(frame, 0, 10, columns = c("x", "y"), by = c("s", "k"))
  expect_identical(got$row, c(1L, 2L, 3L, 4L, 5L, 6L, 7L, 9L))
  got <- window_peaks(frame, 0, 10, columns = c("x", "y"), by = "k",
                      groups = bit64::as.integer64(c("9007199254740992", NA, "0", "-5", "7")))
  expect_identical(got$row, c(7L, 2L, 1L, 4L, NA))
  got <- window_peaks(frame, 0, 10, columns = c("x", "y"), by = "k", groups = NA)
  expect_identical(got$row, 2L)
  expect_tolvarin_error(window_peaks(frame, 0, 10, columns = c("x", "y"), by = "k", groups = 0),
                        "groups", "`groups` must be keys of the kind of `by` column \"k\" (integer64), not a double vector.")
  frame$k <- seq_along(keys)
  expect_tolvarin_error(window_peaks(frame, 0, 10, columns = c("x", "y"), by = "k",
                                     groups = bit64::as.integer64(1)), "groups")
})

test_that("keys keep their classes and series come in order of first appearance", {
  readings <- data.frame(
    sensor = factor(c("b", "a", "b", NA, "a"), levels = c("c", "b", "a")),
    day = as.Date("2024-01-01") + c(2, 0, 2, 1, 0),
    at = t0 + c(0, 10, 20, 30, 40),
    value = c(1, 5, 3, 2, 4)
  )
  got <- window_peaks(readings, t0, t0 + c(25, 50), columns = c("at", "value"),
                      by = c("sensor", "day"))
  expect_identical(got$sensor, factor(c("b", "b", "a", "a", NA, NA), levels = c("c", "b", "a")))
  expect_identical(got$day, as.Date("2024-01-01") + c(2, 2, 0, 0, 1, 1))
  expect_identical(got$row, c(3L, 3L, 2L, 2L, NA, 4L))
  expect_identical(got$start, rep(t0, 6))
  expect_identical(attr(got$position, "tzone"), "Asia/Tokyo")
  expect_named(got, c("sensor", "day", "start", "stop", "value", "position", "row", "outcome"))
  # By column number, and from a matrix.
  expect_identical(window_peaks(readings, t0, t0 + c(25, 50), columns = 3:4, by = 1:2), got)
  m <- cbind(c(1, 2, 3, 4), c(5, 6, 7, 8), c(2, 1, 2, 1))
  got <- window_peaks(m, 0, 10, by = 3)
  expect_identical(got$by3, c(2, 1))
  expect_identical(got$row, c(3L, 4L))
})

test_that("keys of many rows are coded from the distinct keys of a sample, rare keys included", {
  set.seed(20270113)
  rows <- 70000
  # Keys that every 16th row misses, NA beside NaN, -0 beside +0.
  keys <- list(
    strings = c("a", "b", NA)[sample(3, rows, TRUE)],
    doubles = c(negative_zero, 0, NA, NaN, 1e300)[sample(5, rows, TRUE)],
    many = sample(rows / 2, rows, TRUE) + 0.5)
  keys$strings[c(2, 40001)] <- c("rare", "rarer")
  keys$doubles[c(3, 69999)] <- c(-7, 8)
  for (name in names(keys)) {
    key <- keys[[name]]
    codes <- distinct_codes(key)
    expect_identical(match(codes$code, codes$code), match(key, key), label = name)
    expect_identical(codes$count, length(unique(key)), label = name)
    expect_true(all(codes$code >= 1 & codes$code <= codes$count), label = name)
  }
  frame <- data.frame(k = keys$strings, x = seq_len(rows), y = rnorm(rows))
  got <- window_peaks(frame, c(0, 35000), c(35001, 70001), by = "k", empty = "drop")
  expect_identical(got$k, c(NA, NA, "b", "b", "a", "a", "rare", "rarer")[
    order(match(c(NA, NA, "b", "b", "a", "a", "rare", "rarer"), unique(frame$k)))])
  rows_of <- split(seq_len(rows), match(frame$k, unique(frame$k)))
  for (i in seq_len(nrow(got))) {
    mine <- which(frame$k %in% got$k[i] & frame$x > got$start[i] & frame$x < got$stop[i])
    expect_identical(got$row[i], mine[which.max(frame$y[mine])])
  }
})
