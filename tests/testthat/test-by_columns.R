# The checks of `by` and `groups`, and the columns they leave.

test_that("unusable by and groups stop with a message naming them", {
  frame <- data.frame(x = 1:4, y = c(1, 3, 2, 4), s = c("a", "b", "a", "b"),
                      l = I(list(1, 2, 3, 4)), d = as.Date("2024-01-01") + 0:3)
  cases <- list(
    list(quote(window_peaks(frame, 0, 5, by = "z")), "by",
         "`by` must be names of columns of `points`, not \"z\", which it lacks."),
    list(quote(window_peaks(frame, 0, 5, columns = 1:2, by = 2)), "by",
         "`by` must be columns other than the positions' and the values', not column 2, which `columns` picks."),
    list(quote(window_peaks(frame, 0, 5, by = c(3, 3))), "by",
         "`by` must be NULL or distinct column names or numbers of `points` (it has 5 columns), not a double vector of length 2."),
    list(quote(window_peaks(frame, 0, 5, by = TRUE)), "by",
         "`by` must be NULL or distinct column names or numbers of `points` (it has 5 columns), not TRUE."),
    list(quote(window_peaks(frame, 0, 5, by = "l")), "by",
         "`by` must be columns of `points` that hold vectors, as column \"l\" does not, not a list of length 4."),
    list(quote(window_peaks(frame, 0, 5, groups = "a")), "groups",
         "`groups` must be NULL without `by`, not \"a\"."),
    # before the frame's columns, which a forgotten `by` leaves unusable
    list(quote(window_peaks(frame[c("s", "x", "y")], 0, 5, groups = "a")), "groups",
         "`groups` must be NULL without `by`, not \"a\"."),
    list(quote(window_peaks(frame, c(0, 1), 5, by = "s", groups = c("a", "b", "a"))), "groups",
         "`groups` must be one key for each of the 2 windows, not 3 of them."),
    list(quote(window_peaks(frame, 0, 5, by = c("s", "d"), groups = "a")), "groups",
         "`groups` must be a data frame with the `by` columns \"s\", \"d\", as there are several, not \"a\"."),
    list(quote(window_peaks(frame, 0, 5, by = c("s", "d"), groups = data.frame(s = "a"))), "groups",
         "`groups` must be a data frame with the `by` columns \"s\", \"d\", not one without \"d\"."),
    list(quote(window_peaks(frame, 0, 5, by = "d", groups = "2024-01-01")), "groups",
         "`groups` must be keys of the kind of `by` column \"d\" (Date), not \"2024-01-01\"."),
    list(quote(window_peaks(frame, 0, 5, by = "s", groups = list("a"))), "groups",
         "`groups` must be NULL, a vector of keys or a data frame of them, not a list."),
    list(quote(find_peaks(frame, 1, columns = c("x", "y"), by = "y")), "by",
         "`by` must be columns other than the positions' and the values', not column 2, which `columns` picks."),
    list(quote(find_peaks(frame, 1, by = "s", baseline = 1:3)), "baseline",
         "`baseline` must be NULL or a numeric vector of 4 values, one per row of `points`, not an integer vector of length 3.")
  )
  for (case in cases) {
    expect_tolvarin_error(eval(case[[1]]), case[[2]], case[[3]])
  }
  # Keys of another class than the column's compare as match() compares them.
  got <- window_peaks(frame, 0, 5, by = "s", groups = factor(c("b", "c")))
  expect_identical(got$row, c(4L, NA))
})

test_that("with by, the positions and values are by default the first two other columns", {
  frame <- data.frame(sensor = c("a", "b", "a"), time = c(1, 2, 3), level = c(4, 6, 5),
                      more = c(9, 9, 9))
  want <- window_peaks(frame, 0, 4, columns = c("time", "level"), by = "sensor")
  expect_identical(window_peaks(frame, 0, 4, by = "sensor"), want)
  expect_identical(window_peaks(frame[c(2, 1, 3, 4)], 0, 4, by = "sensor"), want)
  expect_identical(find_peaks(frame, 5, by = 1),
                   find_peaks(frame, 5, columns = 2:3, by = 1))
  expect_tolvarin_error(window_peaks(frame[1:2], 0, 4, by = "sensor"), "points")
})

test_that("a `by` that takes the values' or the positions' column after a column of keys is told as such", {
  # A sensor column first, then the positions and the values: `by` naming
  # one of those leaves the keys where the positions would be read.
  frame <- data.frame(sensor = c("a", "b", "a"), position = c(1, 2, 3), value = c(4, 6, 5))
  advice <- "; choose the positions and values with `columns =` and the series with `by =`."
  cases <- list(
    list(quote(window_peaks(frame, 0, 4, by = "value")), paste0(
      "`by` must be columns other than the positions' and the values', not column 3 (\"value\"), ",
      "which holds the values; around it, the positions would be read from column 1 (\"sensor\"), ",
      "which holds character keys", advice)),
    list(quote(find_peaks(frame, 1, by = "position")), paste0(
      "not column 2 (\"position\"), which holds the positions; around it, the positions would be ",
      "read from column 1 (\"sensor\"), which holds character keys", advice)),
    list(quote(estimate_noise(transform(frame, sensor = factor(sensor)), by = 3)),
         "not column 3 (\"value\"), which holds the values; around it, the positions would be read from column 1 (\"sensor\"), which holds factor keys"),
    list(quote(find_baseline(frame, 1, by = "value")), "which holds the values")
  )
  for (case in cases) expect_tolvarin_error(eval(case[[1]]), "by", case[[2]])
  # With more columns of numbers, going around the `by` column reads them,
  # and the keys left where the positions would be are told as before.
  frame$site <- c(1, 1, 2)
  expect_tolvarin_error(window_peaks(frame, 0, 4, by = "value"), "points",
                        "column 1 (\"sensor\") holds character keys")
  # The series named, the values' column is read.
  expect_identical(window_peaks(frame, 0, 4, by = "sensor")$row, c(3L, 2L))
})
