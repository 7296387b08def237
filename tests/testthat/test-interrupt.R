# A long batch looks for a user interrupt between blocks of work: an
# interrupt that comes during the call reaches the caller's handler before
# the call is done, whatever way answers it, and leaves nothing behind that
# a next call could trip over. Each batch runs in a child R process, which a
# forked process of its own interrupts once the batch has begun.

interrupted_batch <- function(setup) {
  run_child(c(
    setup,
    "me <- Sys.getpid()",
    "job <- parallel::mcparallel({ Sys.sleep(0.1); tools::pskill(me, tools::SIGINT) })",
    "got <- tryCatch({ peakvalues_batch(x, s, e); 'finished' }, interrupt = function(c) 'interrupted')",
    "invisible(parallel::mccollect(job))",
    "small <- cbind(c(1, 2, 3, 2.5), c(5, 7, 6, 9))",
    "again <- identical(peakvalues_batch(small, c(0, 1.5, 2.2), c(2.5, 4, 2.4)),",
    "                   matrix(c(7, 2, 9, 2.5, 0, NA), 2))",
    "cat(got, again)"
  ))
}

test_that("an interrupt during a long batch reaches the caller's handler, and the next call is right", {
  skip_if(under_valgrind(), "too slow under valgrind")
  # Each batch takes about a second here, ten times longer than the child
  # waits before it interrupts: narrow windows and wider ones in no order
  # over positions in no order, and values that rise with the row.
  rows <- "x <- cbind(runif(1.2e7), runif(1.2e7))"
  cases <- list(
    c("set.seed(1)", rows, "s <- runif(2e6); e <- s + 1e-5"),
    c("set.seed(2)", rows, "s <- runif(1e6); e <- s + 1e-2"),
    c("set.seed(3)", rows, "x[, 2] <- sort(x[, 2])", "s <- runif(1e6); e <- s + 1e-2")
  )
  for (setup in cases) {
    expect_identical(interrupted_batch(setup), "interrupted TRUE")
  }
})
