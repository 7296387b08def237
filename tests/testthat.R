library(testthat)
library(tolvarin)

test_check("tolvarin")
