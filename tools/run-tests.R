# Runs the testthat suite against the installed package and ends with one
# line "N passed, N failed" counted from the results; exits non-zero on any
# failure.
library(testthat)

results <- as.data.frame(test_dir(
  "tests/testthat",
  package = "tolvarin",
  load_package = "installed",
  reporter = ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))

failed <- sum(results$failed > 0 | results$error)
skipped <- sum(results$skipped & !(results$failed > 0 | results$error))
passed <- nrow(results) - failed - skipped

if (skipped > 0) cat(sprintf("%d skipped\n", skipped))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0 || nrow(results) == 0) 1 else 0)
