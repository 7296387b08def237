# The answers of each chunk of `points`, cut after the rows in `ends`.
chunk_answers <- function(points, ends, starts, stops) {
  bounds <- c(0, ends, nrow(points))
  lapply(seq_len(length(bounds) - 1), function(k) {
    rows <- seq_len(bounds[k + 1] - bounds[k]) + bounds[k]
    peakvalues_batch(points[rows, , drop = FALSE], starts, stops)
  })
}

expect_combines_to_one_call <- function(points, ends, starts, stops) {
  answers <- chunk_answers(points, ends, starts, stops)
  whole <- peakvalues_batch(points, starts, stops)
  expect_bits(peakvalues_combine(answers), whole)
  expect_bits(Reduce(peakvalues_combine, answers), whole)
}

# For many random cases: the cases whose combined answers, all at once or
# two at a time, are not bit for bit those of one call.
not_combining <- function(cases) {
  Filter(function(case) {
    answers <- do.call(chunk_answers, case)
    whole <- peakvalues_batch(case$points, case$starts, case$stops)
    !identical(peakvalues_combine(answers), whole, num.eq = FALSE) ||
      !identical(Reduce(peakvalues_combine, answers), whole, num.eq = FALSE)
  }, cases)
}


test_that("chunks combine to one call where the largest value across them would not", {
  # Each window (0, 10) over rows cut after the rows in `ends`.
  cases <- list(
    list("an empty chunk's 0 does not beat a negative peak",
         pts(c(20, 1), c(5, -3)), 1),
    list("nor a negative -Inf",
         pts(c(20, 21, 1), c(5, 1, -Inf)), c(1, 2)),
    list("of equal peaks the earlier chunk keeps the window",
         pts(c(1, 2), c(4, 4)), 1),
    list("-0 in the earlier chunk against +0 in the later",
         pts(c(1, 2), c(negative_zero, 0)), 1),
    list("+0 in the earlier chunk against -0 in the later",
         pts(c(1, 2), c(0, negative_zero)), 1),
    list("a larger value later wins",
         pts(c(1, 2, 3), c(-2, -1, 7)), c(1, 2)),
    list("all missing, then empty: no value",
         pts(c(1, 20), c(NA, 1)), 1),
    list("empty, then all missing: no value, not 0",
         pts(c(20, 1), c(1, NaN)), 1),
    list("all missing, then a peak",
         pts(c(1, 2), c(NaN, -5)), 1),
    list("twins at one position in two chunks",
         pts(c(3, 3, 3), c(2, 2, 2)), c(1, 2)),
    list("empty everywhere",
         pts(c(20, 30), c(1, 2)), 1),
    list("0-row chunks around and between",
         pts(c(1, 2), c(-1, 3)), c(0, 1, 1, 2)),
    list("one chunk", pts(c(1, 2), c(-1, 3)), integer(0))
  )
  for (case in cases) {
    expect_combines_to_one_call(case[[2]], case[[3]], 0, 10)
  }
})

test_that("random awkward rows cut anywhere combine to one call, bit for bit", {
  set.seed(17)
  cases <- lapply(1:300, function(i) {
    rows <- sample(0:15, 1)
    # Bounds from the points' own pool, so that edges fall on positions,
    # with windows that are empty, missing, inverted or span everything.
    pool <- c(-3, -1, 0, 1, 1.5, 2, 4, -Inf, Inf, NA, NaN)
    windows <- sample(0:6, 1)
    list(points = random_points(rows),
         ends = sort(sample(0:rows, sample(0:4, 1), replace = TRUE)),
         starts = sample(pool, windows, replace = TRUE),
         stops = sample(pool, windows, replace = TRUE))
  })
  expect_identical(not_combining(cases), list())
})

test_that("the answers can be passed one by one, as a list or with do.call()", {
  points <- pts(1:6, c(-5, -3, NA, 2, -1, -4))
  answers <- chunk_answers(points, c(2, 4), c(0, 0, 2.5, 4.5), c(7, 2.5, 3.5, 5.5))
  whole <- peakvalues_combine(answers)
  expect_bits(peakvalues_combine(answers[[1]], answers[[2]], answers[[3]]), whole)
  expect_bits(do.call(peakvalues_combine, answers), whole)
  expect_bits(peakvalues_combine(answers[[1]]), answers[[1]])
})

test_that("answers that are not of peakvalues_batch() or not of the same windows are errors", {
  good <- peakvalues_batch(pts(1:3, 1:3), c(0, 1), c(2, 4))
  cases <- list(
    list(list(), "`...` must be at least one answer to combine, not none."),
    list(list(good, 1:4), "2-row double matrices, not an integer vector of length 4 (answer 2)."),
    list(list(good, matrix(1:4, 2)), "not a 2 x 2 integer matrix (answer 2)."),
    list(list(rbind(good, 0), good), "not a 3 x 2 double matrix (answer 1)."),
    list(list(good, NULL), "not NULL (answer 2)."),
    list(list(good, good[, 1, drop = FALSE]),
         "`...` must be answers of the same windows, not 2 windows in answer 1 and 1 in answer 2."),
    list(list(good, data.frame(value = 1)), "not a 2 x 2 double matrix (answer 1)."),
    list(list(good, structure("boom", class = "try-error")),
         "not \"boom\" (answer 2).")
  )
  for (case in cases) {
    expect_tolvarin_error(peakvalues_combine(case[[1]]), "...", case[[2]])
  }
})

test_that("`rows` with answers of peakvalues_batch() is an error, not ignored", {
  answers <- chunk_answers(pts(1:4, c(2, 1, 4, 3)), 2, 0, 5)
  for (rows in list(c(2, 2), 4, "2")) {
    expect_tolvarin_error(peakvalues_combine(answers, rows = rows), "rows",
                          "`rows` must be NULL for answers of peakvalues_batch()")
  }
  expect_tolvarin_error(peakvalues_combine(answers[[1]], rows = 2), "rows", "not 2.")
})

# The fold of 0.2.0, one chunk at a time with a comparison of the
# interleaved pairs, kept as the reference the fold must match bit for bit.
reference_fold <- function(n_chunks, pairs, all_missing) {
  no_peak <- won <- rep(list(integer(0)), n_chunks)
  best <- pairs(1L)
  # (A logical index would read past the end of no pairs.)
  if (length(best) == 0) return(list(pairs = best, no_peak = no_peak, won = won))
  position <- best[c(FALSE, TRUE)]
  open <- which(is.na(position))
  best[c(FALSE, TRUE)] <- Inf
  best[2L * open - 1L] <- Inf
  best[2L * open] <- -Inf
  for (k in seq_len(n_chunks)[-1]) {
    v <- pairs(k)
    # NA on the chunk's side (no value, no position) is no win.
    greater <- which(v > best)
    odd <- greater %% 2L == 1L
    larger <- greater[odd]
    larger <- larger[!is.na(v[larger + 1L])]
    first <- greater[!odd]
    best[larger] <- v[larger]
    best[first - 1L] <- v[first - 1L]
    best[first] <- Inf
    larger <- (larger + 1L) %/% 2L
    first <- first %/% 2L
    position[larger] <- v[2L * larger]
    position[first] <- v[2L * first]
    won[[k]] <- c(larger, first)
  }
  open <- which(best[c(FALSE, TRUE)] == -Inf)
  best[c(FALSE, TRUE)] <- position
  for (k in seq_len(n_chunks)) {
    if (length(open) == 0) break
    missing <- all_missing(k, open)
    no_peak[[k]] <- open[missing]
    open <- open[!missing]
  }
  no_peak[[1]] <- c(no_peak[[1]], open)
  list(pairs = best, no_peak = no_peak, won = won)
}

reference_combine <- function(answers) {
  if (length(answers) == 1) return(answers[[1]])
  fold <- reference_fold(length(answers), pairs = function(k) answers[[k]],
                         all_missing = function(k, j) is.na(answers[[k]][2L * j - 1L]))
  out <- fold$pairs
  for (k in seq_along(answers)) {
    at <- 2L * fold$no_peak[[k]]
    out[at - 1L] <- answers[[k]][at - 1L]
    out[at] <- answers[[k]][at]
  }
  out
}

# Answers as the batch gives them, for `windows` windows: a peak (a value
# of the pool, ties, -0, +0 and -Inf among them, at a finite position), an
# empty window (0, NA) or one of missing values only (NA or NaN, NA); a
# chunk may have a peak in every window, or in none.
random_answer <- function(windows) {
  kind <- sample(c("mixed", "all peaks", "no peaks"), 1, prob = c(0.6, 0.25, 0.15))
  outcome <- switch(kind,
    mixed = sample(c("peak", "empty", "missing"), windows, replace = TRUE),
    "all peaks" = rep("peak", windows),
    "no peaks" = sample(c("empty", "missing"), windows, replace = TRUE))
  pool <- c(-Inf, -2, -1, negative_zero, 0, 1, 2, Inf)
  value <- sample(pool, windows, replace = TRUE)
  position <- sample(c(-1.5, 0, 2, 7), windows, replace = TRUE)
  value[outcome == "empty"] <- 0
  position[outcome != "peak"] <- NA
  value[outcome == "missing"] <- sample(c(NA, NaN), sum(outcome == "missing"), replace = TRUE)
  rbind(value, position, deparse.level = 0)
}

test_that("the fold is bit for bit the reference fold on random answers", {
  set.seed(33)
  wrong <- Filter(Negate(is.null), lapply(1:400, function(i) {
    windows <- sample(c(0:5, 40), 1)
    answers <- replicate(sample(1:6, 1), random_answer(windows), simplify = FALSE)
    got <- peakvalues_combine(answers)
    expected <- reference_combine(answers)
    if (!identical(got, expected, num.eq = FALSE) ||
        !identical(Reduce(peakvalues_combine, answers), expected, num.eq = FALSE)) {
      answers
    }
  }))
  expect_identical(wrong, list())
})

test_that("the fold keeps each window's bits: -0 against +0, -Inf alone, NA against NaN", {
  # One window per column; chunks as the rows of each case's answers.
  cases <- list(
    list("-0 first keeps the window against +0", c(negative_zero, 0), c(1, 2), 1),
    list("+0 first keeps it against -0", c(0, negative_zero), c(1, 2), 1),
    list("only -Inf: the first chunk holding it", c(-Inf, -Inf), c(3, 4), 1),
    list("-Inf after an empty chunk", c(0, -Inf), c(NA, 4), 2),
    list("NaN-only before NA-only", c(NaN, NA), c(NA, NA), 1),
    list("empty before NaN-only: the NaN", c(0, NaN), c(NA, NA), 2),
    list("a peak in the second chunk only, with no NA in it", c(NA, 5), c(NA, 1), 2)
  )
  for (case in cases) {
    answers <- lapply(1:2, function(k) matrix(c(case[[2]][k], case[[3]][k]), 2))
    expect_bits(peakvalues_combine(answers), answers[[case[[4]]]])
  }
})

# A result of window_peaks() as the plain R scan gives it: the winning row
# and the outcome of each window.
window_frame <- function(points, starts, stops) {
  x <- points[, 1]
  y <- points[, 2]
  one <- function(s, e) {
    if (is.na(s) || is.na(e)) return(list(NA_real_, NA_real_, NA_integer_, "missing_bound"))
    inside <- which(!is.na(x) & s < x & x < e)
    if (length(inside) == 0) return(list(NA_real_, NA_real_, NA_integer_, "empty"))
    valued <- inside[!is.na(y[inside])]
    if (length(valued) == 0) return(list(NA_real_, NA_real_, NA_integer_, "all_missing"))
    best <- valued[which.max(y[valued])]
    list(y[best], x[best], best, "peak")
  }
  rows <- Map(one, starts, stops)
  column <- function(i) unlist(lapply(rows, `[[`, i))
  data.frame(
    start = as.numeric(starts), stop = as.numeric(stops),
    value = as.numeric(column(1)), position = as.numeric(column(2)),
    row = as.integer(column(3)),
    outcome = factor(column(4), levels = c("peak", "all_missing", "empty", "missing_bound"))
  )
}

test_that("window_peaks() results combine with rows counted over all chunks", {
  set.seed(18)
  wrong <- Filter(Negate(is.null), lapply(1:100, function(i) {
    rows <- sample(0:12, 1)
    points <- random_points(rows)
    pool <- c(-3, -1, 0, 1.5, 2, 4, NA)
    starts <- sample(pool, 5, replace = TRUE)
    stops <- sample(pool, 5, replace = TRUE)
    bounds <- c(0, sort(sample(0:rows, sample(1:3, 1), replace = TRUE)), rows)
    chunks <- lapply(seq_len(length(bounds) - 1), function(k) {
      points[seq_len(bounds[k + 1] - bounds[k]) + bounds[k], , drop = FALSE]
    })
    frames <- lapply(chunks, window_frame, starts, stops)
    got <- peakvalues_combine(frames, rows = vapply(chunks, nrow, integer(1)))
    if (!identical(got, window_frame(points, starts, stops))) list(chunks, starts, stops)
  }))
  expect_identical(wrong, list())
})

test_that("window_peaks() results keep their columns' classes", {
  when <- as.POSIXct("2026-01-01", tz = "UTC") + c(0, 3600)
  first <- data.frame(start = when[1] - 1, stop = when[2] + 1, value = -2,
                      position = when[1], row = 1L,
                      outcome = factor("peak", levels = c("peak", "all_missing", "empty", "missing_bound")))
  second <- first
  second$value <- 5
  second$position <- when[2]
  got <- peakvalues_combine(first, second, rows = c(3, 4))
  expect_identical(got$position, when[2])
  expect_identical(got$row, 4L)
  expect_identical(peakvalues_combine(first, second, rows = c(3, 4))$outcome, second$outcome)
})

test_that("window_peaks() results need each chunk's number of rows", {
  frame <- window_frame(pts(1:3, 1:3), 0, 4)
  cases <- list(
    list(NULL, "`rows` must be the number of rows of each chunk, to combine window_peaks() results, not NULL."),
    list(3, "`rows` must be 2 whole numbers of 0 or more, one per result, not 3."),
    list(c(3, -1), "`rows` must be 2 whole numbers"),
    list(c(3, 1.5), "`rows` must be 2 whole numbers"),
    list(c(3, NA), "`rows` must be 2 whole numbers"),
    list(c("3", "3"), "not a character vector of length 2"),
    list(structure(c(3, 3), class = "integer64"), "not an object of class \"integer64\"")
  )
  for (case in cases) {
    expect_tolvarin_error(peakvalues_combine(frame, frame, rows = case[[1]]), "rows", case[[2]])
  }
  expect_tolvarin_error(peakvalues_combine(frame, frame[0, ], rows = c(3, 3)), "...",
                        "not 1 windows in result 1 and 0 in result 2.")
  expect_tolvarin_error(peakvalues_combine(frame, frame["value"], rows = c(3, 3)), "...",
                        "not a data frame (answer 2).")
})

test_that("the real window_peaks() results combine to those over all the rows", {
  set.seed(19)
  for (i in 1:50) {
    rows <- sample(1:12, 1)
    points <- random_points(rows)
    # The first window is the right way round, so that no call warns.
    starts <- c(-3, sample(c(-3, -1, 0, 1.5, 2, NA), 3, replace = TRUE))
    stops <- c(4, sample(c(-1, 0, 1.5, 2, 4, NA), 3, replace = TRUE))
    cut <- sample(0:rows, 1)
    chunks <- list(points[seq_len(cut), , drop = FALSE],
                   points[seq_len(rows - cut) + cut, , drop = FALSE])
    # The lowest values fold as minima, each the reading itself, bit for bit.
    for (extreme in c("max", "min")) {
      frames <- lapply(chunks, window_peaks, starts, stops, extreme = extreme)
      expect_bits(peakvalues_combine(frames, rows = c(cut, rows - cut)),
                  window_peaks(points, starts, stops, extreme = extreme))
    }
  }
})

test_that("results of the lowest values keep the first chunk's of equal lows, and its zero", {
  # Each window (0, 10), the chunks cut after row 1; the winning row.
  cases <- list(
    list("-0 in the earlier chunk against +0 in the later", c(negative_zero, 0), 1L),
    list("+0 in the earlier chunk against -0 in the later", c(0, negative_zero), 1L),
    list("equal lows: the earlier chunk", c(-2, -2), 1L),
    list("a lower value later wins", c(-2, -3), 2L),
    list("-Inf later wins", c(-1e308, -Inf), 2L),
    list("a missing value first: the later chunk's", c(NaN, 5), 2L)
  )
  for (case in cases) {
    points <- pts(1:2, case[[2]])
    frames <- lapply(1:2, function(k) window_peaks(points[k, , drop = FALSE], 0, 10, extreme = "min"))
    got <- peakvalues_combine(frames, rows = c(1, 1))
    expect_identical(got$row, case[[3]], label = case[[1]])
    expect_bits(got$value, case[[2]][case[[3]]])
    expect_identical(attr(got, "extreme"), "min")
  }
})

test_that("results of other extremes or bounds are refused; results without bounds go with any", {
  points <- pts(1:4, c(3, -1, 4, -5))
  part <- function(rows, ...) window_peaks(points[rows, , drop = FALSE], 0, 10, ...)
  unmarked <- structure(part(3:4, bounds = "(]"), bounds = NULL)
  cases <- list(
    list(list(part(1:2), part(3:4, extreme = "min")),
         "`...` must be results of window_peaks() of one extreme, all of the largest values or all of the lowest, not the largest values in result 1 and the lowest values in result 2."),
    list(list(part(1), part(2, extreme = "min"), part(3:4)),
         "not the largest values in result 1 and the lowest values in result 2."),
    list(list(part(1:2, extreme = "min"), part(3:4, extreme = "min"), part(3:4)),
         "not the lowest values in result 1 and the largest values in result 3."),
    list(list(part(1:2), part(3:4, bounds = "[)")),
         "`...` must be results of the same bounds, not \"()\" in result 1 and \"[)\" in result 2."),
    list(list(unmarked, part(1:2, bounds = "()"), part(3:4, bounds = "[]")),
         "not \"()\" in result 2 and \"[]\" in result 3.")
  )
  for (case in cases) {
    expect_tolvarin_error(peakvalues_combine(case[[1]], rows = rep(2, length(case[[1]]))), "...", case[[2]])
  }
  # With `by`, results of other bounds are refused as such too.
  d <- data.frame(k = c("a", "b", "b", "a"), t = 1:4, v = 1:4)
  expect_tolvarin_error(
    peakvalues_combine(window_peaks(d[1:2, ], 0, 5, by = "k"),
                       window_peaks(d[3:4, ], 0, 5, "[]", by = "k"), rows = c(2, 2)),
    "...", "not \"()\" in result 1 and \"[]\" in result 2.")
  # A result that does not say its bounds (older, or built by hand) goes with
  # any; the combined result says those of the others.
  got <- peakvalues_combine(part(1:2, bounds = "(]"), unmarked, rows = c(2, 2))
  expect_identical(got, window_peaks(points, 0, 10, bounds = "(]"))
  expect_null(attr(peakvalues_combine(unmarked, unmarked, rows = c(2, 2)), "bounds"))
})

test_that("window_peaks() results of other windows are refused, not combined by place", {
  points <- pts(1:12, c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8))
  first <- window_peaks(points[1:6, ], c(0, 2), c(6, 8))
  cases <- list(
    list(window_peaks(points[7:12, ], c(10, 2), c(16, 8)),
         "`...` must be results of the same windows, not window 1 with start 0 in result 1 and 10 in result 2."),
    list(window_peaks(points[7:12, ], c(0, 2), c(6, 9)),
         "not window 2 with stop 8 in result 1 and 9 in result 2."),
    list(window_peaks(points[7:12, ], c(0, NA), c(6, 8)),
         "not window 2 with start 2 in result 1 and NA in result 2.")
  )
  for (case in cases) {
    expect_tolvarin_error(peakvalues_combine(first, case[[1]], rows = c(6, 6)), "...", case[[2]])
  }
  # Bounds of other time zones are the same instants.
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  times <- data.frame(time = t0 + 1:4, value = c(1, 3, 2, 5))
  elsewhere <- as.POSIXct(format(t0, tz = "Asia/Tokyo"), tz = "Asia/Tokyo")
  expect_identical(peakvalues_combine(window_peaks(times[1:2, ], t0, t0 + 9),
                                      window_peaks(times[3:4, ], elsewhere, elsewhere + 9),
                                      rows = c(2, 2)),
                   window_peaks(times, t0, t0 + 9))
})

# Keys of each kind, with the awkward ones among them: -0 and +0 (one key),
# NA and NaN (two), factors whose chunks hold other levels.
key_kinds <- list(
  character = function(n) sample(c("a", "b", "c", NA), n, replace = TRUE),
  double = function(n) sample(c(1.5, 0, negative_zero, NA, NaN), n, replace = TRUE),
  integer = function(n) sample(c(3L, -2L, NA), n, replace = TRUE),
  logical = function(n) sample(c(TRUE, FALSE, NA), n, replace = TRUE),
  factor = function(n) factor(sample(c("x", "y", "z"), n, replace = TRUE), levels = c("z", "y", "x")),
  Date = function(n) as.Date("2026-01-01") + sample(0:2, n, replace = TRUE)
)
# As doubles, an integer64's 0 and NA are +0 and -0, its negative numbers
# NaNs, and 2^53 + 1 the neighbour of 2^53.
if (requireNamespace("bit64", quietly = TRUE)) {
  key_kinds$integer64 <- function(n) {
    bit64::as.integer64(sample(c("0", NA, "-3", "-5", "9007199254740992", "9007199254740993"),
                               n, replace = TRUE))
  }
}

test_that("window_peaks(by =) results combine by key and window to one call over the stacked rows", {
  # Each chunk meets the series in its own order.
  d <- data.frame(k = c("a", "b", "b", "a"), t = 1:4, v = 1:4)
  got <- peakvalues_combine(window_peaks(d[1:2, ], 0, 5, by = "k"),
                            window_peaks(d[3:4, ], 0, 5, by = "k"), rows = c(2, 2))
  expect_identical(got, window_peaks(d, 0, 5, by = "k"))
  expect_identical(got$row, c(4L, 3L))
  set.seed(41)
  wrong <- list()
  for (i in 1:150) {
    kind <- names(key_kinds)[(i - 1) %% length(key_kinds) + 1]
    rows <- sample(0:16, 1)
    frame <- data.frame(key = key_kinds[[kind]](rows),
                        at = sample(c(0:5, NA), rows, replace = TRUE),
                        y = sample(c(-1, 0, 2, 2, NA), rows, replace = TRUE))
    if (i %% 3 == 0) frame$other <- sample(c("p", "q"), rows, replace = TRUE)
    by <- intersect(c("key", "other"), names(frame))
    starts <- sample(c(-1, 0, 1.5, 3, NA), 3, replace = TRUE)
    stops <- starts + sample(c(1, 2.5, 6), 3, replace = TRUE)
    ends <- sort(sample(0:rows, sample(1:3, 1), replace = TRUE))
    chunks <- cut_after(frame, ends)
    rows_of <- vapply(chunks, nrow, 1L)
    # Windows in every series, and each window in the series `groups` names.
    groups <- if (length(by) == 1) sample(c(unique(frame$key), key_kinds[[kind]](1)), 3, replace = TRUE)
    for (g in list(NULL, groups)) for (extreme in c("max", "min")) {
      if (rows == 0 && !is.null(g)) next
      expected <- window_peaks(frame, starts, stops, extreme = extreme, columns = c("at", "y"),
                               by = by, groups = g)
      results <- lapply(chunks, window_peaks, starts, stops, extreme = extreme,
                        columns = c("at", "y"), by = by, groups = g)
      got <- peakvalues_combine(results, rows = rows_of)
      if (!identical(got, expected, num.eq = FALSE)) {
        wrong[[length(wrong) + 1]] <- list(kind, chunks, starts, stops, g, extreme)
      }
    }
  }
  expect_identical(wrong, list())
})

test_that("keys compare as window_peaks(by =) compares them, whatever their bits as doubles", {
  skip_if_not_installed("bit64")
  i64 <- bit64::as.integer64
  # Results of as many rows, whose keys are other keys but alike as doubles:
  # 0 and NA, -3 and -5 (two NaNs), 2^53 and 2^53 + 1 in turn.
  d <- data.frame(k = i64(c("0", "-3", NA, "-5", "9007199254740992", "9007199254740993")),
                  t = 1:6, v = c(5, 6, 7, 8, 1, 2))
  for (cut in list(1:2, 3:4, 5:6)) {
    first <- d[-(cut[2]:6), ]
    rest <- d[cut[2]:6, ]
    for (g in list(NULL, d$k[c(4, 1, 3, 6)])) {
      starts <- c(0, 2, 0, 3)
      got <- peakvalues_combine(window_peaks(first, starts, 9, by = "k", groups = g),
                                window_peaks(rest, starts, 9, by = "k", groups = g),
                                rows = c(nrow(first), nrow(rest)))
      expect_identical(got, window_peaks(d, starts, 9, by = "k", groups = g))
    }
  }
  pair <- list(window_peaks(d[1:2, ], 0, 9, by = "k"), window_peaks(d[3:4, ], 0, 9, by = "k"))
  expect_identical(peakvalues_combine(pair, rows = c(2, 2))$row, 1:4)
  # Beside integer64 keys, a result whose keys are all NA of another class
  # (a chunk whose key column is all missing) holds the integer64 NA.
  none <- data.frame(k = NA, t = 7, v = 9)
  got <- peakvalues_combine(window_peaks(d, 0, 9, by = "k"), window_peaks(none, 0, 9, by = "k"),
                            rows = c(6, 1))
  expect_identical(got$row, c(1:2, 7L, 4:6))
  expect_tolvarin_error(
    peakvalues_combine(window_peaks(d, 0, 9, by = "k"),
                       window_peaks(transform(none, k = 3), 0, 9, by = "k"), rows = c(6, 1)),
    "...", paste("`...` must be results whose key column \"k\" holds integer64 keys in all of",
                 "them (or only NA), not a double vector beside integer64 keys."))
  # Double keys: -0 and +0 one series, NA and NaN two.
  d <- data.frame(k = c(0, NA, negative_zero, NaN), t = 1:4, v = c(1, 2, 3, 4))
  got <- peakvalues_combine(window_peaks(d[1:2, ], 0, 9, by = "k"),
                            window_peaks(d[3:4, ], 0, 9, by = "k"), rows = c(2, 2))
  expect_identical(got, window_peaks(d, 0, 9, by = "k"))
  expect_identical(got$row, c(3L, 2L, 4L))
})

test_that("window_peaks(by =) results whose series have other windows are refused", {
  d <- data.frame(k = c("a", "b", "b", "a"), t = 1:4, v = 1:4)
  first <- window_peaks(d[1:2, ], c(0, 1), 5, by = "k")
  expect_tolvarin_error(
    peakvalues_combine(first, window_peaks(d[3:4, ], c(0, 2), 5, by = "k"), rows = c(2, 2)),
    "...", "not result 2, whose series have other windows than those of result 1.")
  expect_tolvarin_error(
    peakvalues_combine(first, window_peaks(d[3:4, ], 0, 5, by = "k"), rows = c(2, 2)),
    "...", "not result 2, whose series have other windows than those of result 1.")
  expect_tolvarin_error(
    peakvalues_combine(first, window_peaks(setNames(d[3:4, ], c("sensor", "t", "v")), c(0, 1), 5,
                                           by = "sensor"), rows = c(2, 2)),
    "...", "`...` must be results of window_peaks() with the same columns")
})
