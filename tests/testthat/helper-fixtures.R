# Small fixtures and expectations that several test files share.

# A points matrix from positions and values of any number type.
pts <- function(x, y) cbind(as.numeric(x), as.numeric(y))

# `expr` stops with an argument error of the package that names `arg` and
# whose message holds `message` (as is, not a pattern).
expect_tolvarin_error <- function(expr, arg, message = NULL) {
  err <- tryCatch({
    expr
    NULL
  }, error = identity)
  if (is.null(err)) {
    fail("no error")
    return(invisible())
  }
  expect_s3_class(err, c("tolvarin_error_argument", "tolvarin_error", "error", "condition"), exact = TRUE)
  expect_identical(err$arg, arg, label = conditionMessage(err))
  if (!is.null(message)) {
    expect_true(grepl(message, conditionMessage(err), fixed = TRUE),
                label = sprintf("message \"%s\" holds \"%s\"", conditionMessage(err), message))
  }
  invisible(err)
}

# Valgrind runs the suite about 50 times slower: tests of millions of rows,
# or that start other processes, are left to the other runs.
under_valgrind <- function() {
  maps <- "/proc/self/maps"
  file.exists(maps) && any(grepl("vgpreload", readLines(maps)))
}
