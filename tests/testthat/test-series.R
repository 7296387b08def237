# Series in one frame, against a direct loop: each series' rows picked by
# hand, answered alone, and their rows mapped back.

# A string per row for its key, as the package should compare keys: -0 is
# +0, NA is one key and NaN another, a factor by its levels, times by their
# numbers.
key_strings <- function(frame, by) {
  parts <- lapply(by, function(name) {
    key <- frame[[name]]
    if (is.factor(key)) key <- as.character(key)
    if (is.character(key)) return(ifelse(is.na(key), "<NA>", paste0("'", key)))
    key <- unclass(key)
    if (is.logical(key) || is.integer(key)) key <- as.double(key)
    ifelse(is.nan(key), "NaN", ifelse(is.na(key), "<NA>", sprintf("%a", key + 0)))
  })
  do.call(paste, c(parts, sep = "|"))
}

# The series, in order of first appearance, each as its rows.
loop_series <- function(frame, by) {
  keys <- key_strings(frame, by)
  lapply(unique(keys), function(k) which(keys == k))
}

# What `f(part)` gives for each series' rows alone, with `row` mapped back
# and the key columns first.
loop_answer <- function(frame, by, columns, f) {
  parts <- lapply(loop_series(frame, by), function(rows) {
    got <- f(frame[rows, columns, drop = FALSE])
    got$row <- rows[got$row]
    cbind(frame[rep(rows[1], nrow(got)), by, drop = FALSE], got)
  })
  if (length(parts) == 0) {
    got <- f(frame[0, columns, drop = FALSE])
    parts <- list(cbind(frame[0, by, drop = FALSE], got))
  }
  as.list(do.call(rbind, parts))
}

t0 <- as.POSIXct("2024-06-01 00:00", tz = "Asia/Tokyo")

series_frame <- function(rows = 60) {
  set.seed(20261229)
  data.frame(
    time = t0 + sample(0:20, rows, replace = TRUE) * 600,
    level = sample(c(-1, 0, 2, 2, 5, NA), rows, replace = TRUE),
    id = sample(c(3L, 1L, NA, 7L), rows, replace = TRUE),
    name = sample(c("a", "b", NA), rows, replace = TRUE),
    code = factor(sample(c("x", "y", NA), rows, replace = TRUE), levels = c("z", "y", "x")),
    reading = sample(c(1.5, negative_zero, 0, NA, NaN), rows, replace = TRUE),
    day = as.Date("2024-06-01") + sample(0:1, rows, replace = TRUE),
    when = t0 + sample(c(0, 0.25, 0.5), rows, replace = TRUE),
    flag = sample(c(TRUE, FALSE, NA), rows, replace = TRUE),
    stringsAsFactors = FALSE
  )
}

test_that("every window in every series is what the series alone gives, for keys of every kind", {
  frame <- series_frame()
  hours <- t0 + 3600 * c(0, 1, 2, 5)
  shuffled <- frame[sample(nrow(frame)), ]
  bys <- list("id", "name", "code", "reading", "day", "when", "flag",
              c("name", "code"), c("flag", "id", "day"))
  for (points in list(frame, shuffled)) {
    for (by in bys) {
      for (bounds in c("()", "[]")) {
        got <- window_peaks(points, hours, hours + 3600, bounds = bounds,
                            columns = c("time", "level"), by = by)
        want <- loop_answer(points, by, c("time", "level"), function(part) {
          window_peaks(part, hours, hours + 3600, bounds = bounds)
        })
        # The result records the bounds it was answered with.
        expect_bits(as.list(got), structure(want, bounds = bounds))
      }
    }
  }
})

test_that("each window in its own series is what that series alone gives, and a missing series is empty", {
  frame <- series_frame()
  starts <- t0 + 3600 * c(0, 1, 0, 2, 1, NA)
  stops <- starts + 5400
  cases <- list(
    list("id", c(7L, 3L, NA, 99L, 3L, 1L)),
    list("code", factor(c("x", "z", NA, "y", "y", "x"))),
    list("code", c("x", "z", NA, "y", "y", "x")),
    list("reading", c(0, negative_zero, NaN, NA, 1.5, 2)),
    list("when", t0 + c(0.5, 0, 0.25, 9, 0, 0)),
    list(c("name", "flag"), data.frame(flag = c(TRUE, NA, FALSE, TRUE, NA, FALSE),
                                       name = c("a", "b", NA, "q", "a", "b")))
  )
  for (case in cases) {
    by <- case[[1]]
    groups <- if (is.data.frame(case[[2]])) case[[2]] else setNames(data.frame(case[[2]]), by)
    got <- window_peaks(frame, starts, stops, columns = c("time", "level"), by = by,
                        groups = case[[2]])
    expect_identical(names(got)[seq_along(by)], by)
    keys <- key_strings(frame, by)
    wanted <- key_strings(groups, by)
    for (i in seq_along(starts)) {
      rows <- which(keys == wanted[i])
      one <- window_peaks(frame[rows, c("time", "level")], starts[i], stops[i])
      one$row <- rows[one$row]
      # A row picked from `got` leaves the frame's attribute "bounds" behind.
      attr(one, "bounds") <- NULL
      expect_bits(as.list(got[i, names(one)]), as.list(one))
    }
    expect_identical(as.character(got$outcome[6]), "missing_bound")
  }
  # A key no row has gives an empty window, also in a frame of no rows.
  got <- window_peaks(frame, t0, t0 + 3600, columns = c("time", "level"), by = "id",
                      groups = c(99L, 7L))
  expect_identical(as.character(got$outcome), c("empty", "peak"))
  none <- window_peaks(frame[0, ], t0, t0 + 3600, columns = c("time", "level"), by = "id",
                       groups = 1:2)
  expect_identical(as.character(none$outcome), c("empty", "empty"))
  expect_identical(none$id, 1:2)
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
