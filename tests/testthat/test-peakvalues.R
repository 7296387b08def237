# peakvalues() and peakvalues_batch(): their results, their shape, and the
# errors of the arguments they cannot use.

test_that("each window gets its peak pair", {
  cases <- list(
    list("largest value wins", pts(1:5, c(3, 9, 4, 8, 1)), 0, 6, c(9, 2)),
    list("no row inside", pts(1:3, 1:3), 5, 9, c(0, NA)),
    list("no rows at all", matrix(numeric(0), 0, 2), -Inf, Inf, c(0, NA)),
    list("start after stop", pts(1:3, 1:3), 3, 1, c(0, NA)),
    list("start equal to stop", pts(1:3, 1:3), 2, 2, c(0, NA)),
    list("bounds are exclusive", pts(1:3, c(9, 1, 9)), 1, 3, c(1, 2)),
    list("inside values all missing", pts(1:3, c(NA, NaN, NA)), 0, 4, c(NA, NA)),
    list("missing values outside do not count", pts(1:3, c(NA, NA, 5)), 2.5, 4, c(5, 3)),
    list("missing values are skipped", pts(1:4, c(NA, 2, NaN, 1)), 0, 5, c(2, 2)),
    list("tie: lower row wins, not lower position", pts(c(4, 1, 3), c(7, 7, 2)), 0, 5, c(7, 4)),
    list("-Inf is a value", pts(1:3, c(NA, -Inf, -Inf)), 0, 4, c(-Inf, 2)),
    list("greater value replaces -Inf", pts(1:3, c(-Inf, -5, -Inf)), 0, 4, c(-5, 2)),
    list("Inf is the peak, first Inf stays", pts(1:3, c(1, Inf, Inf)), 0, 4, c(Inf, 2)),
    list("NA position never inside", pts(c(NA, NaN, 2), c(9, 9, 1)), -Inf, Inf, c(1, 2)),
    list("infinite positions never inside", pts(c(-Inf, Inf, 0), c(9, 9, 1)), -Inf, Inf, c(1, 0)),
    list("NA start", pts(1:3, 1:3), NA, 4, c(0, NA)),
    list("NaN stop", pts(1:3, 1:3), 0, NaN, c(0, NA)),
    list("unsorted, duplicate positions", pts(c(5, 2, 2, 9), c(1, 3, 4, 8)), 1, 6, c(4, 2)),
    list("extra columns ignored", cbind(1:3, c(1, 5, 2), c(99, 99, 99)), 0, 4, c(5, 2))
  )
  for (case in cases) {
    expect_bits(peakvalues(case[[2]], case[[3]], case[[4]]),
                as.numeric(case[[5]]))
  }
})

test_that("the result is a plain double pair whose NA is NA_real_", {
  empty <- peakvalues(pts(1:3, 1:3), 5, 9)
  unvalued <- peakvalues(pts(1:3, c(NaN, NaN, NaN)), 0, 4)
  expect_identical(attributes(empty), NULL)
  expect_type(empty, "double")
  expect_false(is.nan(empty[2]))
  expect_false(any(is.nan(unvalued)))
  expect_identical(sign(1 / empty[1]), 1)  # +0, not -0
})

test_that("-0 and +0 tie, and the lower row is kept bit for bit", {
  expect_bits(peakvalues(pts(1:2, c(-0, 0)), 0, 3), c(-0, 1))
  expect_bits(peakvalues(pts(1:2, c(0, -0)), 0, 3), c(0, 1))
})

test_that("integer and logical input arrives as doubles", {
  int_points <- matrix(c(1L, 2L, 3L, 4L, NA, 6L), ncol = 2)
  expect_bits(peakvalues(int_points, 0L, 4L), c(6, 3))
  expect_bits(peakvalues(int_points, 1L, 3L), c(NA_real_, NA_real_))
  lgl_points <- matrix(c(TRUE, FALSE, TRUE, TRUE), ncol = 2)
  expect_bits(peakvalues(lgl_points, 0.5, 2), c(1, 1))
  expect_bits(peakvalues(pts(1:3, 1:3), TRUE, 5L), c(3, 3))
  expect_bits(peakvalues(pts(1:3, 1:3), matrix(1.5), 5), c(3, 3))
  expect_bits(peakvalues(pts(1:3, 1:3), NA, 5), c(0, NA))
})

test_that("the arguments are left unchanged", {
  points <- pts(c(3, 1, 2), c(1, 2, 3))
  before <- points + 0
  peakvalues(points, 0, 4)
  peakvalues_batch(points, c(0, 1), c(4, 3))
  expect_identical(points, before)
})

test_that("random inputs agree with the reference scan", {
  set.seed(20261220)
  bounds <- c(-Inf, -1, 0, 0.5, 1, 2, 3, Inf, NA, NaN)
  for (k in 1:300) {
    points <- random_points(sample(0:25, 1))
    pstart <- sample(bounds, 1)
    pstop <- sample(bounds, 1)
    expect_bits(peakvalues(points, pstart, pstop),
                reference_peak(points, pstart, pstop))
  }
})

test_that("batch gives a 2-row matrix, one column per window", {
  points <- cbind(c(1, 2, 3, 4), c(10, 40, 20, 30))
  cases <- list(
    list(numeric(0), numeric(0), matrix(numeric(0), nrow = 2)),
    list(0, 5, matrix(c(40, 2), nrow = 2)),
    list(c(2.5, 0, 9), c(5, 1.5, 10), matrix(c(30, 4, 10, 1, 0, NA), nrow = 2))
  )
  for (case in cases) {
    got <- peakvalues_batch(points, case[[1]], case[[2]])
    expect_bits(got, case[[3]])
    expect_identical(attributes(got), list(dim = c(2L, length(case[[1]]))))
  }
})

test_that("windows are answered in the order given, each on its own", {
  points <- cbind(c(1, 2, 3, 4), c(10, 40, NA, 30))
  starts <- c(0, NA, 3, 0, 2.5, 0, 5, 1)
  stops <- c(5, 5, 1, 5, 3.5, NaN, 9, 4)
  expected <- matrix(c(40, 2, 0, NA, 0, NA, 40, 2, NA, NA, 0, NA, 0, NA, 40, 2),
                     nrow = 2)
  expect_bits(peakvalues_batch(points, starts, stops), expected)
  for (i in seq_along(starts)) {
    expect_bits(peakvalues_batch(points, starts, stops)[, i],
                peakvalues(points, starts[i], stops[i]))
  }
})

test_that("names on the bounds and integer bounds do not reach the result", {
  points <- cbind(c(1, 2, 3), c(5, 6, 7))
  got <- peakvalues_batch(points, c(a = 0L, b = 1L), c(x = 4L, y = 3L))
  expect_bits(got, matrix(c(7, 3, 6, 2), nrow = 2))
  expect_null(dimnames(got))
})

test_that("a matrix without rows gives (0, NA) in every column", {
  got <- peakvalues_batch(matrix(numeric(0), 0, 2), c(-Inf, 0), c(Inf, 1))
  expect_bits(got, matrix(c(0, NA, 0, NA), nrow = 2))
})

test_that("random batches agree with the reference scan", {
  set.seed(31)
  bounds <- c(-Inf, -1, 0, 0.5, 1, 2, 3, Inf, NA, NaN)
  for (k in 1:60) {
    points <- random_points(sample(0:30, 1))
    n <- sample(0:12, 1)
    starts <- sample(bounds, n, replace = TRUE)
    stops <- sample(bounds, n, replace = TRUE)
    expect_bits(peakvalues_batch(points, starts, stops),
                per_window(reference_peak, points, starts, stops))
  }
})

good <- cbind(c(1, 2, 3), c(4, 5, 6))

not_compatible <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", type)
}

test_that("unusable arguments give the conversion's class and message", {
  cases <- list(
    list(quote(peakvalues(good, numeric(0), 5)), "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    list(quote(peakvalues(good, NULL, 5)), "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    list(quote(peakvalues(good, 0, c(1, 2))), "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    list(quote(peakvalues(good, "a", 5)), "Rcpp::not_compatible", not_compatible("character")),
    list(quote(peakvalues(good, 0, list(5))), "Rcpp::not_compatible", not_compatible("list")),
    list(quote(peakvalues(list(1, 2), 0, 5)), "Rcpp::not_compatible", not_compatible("list")),
    list(quote(peakvalues(NULL, 0, 5)), "Rcpp::not_compatible", not_compatible("NULL")),
    list(quote(peakvalues(c(1, 2, 3), 0, 5)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(peakvalues(array(1, c(2, 2, 2)), 0, 5)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(peakvalues_batch(good, "a", 5)), "Rcpp::not_compatible", not_compatible("character")),
    list(quote(peakvalues_batch(good, 1, 2:3)), "Rcpp::exception", "pstarts and pstops must have equal length"),
    list(quote(peakvalues_batch(good, numeric(0), 2)), "Rcpp::exception", "pstarts and pstops must have equal length"),
    list(quote(peakvalues_batch(good, 1:3, 1:2)), "Rcpp::exception", "pstarts and pstops must have equal length")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, c(case[[2]], "C++Error", "error", "condition"), exact = TRUE)
    expect_identical(conditionMessage(err), case[[3]], info = deparse(case[[1]]))
    expect_null(err$cppstack)
  }
})

test_that("of several unusable arguments the last one is reported", {
  cases <- list(
    list(quote(peakvalues(1:3, 0, "b")), not_compatible("character")),
    list(quote(peakvalues(1:3, numeric(0), 5)), "Expecting a single value: [extent=0]."),
    list(quote(peakvalues(NULL, "a", c(1, 2))), "Expecting a single value: [extent=2]."),
    list(quote(peakvalues_batch(1:3, 0, "b")), not_compatible("character")),
    list(quote(peakvalues_batch(NULL, list(1), 1:2)), not_compatible("list"))
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("a handler for each condition class catches its errors", {
  which_handler <- function(expr) {
    tryCatch(expr,
      "Rcpp::not_compatible" = function(e) "not_compatible",
      "Rcpp::not_a_matrix" = function(e) "not_a_matrix",
      "Rcpp::exception" = function(e) "exception",
      "C++Error" = function(e) "other C++ error"
    )
  }
  expect_identical(which_handler(peakvalues(good, "a", 1)), "not_compatible")
  expect_identical(which_handler(peakvalues(1, 0, 1)), "not_a_matrix")
  expect_identical(which_handler(peakvalues_batch(good, 1, 1:2)), "exception")
})

test_that("a wrong number of arguments is refused before the module runs", {
  expect_error(.Call(tolvarin:::`_tolvarin_peakvalues_cpp`, good, 0), "expecting 3")
  expect_error(.Call(tolvarin:::`_tolvarin_peakvalues_batch_cpp`, good, 0, 1, 2), "expecting 3")
  expect_error(.Call("_tolvarin_peakvalues_cpp", good, 0, 1, PACKAGE = "tolvarin"), NA)
  expect_error(.Call("peakvalues_cpp", good, 0, 1, PACKAGE = "tolvarin"), "not available")
})

test_that("a failed call leaves the next one unaffected", {
  for (i in 1:3) {
    expect_error(peakvalues_batch(good, 1, 1:2), "equal length")
    expect_error(peakvalues(good, "a", 1), "character")
    expect_identical(peakvalues(good, 0, 4), c(6, 3))
  }
})
