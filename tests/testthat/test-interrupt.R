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

# The bounded steps the long functions take over long signals give, bit for
# bit, what the single steps they stand for give, on both sides of the
# length from which they are taken (small blocks here, so that short
# vectors cross it).
test_that("the median and mad in bounded steps are stats::median() and stats::mad()", {
  steady_median <- tolvarin:::steady_median
  set.seed(3)
  cases <- list(
    runif(1001), runif(1000), rnorm(4000), sort(rnorm(3001)), rev(seq(0, 1, length.out = 2000)),
    c(rep(0, 900), rep(-0, 900), 1:300), c(rep(c(-Inf, Inf), 600), 1:5), rep(c(1, 2), 1000),
    c(runif(999), NA), c(runif(999), NaN), round(rnorm(3000)), c(a = 1, b = 3, c = 2, rnorm(2000))
  )
  for (v in cases) {
    for (size in c(16L, 64L, 256L, 1024L)) {
      expect_identical(steady_median(v, size = size), stats::median(v))
    }
  }
  for (v in cases) {
    for (size in c(16L, 1024L)) expect_identical(tolvarin:::steady_mad(v, size), stats::mad(v))
  }
})

