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
    like(cbind(frame[rep(rows[1], nrow(got)), by, drop = FALSE], got), got)
  })
  if (length(parts) == 0) {
    got <- f(frame[0, columns, drop = FALSE])
    parts <- list(like(cbind(frame[0, by, drop = FALSE], got), got))
  }
  as.list(stack_answers(parts))
}

# The answers of the series one by one, stacked as one call's answer, with
# the attributes one call's answer carries (its bounds, its extreme).
stack_answers <- function(parts) like(do.call(rbind, parts), parts[[1]])

like <- function(frame, answer) {
  for (name in c("bounds", "extreme")) attr(frame, name) <- attr(answer, name)
  frame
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

# Numbers for positions and values with every edge the answers must keep:
# -0 and +0, NA and NaN, infinite positions, ties in value.
edge_frame <- function(rows = 90) {
  frame <- series_frame(rows)
  set.seed(20261221)
  frame$x <- sample(c(-2, negative_zero, 0, 1, 1, 2.5, 3, NA, NaN, Inf, -Inf), rows, replace = TRUE)
  frame$y <- sample(c(4, 4, negative_zero, 0, -1, NA, NaN, 7), rows, replace = TRUE)
  frame
}
edge_starts <- c(-Inf, negative_zero, 0, 1, -2, NA, 3, 2.5, -Inf, 1, -Inf)
edge_stops <- c(Inf, 0, 2.5, 1, 3, 3, 1, Inf, NaN, 1, -Inf)
edge_bys <- list("id", "name", "code", "reading", "day", "when", "flag",
                 c("name", "code"), c("reading", "flag", "day"))

test_that("all series in one batch answer as each series alone, at every edge of positions, values and bounds", {
  frame <- edge_frame()
  # Finite positions in order (ranked by series alone, read in rank order),
  # all rows in position order, in row order, shuffled (ranked by series and
  # position, read by rank).
  finite <- which(is.finite(frame$x))
  orders <- list(finite[order(frame$x[finite])], order(frame$x), seq_len(nrow(frame)),
                 sample(nrow(frame)))
  for (rows in orders) {
    points <- frame[rows, ]
    for (by in edge_bys) {
      for (bounds in c("()", "[)", "(]", "[]")) {
        got <- window_peaks(points, edge_starts, edge_stops, bounds = bounds,
                            columns = c("x", "y"), by = by)
        want <- loop_answer(points, by, c("x", "y"), function(part) {
          window_peaks(part, edge_starts, edge_stops, bounds = bounds)
        })
        expect_bits(as.list(got), want)
      }
    }
  }
})

test_that("each window in its own series answers as that series alone, at every edge, a missing series empty", {
  frame <- edge_frame()
  set.seed(20261222)
  windows <- length(edge_starts)
  # Keys that rows have, in any order, and keys that no row has.
  groups_of <- function(by) {
    keys <- frame[sample(nrow(frame), 3 * windows, replace = TRUE), by, drop = FALSE]
    keys <- keys[seq_len(3 * windows), , drop = FALSE]
    keys[c(2, 7, 20), ] <- frame[1, by, drop = FALSE]
    missing <- c(5, 12)
    for (name in by) {
      keys[[name]][missing] <- if (is.character(keys[[name]])) "nowhere"
        else if (is.factor(keys[[name]])) factor("z", levels = levels(keys[[name]]))
        else if (is.logical(keys[[name]])) keys[[name]][missing]
        else keys[[name]][missing] + 1e6
    }
    keys
  }
  starts <- rep(edge_starts, 3)
  stops <- rep(edge_stops, 3)
  finite <- which(is.finite(frame$x))
  for (rows in list(finite[order(frame$x[finite])], order(frame$x), sample(nrow(frame)))) {
    points <- frame[rows, ]
    for (by in edge_bys) {
      keys <- groups_of(by)
      groups <- if (length(by) == 1) keys[[by]] else keys
      theirs <- key_strings(points, by)
      wanted <- key_strings(keys, by)
      for (bounds in c("()", "[)", "(]", "[]")) {
        got <- window_peaks(points, starts, stops, bounds = bounds, columns = c("x", "y"),
                            by = by, groups = groups)
        want <- stack_answers(lapply(seq_along(starts), function(i) {
          mine <- which(theirs == wanted[i])
          # A lone window turned round warns so; here it is one of many.
          one <- suppressWarnings(window_peaks(points[mine, c("x", "y")], starts[i], stops[i],
                                               bounds = bounds),
                                  classes = "tolvarin_warning_turned_round")
          one$row <- mine[one$row]
          one
        }))
        expect_bits(as.list(like(got[names(want)], got)), as.list(want))
        expect_bits(as.list(got[by]), as.list(keys))
      }
    }
  }
})

test_that("a window at each row, in the row's own series, answers as each series alone", {
  frame <- edge_frame()
  finite <- which(is.finite(frame$x))
  for (rows in list(finite[order(frame$x[finite])], order(frame$x), sample(nrow(frame)))) {
    points <- frame[rows, ]
    for (by in c("name", "reading", "when")) {
      got <- window_peaks(points, points$x - 1, points$x, bounds = "(]", columns = c("x", "y"),
                          by = by, groups = points[[by]])
      # The same keys as a copy of another class go the general way.
      other <- if (is.character(points[[by]])) factor(points[[by]]) else points[by]
      expect_identical(window_peaks(points, points$x - 1, points$x, bounds = "(]",
                                    columns = c("x", "y"), by = by, groups = other)$row, got$row)
      theirs <- key_strings(points, by)
      want <- stack_answers(lapply(seq_len(nrow(points)), function(i) {
        mine <- which(theirs == theirs[i])
        one <- window_peaks(points[mine, c("x", "y")], points$x[i] - 1, points$x[i], bounds = "(]")
        one$row <- mine[one$row]
        one
      }))
      expect_bits(as.list(like(got[names(want)], got)), as.list(want))
    }
  }
})

test_that("a window at each row with starts that rise with the rows answers as with any other starts", {
  # Rows in position order, all finite: a window at each row in its row's
  # series, with starts that never fall, is taken in the rows' rank order
  # without ordering the windows; a falling or missing start goes the
  # general way. Both answer as each series alone.
  frame <- edge_frame()
  finite <- which(is.finite(frame$x))
  points <- frame[finite[order(frame$x[finite])], ]
  x <- points$x
  n <- nrow(points)
  swapped <- replace(x - 1, c(3, 4), (x - 1)[c(4, 3)] + c(1, -1))
  cases <- list(
    rising = list(x - 1, x + 0.5),
    `equal starts, falling stops` = list(floor(x), rev(x) + 2),
    `signed zeros, infinite bounds` = list(c(-Inf, ifelse(x[-1] == 0, negative_zero, x[-1])),
                                           c(x[-n], Inf)),
    `a start that falls` = list(swapped, x),
    `a missing start` = list(replace(x - 1, 5, NA), x),
    `a missing stop` = list(x - 1, replace(x, 6, NaN)))
  for (name in names(cases)) {
    starts <- cases[[name]][[1]]
    stops <- cases[[name]][[2]]
    for (by in c("name", "code", "reading", "when", "flag")) {
      theirs <- key_strings(points, by)
      for (bounds in c("()", "[)", "(]", "[]")) {
        got <- window_peaks(points, starts, stops, bounds = bounds, columns = c("x", "y"),
                            by = by, groups = points[[by]])
        want <- stack_answers(lapply(seq_len(n), function(i) {
          mine <- which(theirs == theirs[i])
          # A lone window turned round warns so; here it is one of many.
          one <- suppressWarnings(window_peaks(points[mine, c("x", "y")], starts[i], stops[i],
                                               bounds = bounds))
          one$row <- mine[one$row]
          one
        }))
        expect_bits(as.list(like(got[names(want)], got)), as.list(want))
      }
    }
  }
})

test_that("a window at each row answers as each series alone when rows lie at infinite or missing positions", {
  # A row at -Inf, Inf or NA is in no window, its own included, but its
  # window, in its row's series, holds that series' other rows. Rows at
  # either end of a series, in position order (an NA last) or not, against
  # the same rows all finite in position order, which take the windows in
  # rank order when the starts never fall.
  ends <- list(c(-Inf, Inf), c(Inf, -Inf), c(-Inf, NA), c(NA, Inf), c(NaN, -Inf), c(Inf, Inf))
  inner <- data.frame(k = c("a", "b", "a", "b", "a", "a", "b"), x = c(1, 0.5, 2, 2, 2, 3, 4),
                      y = c(5, 9, 7, 9, 7, NA, 1), stringsAsFactors = FALSE)
  starts <- c(0, 0.5, 1, -Inf, 2, 2, 3)
  stops <- c(3, 4, 2, 2, Inf, 3, Inf)
  for (end in ends) {
    outer <- data.frame(k = c("a", "b", "a", "b"), x = rep(end, each = 2), y = c(8, 6, 10, 10),
                        stringsAsFactors = FALSE)
    every <- rbind(outer[1:2, ], inner, outer[3:4, ])
    in_order <- every[order(every$x, na.last = TRUE), ]
    shuffled <- c(5, 11, 1, 8, 3, 10, 6, 2, 9, 4, 7)
    frames <- list(in_order = in_order, given = every, shuffled = every[shuffled, ],
                   finite = in_order[is.finite(in_order$x), ])
    for (name in names(frames)) {
      points <- frames[[name]]
      n <- nrow(points)
      # Starts that never fall, and the same windows in another order.
      at <- rep_len(seq_along(starts), n)
      rising <- list(sort(starts)[at], stops[order(starts)][at])
      falling <- list(starts[rev(at)], stops[rev(at)])
      for (windows in list(rising, falling)) {
        for (bounds in c("()", "[)", "(]", "[]")) {
          got <- window_peaks(points, windows[[1]], windows[[2]], bounds = bounds,
                              columns = c("x", "y"), by = "k", groups = points$k)
          want <- stack_answers(lapply(seq_len(n), function(i) {
            mine <- which(points$k == points$k[i])
            one <- window_peaks(points[mine, c("x", "y")], windows[[1]][i], windows[[2]][i],
                                bounds = bounds)
            one$row <- mine[one$row]
            one
          }))
          expect_bits(as.list(like(got[names(want)], got)), as.list(want))
        }
      }
    }
  }
  # The cases that were answered from the rows outside every series.
  p <- data.frame(k = "a", x = c(1, Inf), y = c(5, 7))
  got <- window_peaks(p, c(0, 2), c(1, Inf), bounds = "(]", by = "k", groups = c("a", "a"))
  expect_identical(as.character(got$outcome), c("peak", "empty"))
  d <- data.frame(k = c(1L, 1L), pos = c(1, -Inf), val = c(2, 0))
  got <- window_peaks(d, c(0, 0.5), c(3, 1.5), by = "k", groups = c(1L, 1L))
  expect_identical(got$row, c(1L, 1L))
})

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

test_that("series that each lie in one run of rows are told as such, in any order of their keys", {
  set.seed(20240613)
  # Whether each series' rows are one run, against a look at each series.
  runs_of <- function(keys) {
    found <- series_of(keys)$runs
    code <- do.call(paste, lapply(keys, function(key) match(key, key)))
    expect_identical(found, all(vapply(split(seq_along(code), code), function(r) {
      all(diff(r) == 1)
    }, TRUE)))
    found
  }
  key <- rep(sample(1:9, 5), c(4096, 1, 8191, 3, 5000))
  expect_true(runs_of(list(key)))
  expect_true(runs_of(list(sort(key))))
  expect_true(runs_of(list(rev(key))))
  expect_true(runs_of(list(integer())))
  # A series met again after its run is not one run.
  expect_false(runs_of(list(c(key, key[1]))))
  expect_false(runs_of(list(sample(key))))
  # Keys of every kind, and several columns: the series one after another in
  # their order of first appearance, the other way round, and as they come.
  frame <- series_frame()
  bys <- list("id", "name", "code", "reading", "day", "when", "flag",
              c("name", "code"), c("flag", "id", "day"))
  hours <- t0 + 3600 * c(0, 1, 2, 5)
  for (by in bys) {
    series <- loop_series(frame, by)
    layouts <- list(frame[unlist(series), ], frame[unlist(rev(series)), ], frame)
    for (k in seq_along(layouts)) {
      points <- layouts[[k]]
      rownames(points) <- NULL
      keys <- read_points(points, c("time", "level"), by)$keys
      expect_identical(runs_of(keys), k < 3 && length(series) > 1 || length(series) == 1,
                       label = paste(by, collapse = ", "))
      got <- window_peaks(points, hours, hours + 3600, bounds = "[)",
                          columns = c("time", "level"), by = by)
      want <- loop_answer(points, by, c("time", "level"), function(part) {
        window_peaks(part, hours, hours + 3600, bounds = "[)")
      })
      expect_bits(as.list(got), structure(want, bounds = "[)"))
    }
  }
})

test_that("the record's order of the rows by series and position is a direct sort's, in every layout", {
  set.seed(20240615)
  frame <- series_frame(300)
  frame$x <- as.double(frame$time) - as.double(t0)
  frame$x[sample(300, 6)] <- c(NA, NaN, Inf, -Inf, Inf, NA)
  # Each series' rows, and the same with their positions in order.
  by <- "name"
  series <- loop_series(frame, by)
  timed <- lapply(series, function(r) r[order(frame$x[r], method = "radix")])
  finite <- frame[is.finite(frame$x), ]
  layouts <- list(
    "as they come" = frame, shuffled = frame[sample(300), ], "series by series" = frame[unlist(series), ],
    "series by series in time" = frame[unlist(timed), ],
    "in time" = finite[order(finite$x, method = "radix"), ],
    "series by series in time, finite" = finite[unlist(lapply(loop_series(finite, by), function(r) {
      r[order(finite$x[r], method = "radix")]
    })), ]
  )
  for (name in names(layouts)) {
    points <- layouts[[name]]
    rownames(points) <- NULL
    keys <- key_strings(points, by)
    sid <- match(keys, unique(keys))
    x <- points$x
    rows <- which(is.finite(x))
    runs <- all(vapply(split(seq_along(sid), sid), function(r) all(diff(r) == 1), TRUE))
    ascending <- !anyNA(x) && all(vapply(split(x, sid), function(v) !is.unsorted(v), TRUE))
    data <- read_points(points, c("x", "level"), by)
    expect_identical(series_ids(data), sid, label = name)
    expect_identical(runs_in_order(data), runs && ascending, label = name)
    expect_identical(series_order(data), rows[order(sid[rows], x[rows], method = "radix")],
                     label = name)
    # Every family that reads the order answers as each series alone.
    got <- find_peaks(points, 1800, columns = c("x", "level"), by = by)
    want <- loop_answer(points, by, c("x", "level"), function(part) find_peaks(part, 1800))
    expect_bits(as.list(got), want)
    base <- find_baseline(points, 1800, columns = c("x", "level"), by = by)
    alone <- numeric(nrow(points))
    for (r in loop_series(points, by)) alone[r] <- find_baseline(points[r, c("x", "level")], 1800)
    expect_identical(base, alone, label = name)
  }
  # A fall of the positions inside a run past the first blocks read, and
  # one at the start of a run there.
  rows <- c(4096, 6000)
  x <- unlist(lapply(rows, seq_len))
  for (fall in c(9000, 4097)) {
    moved <- x
    moved[fall] <- -1
    data <- read_points(cbind(rep(1:2, rows), moved, 1), c(2, 3), 1)
    expect_identical(runs_in_order(data), fall == 4097)
  }
})

test_that("whole numbers are told from fractions past the first rows read", {
  x <- c(as.double(1:6000), NA, NaN, Inf, -Inf)
  expect_true(whole_numbers(x))
  expect_false(whole_numbers(replace(x, 5000, 0.5)))
  expect_true(whole_numbers(double()))
})

# ---- roads by layout, and empty = "drop" ------------------------------------------

# The answer of each series alone (window_peaks() without `by` over its
# rows), stacked as one call with `by` gives it, or with `groups` each
# window over the rows of its own series; with `empty = "drop"` the pairs
# kept are those whose window held rows of their series.
series_alone <- function(points, by, starts, stops, bounds, extreme = "max",
                         empty = "keep", groups = NULL) {
  if (is.null(groups)) {
    want <- loop_answer(points, by, c("x", "y"), function(part) {
      window_peaks(part, starts, stops, bounds = bounds, extreme = extreme)
    })
    want <- like(as.data.frame(want, stringsAsFactors = FALSE), want)
  } else {
    theirs <- key_strings(points, by)
    keys <- if (is.data.frame(groups)) groups else setNames(data.frame(groups), by)
    wanted <- key_strings(keys, by)
    starts <- rep_len(starts, length(wanted))
    stops <- rep_len(stops, length(wanted))
    want <- stack_answers(lapply(seq_along(wanted), function(i) {
      mine <- which(theirs == wanted[i])
      one <- suppressWarnings(window_peaks(points[mine, c("x", "y")], starts[i], stops[i],
                                           bounds = bounds, extreme = extreme),
                              classes = "tolvarin_warning_turned_round")
      one$row <- mine[one$row]
      one
    }))
  }
  if (empty == "drop") {
    held <- which(want$outcome %in% c("peak", "all_missing"))
    want <- like(want[held, , drop = FALSE], want)
    rownames(want) <- NULL
  }
  want
}

# `got` (a result of window_peaks(by =)) holds the answers of `want`, to the
# bit; with groups, only the columns of the windows' answers are compared.
expect_alone <- function(got, want, label) {
  got <- as.list(like(as.data.frame(got)[names(want)], got))
  want <- as.list(want)
  # One look when they agree; the comparison that tells the difference when
  # they do not.
  if (identical(got, want, num.eq = FALSE)) return(succeed())
  expect_bits(got, want)
  fail(label)
}

# Readings of `series` series in each layout: each series a run of rows in
# position order, the runs in the other order of their keys, each a run in
# no order, all rows in position order (series interleaved), one series,
# and shuffled.
layout_frames <- function(rows, series, pool) {
  frame <- data.frame(k = sample(series, rows, replace = TRUE),
                      x = sample(pool, rows, replace = TRUE),
                      y = sample(c(4, 4, negative_zero, 0, -1, NA, NaN, 7, 2.5), rows,
                                 replace = TRUE))
  first <- match(frame$k, unique(frame$k))
  layouts <- list(
    "runs in position order" = frame[order(first, frame$x, na.last = TRUE), ],
    "runs in reversed key order" = frame[order(-frame$k, frame$x, na.last = TRUE), ],
    "runs in no order" = frame[order(frame$k), ],
    "position order" = frame[order(frame$x, na.last = TRUE), ],
    "one series" = transform(frame[order(frame$x), ], k = 1L),
    "shuffled" = frame[sample(rows), ])
  lapply(layouts, function(f) {
    rownames(f) <- NULL
    f
  })
}

# Windows of every shape the roads tell apart: tiles (each stop the next
# start), tiles with gaps and given in reverse, overlapping, nested, in no
# order and repeated, with missing and infinite bounds.
window_shapes <- list(
  tiles = list(c(-2, 0, 1, 2.5), c(0, 1, 2.5, 4)),
  "tiles with gaps, reversed" = list(c(3, 1.5, -1), c(4, 2, 1)),
  "tiles, a missing bound" = list(c(-Inf, 0, 1, NA), c(0, 1, 2, 3)),
  overlapping = list(c(-1, 0, 0.5, 1, 2), c(1, 1.5, 2.5, 3, 9)),
  nested = list(c(-3, -1, 0, 0.5), c(5, 3, 2, 1)),
  "no order, repeated" = list(c(1, -Inf, 1, 0, NaN, 2), c(2, 0, 2, Inf, 1, 1))
)

test_that("every window in every series answers as each series alone in every layout, kept or dropped", {
  set.seed(20270110)
  pool <- c(-2, negative_zero, 0, 1, 1, 1.5, 2, 3, Inf, -Inf)
  for (series in c(3, 20)) {
    frames <- layout_frames(100, series, pool)
    for (layout in names(frames)) {
      points <- frames[[layout]]
      for (k in seq_along(window_shapes)) {
        w <- window_shapes[[k]]
        # Every kind of bound over tiles, which each kind puts in a form of
        # its own; one kind of each over the others, in turn.
        kinds <- c("()", "[)", "(]", "[]")
        if (k > 3) kinds <- kinds[k - 2]
        for (bounds in kinds) {
          extreme <- if (bounds %in% c("()", "[]")) "max" else "min"
          want <- series_alone(points, "k", w[[1]], w[[2]], bounds, extreme)
          held <- which(want$outcome %in% c("peak", "all_missing"))
          for (empty in c("keep", "drop")) {
            got <- window_peaks(points, w[[1]], w[[2]], bounds = bounds, extreme = extreme,
                                columns = c("x", "y"), by = "k", empty = empty)
            if (empty == "drop") {
              want <- like(want[held, , drop = FALSE], want)
              rownames(want) <- NULL
            }
            expect_alone(got, want, paste(series, layout, names(window_shapes)[k], bounds, empty))
          }
        }
      }
    }
  }
})

test_that("empty = \"drop\" is the kept answer without the pairs that hold no row, on both sides of each switch", {
  # 300 series of 3 readings each, one series after another in position.
  set.seed(20270111)
  count <- 300L
  frame <- data.frame(k = rep(seq_len(count), each = 3),
                      x = rep(seq_len(count), each = 3) + c(0.1, 0.5, 0.9),
                      y = sample(c(1, 2, 2, NA), 3 * count, replace = TRUE))
  shuffled <- frame[sample(nrow(frame)), ]
  rownames(shuffled) <- NULL
  kept_held <- function(points, starts, stops, bounds) {
    kept <- window_peaks(points, starts, stops, bounds, by = "k")
    held <- kept[kept$outcome %in% c("peak", "all_missing"), ]
    rownames(held) <- NULL
    held
  }
  # Tiles of a third: pairs of series and tiles beyond the rows' number
  # found by sorting the rows' codes; tiles of 10 by counting them.
  thirds <- seq(0, count + 1, by = 1 / 3)
  tens <- seq(0, count + 10, by = 10)
  for (tiles in list(thirds, tens)) {
    for (points in list(frame, shuffled)) {
      got <- window_peaks(points, tiles[-length(tiles)], tiles[-1], "[)", by = "k", empty = "drop")
      expect_identical(got, kept_held(points, tiles[-length(tiles)], tiles[-1], "[)"))
    }
  }
  expect_identical(nrow(window_peaks(frame, thirds[-length(thirds)], thirds[-1], "[)", by = "k",
                                     empty = "drop")), 3L * count)
  # Windows that overlap: each series holds rows in two, found a block of
  # series at a time.
  starts <- seq_len(count) - 0.5
  for (points in list(frame, shuffled)) {
    got <- window_peaks(points, starts, starts + 1.45, by = "k", empty = "drop")
    expect_identical(got, kept_held(points, starts, starts + 1.45, "()"))
    expect_identical(nrow(got), 2L * count - 1L)
  }
  data <- read_points(shuffled, c("x", "y"), "k")
  windows <- list(starts = c(2.5, 0, 1, 7, NA), stops = c(4.6, 3, 1.2, 20, 3))
  one <- ranked_series_answers(data, windows, "()", TRUE)
  expect_identical(ranked_series_answers(data, windows, "()", TRUE, block_pairs = 9), one)
  expect_identical(ranked_series_answers(data, windows, "()", TRUE, block_pairs = 1), one)
  # Without `by`, the windows that hold no row are left out.
  points <- cbind(c(1, 2, 3, 5), c(4, NA, 6, 1))
  kept <- window_peaks(points, c(0, 1.5, 3.5, NA, 2.5), c(1.5, 2.5, 4.5, 9, 9))
  dropped <- window_peaks(points, c(0, 1.5, 3.5, NA, 2.5), c(1.5, 2.5, 4.5, 9, 9), empty = "drop")
  want <- kept[c(1, 2, 5), ]
  rownames(want) <- NULL
  expect_identical(dropped, want)
  expect_identical(as.character(dropped$outcome), c("peak", "all_missing", "peak"))
})

test_that("the ends of windows are found a run at a time or by halving, and ties among shuffled rows go to the lowest row", {
  set.seed(20270112)
  # Three series, many windows: each series' ranks searched a run at a
  # time; sixty series of a few rows and few windows: by halving within
  # each.
  for (series in c(3, 60)) {
    frames <- layout_frames(180, series, c(0, 0.5, 1, 1, 2, 3.5, 4, Inf))
    count <- if (series == 3) 120 else 4
    starts <- sort(runif(count, -1, 4))
    stops <- starts + sample(c(0.5, 1, 3), count, replace = TRUE)
    for (layout in c("runs in no order", "runs in position order", "shuffled",
                     "position order")) {
      points <- frames[[layout]]
      data <- read_points(points, c("x", "y"), "k")
      way <- rank_search_way(rank_space(data), 2 * length(starts) * points_series(data)$count)
      expect_identical(way, if (layout == "position order") "all"
                       else if (series == 3) "runs" else "halving", label = layout)
      got <- window_peaks(points, starts, stops, bounds = "[]", columns = c("x", "y"), by = "k")
      expect_alone(got, series_alone(points, "k", starts, stops, "[]"), layout)
      # A window at each row, in its row's series.
      own <- rank_search_way(rank_space(data), 2 * nrow(points))
      expect_identical(own, if (layout == "position order") "all"
                       else if (series == 3) "runs" else "halving", label = layout)
      got <- window_peaks(points, points$x - 1, points$x, bounds = "(]", columns = c("x", "y"),
                          by = "k", groups = points$k, empty = "drop")
      want <- series_alone(points, "k", points$x - 1, points$x, "(]", empty = "drop",
                           groups = points$k)
      expect_alone(got, want, layout)
    }
  }
  # Rows in position order: the runs of few series with many searches each,
  # with an infinite position and all finite (the series' ranks then blocks
  # of the rows ordered by key, which come in no order of first rows). A
  # window at each row over its series' rows is that series' window alone.
  for (pool in list(c(seq(0, 20, by = 0.5), Inf), seq(0, 20, by = 0.5))) {
    points <- layout_frames(4000, 3, pool)[["position order"]]
    data <- read_points(points, c("x", "y"), "k")
    expect_identical(rank_search_way(rank_space(data), 2 * nrow(points)), "runs")
    want <- window_peaks(points[, c("x", "y")], points$x - 1, points$x + 0.5)
    for (k in unique(points$k)) {
      mine <- which(points$k == k)
      one <- window_peaks(points[mine, c("x", "y")], points$x[mine] - 1, points$x[mine] + 0.5)
      one$row <- mine[one$row]
      want[mine, ] <- one
    }
    got <- window_peaks(points, points$x - 1, points$x + 0.5, columns = c("x", "y"), by = "k",
                        groups = points$k)
    expect_alone(got, want, "runs in position order")
  }
  # Many equal values over shuffled rows, in windows of nearly all rows:
  # the tied ranks read together, or, past the rows' number, the rows
  # ranked by value.
  for (windows in c(10, 300)) {
    points <- data.frame(k = rep(1:2, 200), x = sample(400), y = sample(c(1, 1, 1, NA), 400, TRUE))
    starts <- runif(windows, 0, 5)
    got <- window_peaks(points, starts, 400 - starts, by = "k")
    expect_alone(got, series_alone(points, "k", starts, 400 - starts, "()"), windows)
  }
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

test_that("the roads answer keys of every kind, groups of keys no row has, and data.tables and tibbles alike", {
  set.seed(20270114)
  frame <- edge_frame()
  hours <- list(tiles = list(c(-2, 0, 1, 2.5), c(0, 1, 2.5, 4)),
                overlapping = list(c(-1, 0, 1), c(1.5, 2.5, Inf)))
  finite <- frame[is.finite(frame$x), ]
  layouts <- list(as_given = frame, runs = finite[order(match(finite$name, unique(finite$name)),
                                                        finite$x), ],
                  shuffled = frame[sample(nrow(frame)), ])
  for (layout in names(layouts)) {
    points <- layouts[[layout]]
    rownames(points) <- NULL
    for (by in list("name", "code", "reading", "when", c("name", "flag"))) {
      for (w in hours) {
        got <- window_peaks(points, w[[1]], w[[2]], bounds = "[)", extreme = "min",
                            columns = c("x", "y"), by = by, empty = "drop")
        want <- series_alone(points, by, w[[1]], w[[2]], "[)", "min", "drop")
        expect_alone(got, want, paste(layout, paste(by, collapse = "+")))
      }
    }
    # Each window in its own series, keys that no row has left out.
    groups <- c(points$name[1:5], "nowhere", NA, "a", "nowhere")
    starts <- c(-2, -1, 0, 0.5, 1, 0, -Inf, NA, 1)
    for (empty in c("keep", "drop")) {
      got <- window_peaks(points, starts, starts + 2, bounds = "(]", columns = c("x", "y"),
                          by = "name", groups = groups, empty = empty)
      want <- series_alone(points, "name", starts, starts + 2, "(]", empty = empty,
                           groups = groups)
      expect_alone(got, want, paste(layout, empty))
      expect_identical(got$name, groups[if (empty == "keep") seq_along(groups)
                                        else which(want$outcome %in% c("peak", "all_missing"))])
    }
  }
  got <- window_peaks(frame, hours$tiles[[1]], hours$tiles[[2]], columns = c("x", "y"),
                      by = "code", empty = "drop")
  skip_if_not_installed("data.table")
  table <- window_peaks(data.table::as.data.table(frame), hours$tiles[[1]], hours$tiles[[2]],
                        columns = c("x", "y"), by = "code", empty = "drop")
  expect_s3_class(table, "data.table")
  expect_identical(as.data.frame(table), like(as.data.frame(got), got))
  skip_if_not_installed("tibble")
  tib <- window_peaks(tibble::as_tibble(frame), hours$tiles[[1]], hours$tiles[[2]],
                      columns = c("x", "y"), by = "code", empty = "drop")
  expect_s3_class(tib, "tbl_df")
  expect_identical(as.data.frame(tib), like(as.data.frame(got), got))
  skip_if_not_installed("bit64")
  keyed <- data.frame(x = c(1, 2, 3, 5, 6), y = c(3, 1, 2, 9, 9))
  keyed$k <- bit64::as.integer64(c("0", NA, "0", "-5", NA))
  got <- window_peaks(keyed, c(0, 4), c(4, 9), columns = c("x", "y"), by = "k", empty = "drop")
  expect_identical(as.character(got$k), c("0", NA, NA, "-5"))
  expect_identical(got$row, c(1L, 2L, 5L, 4L))
})
