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
