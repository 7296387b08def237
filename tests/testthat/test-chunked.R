test_that("forked workers give one call's answers", {
  skip_on_os("windows")
  set.seed(22)
  points <- cbind(sort(runif(2000, 0, 100)), rnorm(2000))
  starts <- runif(300, 0, 100)
  stops <- starts + 2
  chunks <- row_chunks(points, 4)
  expect_bits(peakvalues_chunked(chunks, starts, stops, engine = two_forks),
              peakvalues_batch(points, starts, stops))
  expect_identical(find_peaks_chunked(chunks, 1.5, engine = two_forks),
                   whole_peaks(points, 1.5))
})

test_that("future workers give one call's answers, on other sessions or in this one", {
  skip_if_not_installed("future.apply")
  set.seed(23)
  points <- cbind(sort(runif(2000, 0, 100)), rnorm(2000))
  starts <- runif(300, 0, 100)
  stops <- starts + 2
  chunks <- row_chunks(points, 4)
  # A sequential plan (and multisession with one worker) evaluates in this
  # session, where the engine's own lapply() calls must not find ours.
  plans <- list(multisession = function() future::plan(future::multisession, workers = 2),
                sequential = function() future::plan(future::sequential))
  for (name in names(plans)) {
    old <- plans[[name]]()
    expect_bits(peakvalues_chunked(chunks, starts, stops, engine = future.apply::future_lapply),
                peakvalues_batch(points, starts, stops))
    expect_identical(find_peaks_chunked(chunks, 1.5, engine = future.apply::future_lapply),
                     whole_peaks(points, 1.5), label = name)
    future::plan(old)
  }
})

# Engines that lose, add or mangle answers, and ones whose workers fail.
test_that("an engine must return one answer per chunk, and a worker's error is the chunk's", {
  chunks <- list(pts(1:3, c(1, 3, 1)), pts(4:6, c(2, 5, 2)), pts(7:9, c(1, 4, 1)))
  calls <- list(
    peakvalues_chunked = function(engine) peakvalues_chunked(chunks, 0, 10, engine = engine),
    window_peaks_chunked = function(engine) window_peaks_chunked(chunks, 0, 10, engine = engine),
    find_peaks_chunked = function(engine) find_peaks_chunked(chunks, 1.5, engine = engine)
  )
  engines <- list(
    list(function(X, FUN, ...) lapply(X[-1], FUN, ...), "not a list of 2."),
    list(function(X, FUN, ...) c(lapply(X, FUN, ...), list(NULL)), "not a list of 4."),
    list(function(...) NULL, "not NULL."),
    list(function(X, FUN, ...) list(), "not a list of 0."),
    list(function(X, FUN, ...) lapply(X, FUN, ...)[[1]], "not a ")
  )
  for (name in names(calls)) {
    for (engine in engines) {
      err <- expect_tolvarin_error(calls[[name]](engine[[1]]), "engine",
                                   "`engine` must be a function that returns a list of one answer per chunk (3), ")
      expect_true(grepl(engine[[2]], conditionMessage(err), fixed = TRUE), label = paste(name, conditionMessage(err)))
    }
    err <- expect_tolvarin_error(calls[[name]](function(X, FUN, ...) {
      answers <- lapply(X, FUN, ...)
      answers[[2]] <- "junk"
      answers
    }), "engine", "not \"junk\" (chunk 2).")
    # A worker's error, caught in the worker or returned as parallel's
    # try-error, is reported as that chunk's, with its message and class.
    try_error <- function(X, FUN, ...) {
      answers <- lapply(X, FUN, ...)
      answers[2] <- list(structure("Error in read(chunk) : disk gone\n", class = "try-error",
                                   condition = simpleError("disk gone")))
      answers
    }
    err <- tryCatch(calls[[name]](try_error), error = identity)
    expect_s3_class(err, c("tolvarin_error_worker", "tolvarin_error", "error", "condition"), exact = TRUE)
    expect_identical(conditionMessage(err), "Chunk 2 failed in a worker: disk gone", label = name)
    expect_s3_class(err$parent, "simpleError")
  }
  read <- function(chunk) if (chunk == "b") stop("no such file: b") else pts(1:3, 1:3)
  for (call in list(
    function(engine) peakvalues_chunked(c("a", "b"), 0, 9, read = read, engine = engine),
    function(engine) window_peaks_chunked(c("a", "b"), 0, 9, read = read, engine = engine))) {
    err <- tryCatch(call(lapply), error = identity)
    expect_s3_class(err, "tolvarin_error_worker")
    expect_identical(conditionMessage(err), "Chunk 2 failed in a worker: no such file: b")
    expect_identical(conditionMessage(err$parent), "no such file: b")
    # Read in this session, the error is read()'s own.
    expect_error(call(NULL), "^no such file: b$")
  }
  # The package's own errors about a chunk come as they are.
  expect_tolvarin_error(peakvalues_chunked(list(pts(1, 1), "x"), 0, 9, engine = lapply),
                        "chunks", "not \"x\" (chunk 2).")
})

test_that("forked workers report a chunk's error as that chunk's", {
  skip_on_os("windows")
  read <- function(chunk) if (chunk == "b") stop("no such file: b") else pts(1:3, 1:3)
  err <- tryCatch(peakvalues_chunked(c("a", "b", "c"), 0, 9, read = read, engine = two_forks),
                  error = identity)
  expect_s3_class(err, "tolvarin_error_worker")
  expect_identical(conditionMessage(err), "Chunk 2 failed in a worker: no such file: b")
})

test_that("the chunked functions report one step per chunk through progressr, when asked", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- function(expr) {
    n <- 0
    progressr::with_progress(
      withCallingHandlers(expr, progression = function(p) {
        if (identical(p$type, "update")) n <<- n + p$amount
      }),
      handlers = progressr::handler_void())
    n
  }
  chunks <- row_chunks(pts(1:20, sin(1:20)), 4)
  chunks[[5]] <- pts(numeric(0), numeric(0))
  calls <- list(
    function(engine) peakvalues_chunked(chunks, 0, 30, engine = engine),
    function(engine) window_peaks_chunked(chunks, 0, 30, engine = engine),
    function(engine) find_peaks_chunked(chunks[1:4], 1.5, engine = engine)
  )
  counts <- c(5, 5, 4)
  for (i in seq_along(calls)) {
    expect_identical(steps(calls[[i]](NULL)), counts[i])
    expect_identical(steps(calls[[i]](lapply)), counts[i])
  }
  # Nothing is shown without with_progress().
  expect_silent(for (call in calls) call(NULL))
  # From workers, forked and in other sessions, through future.
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  plans <- list(function() future::plan(future::multicore, workers = 2),
                function() future::plan(future::multisession, workers = 2))
  for (plan in plans) {
    previous <- plan()
    for (i in seq_along(calls)) {
      expect_identical(steps(calls[[i]](future.apply::future_lapply)), counts[i])
    }
    future::plan(previous)
  }
})

test_that("chunks queried from a database give one call's answer", {
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  db <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(db))
  set.seed(32)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  # Readings each on a whole second, many on the hour; SQLite keeps the
  # times as seconds.
  at <- sort(sample(0:(6 * 3600), 300))
  at[seq(1, 300, by = 50)] <- 3600 * 0:5
  at <- sort(at)
  readings <- data.frame(id = seq_along(at), time = as.numeric(at),
                         temperature = round(rnorm(300), 1))
  DBI::dbWriteTable(db, "readings", readings)
  read <- function(range) {
    rows <- DBI::dbGetQuery(db, paste(
      "SELECT time, temperature FROM readings WHERE id BETWEEN ? AND ?",
      "ORDER BY id"), params = list(range[1], range[2]))
    rows$time <- as.POSIXct(rows$time, origin = "1970-01-01", tz = "UTC") + as.numeric(t0)
    rows
  }
  ranges <- list(c(1, 120), c(121, 120), c(121, 250), c(251, 300))
  hours <- t0 + 3600 * 0:5
  got <- window_peaks_chunked(ranges, hours, hours + 3600, bounds = "[)", read = read)
  whole <- data.frame(time = t0 + readings$time, temperature = readings$temperature)
  expect_identical(got, window_peaks(whole, hours, hours + 3600, bounds = "[)"))
  # The same by LIMIT and OFFSET.
  page <- function(offset) {
    rows <- DBI::dbGetQuery(db, "SELECT time, temperature FROM readings ORDER BY id LIMIT 100 OFFSET ?",
                            params = list(offset))
    rows$time <- t0 + rows$time
    rows
  }
  expect_identical(window_peaks_chunked(c(0, 100, 200), hours, hours + 3600, bounds = "[)",
                                        read = page), got)
})
