# One batch runs to its end: the module asks R about no interrupt, so an
# interrupt, or a time limit, that comes during a batch is R's to handle
# once the batch has returned. The R functions work in bounded steps, and R
# looks for an interrupt between them: an interrupt that comes while one of
# them runs over many rows reaches the caller's handler inside the
# function, and leaves nothing behind that a next call could trip over.
# Each case runs in a child R process, which a forked process of its own
# signals; the forked process waits for the child to mark that it has
# started, so no wait is a guess at how long anything takes.

test_that("a time limit that expires during a batch is R's error after the batch", {
  skip_if(under_valgrind(), "too slow under valgrind")
  got <- run_child(c(
    "Sys.setenv(LANGUAGE = 'en')",
    "set.seed(1)",
    "x <- cbind(runif(4e6), runif(4e6)); s <- runif(1e6); e <- s + 1e-5",
    "answer <- NULL",
    "limited <- function() {",
    "  setTimeLimit(elapsed = 0.1, transient = TRUE)",
    "  answer <<- peakvalues_batch(x, s, e)",
    "  for (i in 1:200) Sys.sleep(0.05)",
    "  'no limit'",
    "}",
    "got <- tryCatch(limited(), error = conditionMessage, interrupt = function(c) 'interrupted')",
    "setTimeLimit()",
    # the batch ran to its end: its answer is whole
    "cat(got, identical(answer, peakvalues_batch(x, s, e)))"
  ))
  expect_identical(got, "reached elapsed time limit TRUE")
})

test_that("an interrupt during a long function reaches the caller inside it, and the next call is right", {
  skip_if(under_valgrind(), "too slow under valgrind")
  # over 1e7 readings in position order each call takes half a second or
  # more; the interrupt comes a few milliseconds after it starts
  got <- run_child(c(
    "set.seed(2)",
    "n <- 1e7",
    "x <- as.double(seq_len(n))",
    "points <- cbind(x, sin(x / 1e3) + rnorm(n, sd = 0.1)); rm(x)",
    "small <- cbind(1:500, sin(1:500 / 20) + (1:500 %% 7) / 10)",
    "calls <- list(",
    "  find_peaks = function(p) find_peaks(p, 50, measure = FALSE),",
    "  find_peaks = function(p) find_peaks(p, 50),",
    "  find_baseline = function(p) find_baseline(p, 50),",
    "  estimate_noise = function(p) estimate_noise(p, method = 'mad'))",
    "interrupted <- function(name, f) {",
    "  expected <- f(small)",
    "  mark <- tempfile(); me <- Sys.getpid()",
    "  job <- parallel::mcparallel({",
    "    for (i in 1:60000) { if (file.exists(mark)) break; Sys.sleep(0.005) }",
    "    tools::pskill(me, tools::SIGINT)",
    "  })",
    "  inside <- NA",
    "  got <- tryCatch(withCallingHandlers({",
    "    file.create(mark)",
    "    f(points)",
    "    tryCatch(Sys.sleep(60), interrupt = function(c) NULL)  # it finished first",
    "    'finished'",
    "  }, interrupt = function(c) {",
    "    inside <<- name %in% vapply(sys.calls(), function(cl) deparse(cl[[1]])[1], '')",
    "  }), interrupt = function(c) 'interrupted')",
    "  invisible(parallel::mccollect(job))",
    "  paste(name, got, inside, identical(f(small), expected))",
    "}",
    "for (k in seq_along(calls)) cat(interrupted(names(calls)[k], calls[[k]]), '\\n')"
  ))
  expect_identical(got, c(
    "find_peaks interrupted TRUE TRUE", "find_peaks interrupted TRUE TRUE",
    "find_baseline interrupted TRUE TRUE", "estimate_noise interrupted TRUE TRUE"
  ))
})
