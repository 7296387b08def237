# Runs the testthat suite against the installed package and ends with one
# line "blocks: N passed, N failed" counted from the results: a block is one
# test_that() call, passed when none of its expectations failed or erred.
# testthat's own "PASS" counts expectations, so the line before says how
# many expectations the blocks held. Exits non-zero on any failure. An
# argument, a regular expression, runs only the files whose names (without
# "test-" and ".R") match it.
library(testthat)

args <- commandArgs(trailingOnly = TRUE)

results <- as.data.frame(test_dir(
  "tests/testthat",
  package = "tolvarin",
  load_package = "installed",
  filter = if (length(args) >= 1) args[1] else NULL,
  reporter = ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))

failed <- sum(results$failed > 0 | results$error)
skipped <- sum(results$skipped & !(results$failed > 0 | results$error))
passed <- nrow(results) - failed - skipped

cat(sprintf("%d test blocks (test_that() calls) held %d expectations\n",
            nrow(results), sum(results$nb)))
if (skipped > 0) cat(sprintf("%d blocks skipped\n", skipped))
cat(sprintf("blocks: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0 || nrow(results) == 0) 1 else 0)
