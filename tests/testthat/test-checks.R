# The checkers, and what every exported function makes of a classed number:
# an integer64 is numeric to is.numeric(), but its doubles are raw bits, so
# it must be refused wherever a number or a bound is read.

test_that("each checker names its argument and says what it got", {
  cases <- list(
    list(quote(check_number("1", "min_height")), "min_height", "`min_height` must be a single number, not \"1\"."),
    list(quote(check_number(c(1, 2), "min_prominence")), "min_prominence", "`min_prominence` must be a single number, not a double vector of length 2."),
    list(quote(check_number(NA_real_, "min_height")), "min_height", "`min_height` must be a single number, not NA."),
    list(quote(check_number(TRUE, "min_height")), "min_height", "`min_height` must be a single number, not TRUE."),
    list(quote(check_number(list(1), "min_snr", null_ok = TRUE)), "min_snr", "`min_snr` must be NULL or a single number, not a list."),
    list(quote(check_flag(NA, "measure")), "measure", "`measure` must be TRUE or FALSE, not NA."),
    list(quote(check_flag(1, "centred")), "centred", "`centred` must be TRUE or FALSE, not 1."),
    list(quote(check_whole(2.5, "n")), "n", "`n` must be a single whole number of 1 or more, not 2.5."),
    list(quote(check_whole(0, "n")), "n", "`n` must be a single whole number of 1 or more, not 0."),
    list(quote(check_whole(Inf, "n")), "n", "`n` must be a single whole number of 1 or more, not Inf."),
    list(quote(check_function("lapply", "engine")), "engine", "`engine` must be NULL or a function, not \"lapply\"."),
    list(quote(check_halfwidth(0)), "halfwidth", "`halfwidth` must be a single positive finite number, not 0."),
    list(quote(check_halfwidth(as.difftime(1, units = "mins"))), "halfwidth", "`halfwidth` must be a number for positions that are numbers, not a difftime."),
    list(quote(check_baseline(matrix(0, 3, 1), 3)), "baseline", "`baseline` must be NULL or a numeric vector of 3 values, one per row of `points`, not a 3 x 1 double matrix."),
    list(quote(check_baseline(c("a", "b"), 2)), "baseline", "not a character vector of length 2."),
    list(quote(check_baseline(1, 2)), "baseline", "`baseline` must be NULL or a numeric vector of 2 values, one per row of `points`, not 1."),
    list(quote(check_bounds_kind("[[")), "bounds", "`bounds` must be one of \"()\", \"[)\", \"(]\" or \"[]\", not \"[[\".")
  )
  for (case in cases) {
    expect_tolvarin_error(eval(case[[1]]), case[[2]], case[[3]])
  }
  expect_identical(check_halfwidth(as.difftime(2, units = "mins"), Sys.time()[0]), 120)
  expect_identical(check_halfwidth(as.difftime(36, units = "hours"), Sys.Date()[0]), 1.5)
  expect_identical(check_bounds_kind(c("()", "[)", "(]", "[]")), "()")
})

test_that("a classed number is refused wherever a number or a bound is read", {
  skip_if_not_installed("bit64")
  i64 <- bit64::as.integer64
  points <- pts(1:9, c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6))
  frame <- data.frame(x = 1:9, y = points[, 2])
  chunks <- row_chunks(points, 3)
  cases <- list(
    list(quote(find_peaks(points, i64(2))), "halfwidth"),
    list(quote(find_peaks(points, 1.5, min_height = i64(0))), "min_height"),
    list(quote(find_peaks(points, 1.5, min_prominence = i64(0))), "min_prominence"),
    list(quote(find_peaks(points, 1.5, min_snr = i64(4))), "min_snr"),
    list(quote(find_peaks(points, 1.5, baseline = i64(rep(0, 9)))), "baseline"),
    list(quote(find_baseline(points, i64(2))), "halfwidth"),
    list(quote(row_chunks(points, i64(2))), "n"),
    list(quote(find_peaks_chunked(chunks, i64(2))), "halfwidth"),
    list(quote(find_peaks_chunked(chunks, 1.5, min_height = i64(0))), "min_height"),
    list(quote(peakvalues(points, i64(0), i64(5))), "pstop"),
    list(quote(peakvalues(points, i64(0), 5)), "pstart"),
    list(quote(peakvalues(points, 0, i64(5))), "pstop"),
    list(quote(peakvalues_batch(points, i64(c(0, 2)), c(5, 6))), "pstarts"),
    list(quote(peakvalues_batch(points, c(0, 2), i64(c(5, 6)))), "pstops"),
    list(quote(peakvalues_batch(frame, 0, i64(5))), "pstops"),
    list(quote(peakvalues_chunked(chunks, i64(0), 5)), "pstarts"),
    list(quote(peakvalues(structure(i64(1:4), dim = c(2L, 2L)), 0, 5)), "points"),
    list(quote(peakvalues(points, 0, 5, columns = i64(1:2))), "columns"),
    list(quote(window_peaks(points, i64(0), 5)), "starts"),
    list(quote(window_peaks(frame, 0, i64(5))), "stops"),
    list(quote(window_peaks(data.frame(x = i64(1:3), y = 1:3), 0, 5)), "points"),
    list(quote(window_peaks(points, 0, 5, columns = i64(1:2))), "columns")
  )
  for (case in cases) {
    expect_tolvarin_error(eval(case[[1]]), case[[2]])
  }
})

test_that("plain numbers and times still go through as before", {
  points <- pts(1:5, c(10, 50, 30, 50, 20))
  expect_identical(peakvalues(points, 1L, 5L), c(50, 2))
  expect_identical(peakvalues(points, TRUE, 5), c(50, 2))
  expect_identical(peakvalues_batch(points, c(0, 2), c(6, 4)),
                   matrix(c(50, 2, 30, 3), 2))
  # A matrix with its columns given is read as a data frame would be.
  swapped <- cbind(value = points[, 2], position = points[, 1])
  expect_identical(peakvalues(swapped, 1, 5, columns = c("position", "value")), c(50, 2))
  expect_identical(peakvalues_batch(swapped, 1, 5, columns = 2:1), matrix(c(50, 2), 2))
  expect_identical(peakvalues(as.data.frame(swapped), 1, 5, columns = 2:1), c(50, 2))
  expect_tolvarin_error(peakvalues(as.data.frame(swapped), 1, 5), "points",
                        "`columns = c(\"position\", \"value\")`")
})

test_that("lengths that cannot go together are refused before memory is spent on them", {
  skip_if(under_valgrind(), "starts processes")
  skip_if_not_installed("bit64")
  # 1:1e9 costs nothing until something makes its elements, which would
  # take 4 to 8 GB; under a cap of 2.5 GB of address space each call must
  # give the package's error naming the argument.
  cases <- c(
    starts = "window_peaks(m, 1:1e9, c(1, 2))",
    starts = "window_peaks(m, c(1, 2), 1:1e9)",
    by = "window_peaks(d, 0, 11, by = 1:1e9)",
    groups = "window_peaks(d, c(0, 1), 11, by = 1, groups = 1:1e9)",
    groups = "window_peaks(wide, c(0, 1), 11, by = 'k', groups = 1:1e9)",
    groups = "window_peaks(d, c(0, 1), 11, by = 'when', groups = 1:1e9)",
    columns = "window_peaks(d, 0, 11, columns = 1:1e9)",
    by = "find_peaks(d, 1.5, by = 1:1e9)",
    columns = "find_peaks(m, 1.5, columns = 1:1e9)",
    baseline = "find_peaks(m, 1.5, baseline = 1:1e9)",
    baseline = "find_peaks(d, 1.5, by = 1, baseline = 1:1e9)",
    by = "find_baseline(d, 1.5, by = 1:1e9)",
    columns = "find_baseline(m, 1.5, columns = 1:1e9)",
    by = "estimate_noise(d, by = 1:1e9)",
    columns = "estimate_noise(m, columns = 1:1e9)",
    baseline = "estimate_noise(m, baseline = 1:1e9)",
    baseline = "estimate_noise(d, by = 1, baseline = 1:1e9, method = 'mad')",
    starts = "window_peaks_chunked(ch, 1:1e9, c(1, 2))",
    starts = "window_peaks_chunked(list(), 1:1e9, c(1, 2))",
    by = "window_peaks_chunked(dch, 0, 11, by = 1:1e9)",
    by = "window_peaks_chunked(dch, 0, 11, by = 1:1e9, engine = lapply)",
    groups = "window_peaks_chunked(dch, c(0, 1), 11, by = 1, groups = 1:1e9)",
    groups = "window_peaks_chunked(list(), c(0, 1), 11, by = 'k', groups = 1:1e9)",
    columns = "window_peaks_chunked(ch, 0, 11, columns = 1:1e9)",
    pstarts = "peakvalues_chunked(ch, 1:1e9, c(1, 2))",
    pstarts = "peakvalues_chunked(ch, c(1, 2), 1:1e9, engine = lapply)",
    pstarts = "peakvalues_chunked(list(), 1:1e9, c(1, 2))",
    by = "find_peaks_chunked(dch, 1.5, by = 1:1e9)",
    by = "find_peaks_chunked(dch, 1.5, by = 1:1e9, engine = lapply)",
    columns = "find_peaks_chunked(ch, 1.5, columns = 1:1e9)"
  )
  got <- run_child(c(
    "m <- cbind(1:9, c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6))",
    "d <- data.frame(k = rep(1:3, 3), x = 1:9, y = m[, 2])",
    "d$when <- as.POSIXct('2026-01-01', tz = 'UTC') + d$k",
    "wide <- data.frame(k = bit64::as.integer64(d$k), x = d$x, y = d$y)",
    "ch <- row_chunks(m, 3)",
    "dch <- row_chunks(d[1:3], 3)",
    sprintf("e <- tryCatch({%s; NULL}, error = identity); cat(class(e)[1], e$arg, '\\n')", cases)
  ), limit_kb = 2621440)
  names(got) <- cases
  expect_identical(got, setNames(paste("tolvarin_error_argument", names(cases)), cases))
})
