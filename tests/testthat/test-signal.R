# Small pieces of the signal functions.

test_that("whole numbers are told from fractions past the first rows read", {
  x <- c(as.double(1:6000), NA, NaN, Inf, -Inf)
  expect_true(whole_numbers(x))
  expect_false(whole_numbers(replace(x, 5000, 0.5)))
  expect_true(whole_numbers(double()))
})
