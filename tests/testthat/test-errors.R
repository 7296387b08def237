# The package's conditions: one constructor, one sentence form for argument
# errors, and what describe() says a user passed.

test_that("argument errors name the argument in one sentence form and class", {
  err <- tryCatch(stop_argument("n", "a single whole number", "\"a\""), error = identity)
  expect_s3_class(err, c("tolvarin_error_argument", "tolvarin_error", "error", "condition"),
                  exact = TRUE)
  expect_identical(conditionMessage(err), "`n` must be a single whole number, not \"a\".")
  expect_identical(err$arg, "n")
  expect_null(conditionCall(err))
})

test_that("other conditions carry their own class before the package's", {
  parent <- simpleError("gone")
  err <- tryCatch(stop_tolvarin("chunk 2 failed: gone", "engine", "tolvarin_error_worker",
                                parent = parent), error = identity)
  expect_s3_class(err, c("tolvarin_error_worker", "tolvarin_error", "error", "condition"),
                  exact = TRUE)
  expect_identical(err$parent, parent)
  plain <- tryCatch(stop_tolvarin("no class"), error = identity)
  expect_s3_class(plain, c("tolvarin_error", "error", "condition"), exact = TRUE)
})

test_that("describe() says what was passed in a few words", {
  cases <- list(
    list(NULL, "NULL"),
    list("abc", "\"abc\""),
    list(c("a", "b"), "a character vector of length 2"),
    list(1L, "an integer vector"),
    list(factor("a"), "a factor"),
    list(data.frame(a = 1), "a data frame"),
    list(list(1, 2), "a list of length 2"),
    list(I(list(1, 2)), "a list of length 2"),
    list(matrix(1, 2, 3), "a 2 x 3 double matrix"),
    list(array(1L, c(1, 1, 1)), "an integer array"),
    list(as.POSIXct("2024-01-01", tz = "UTC"), "a POSIXct time"),
    list(as.POSIXlt(as.POSIXct("2024-01-01", tz = "UTC") + 0:2), "a POSIXlt time of length 3"),
    list(as.Date("2024-01-01"), "a Date"),
    list(as.difftime(1:2, units = "secs"), "a difftime of length 2"),
    list(structure(1, class = "foo"), "an object of class \"foo\""),
    list(structure(matrix(1, 2, 2), class = "foo"), "an object of class \"foo\""),
    list(structure("Error : gone\n", class = "try-error"), "\"Error : gone\n\"")
  )
  for (case in cases) {
    expect_identical(describe(case[[1]]), case[[2]], info = case[[2]])
  }
  expect_identical(describe_value(-1), "-1")
  expect_identical(describe_value(NA), "NA")
  expect_identical(describe_value(c(1, 2)), "a double vector of length 2")
})
