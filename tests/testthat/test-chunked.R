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

# Three chunks whose values tie across them, so that an answer taken from
# the wrong chunk shows in the position or row that wins; and each chunked
# function over them, with an engine, by default one worker a chunk.
tied <- list(pts(1:3, c(1, 5, 1)), pts(4:6, c(2, 5, 2)), pts(7:9, c(5, 1, 5)))
tied_calls <- list(
  peakvalues_chunked = function(engine, workers = 3, ...) {
    peakvalues_chunked(tied, c(0, 3.5, 6.5), c(10, 10, 10), engine = engine,
                       workers = workers, ...)
  },
  window_peaks_chunked = function(engine, workers = 3, ...) {
    window_peaks_chunked(tied, c(0, 3.5, 6.5), 10, engine = engine, workers = workers, ...)
  },
  find_peaks_chunked = function(engine, workers = 3, ...) {
    find_peaks_chunked(tied, 1.5, engine = engine, workers = workers, ...)
  },
  # The chunks read in the workers.
  find_peaks_chunked_read = function(engine, workers = 3, ...) {
    find_peaks_chunked(1:3, 1.5, read = function(k) tied[[k]], engine = engine,
                       workers = workers, ...)
  }
)

# An engine that answers every chunk, then hands back `answers(list)`.
mangling <- function(answers) function(X, FUN, ...) answers(lapply(X, FUN, ...))

test_that("answers out of order are put in order; a chunk left out or answered twice is an error", {
  reorder <- list(reverse = rev, swap = function(a) a[c(2, 1, 3)],
                  shuffle = function(a) a[c(3, 1, 2)])
  refused <- list(
    list(function(a) a[c(1, 1, 3)], "not a list of 3 with none for chunk 2 and more than one for chunk 1."),
    # A list of another length says how long it is, and what it lacks.
    list(function(a) a[-2], "not one that returned 2 answers for 3 chunks, with none for chunk 2."),
    list(function(a) c(a, a[3]),
         "not one that returned 4 answers for 3 chunks, with more than one for chunk 3."),
    list(function(a) c(a, list(NULL)), "not one that returned 4 answers for 3 chunks."),
    list(function(a) list(), "not one that returned 0 answers for 3 chunks, with none for chunks 1, 2 and 3.")
  )
  for (name in names(tied_calls)) {
    call <- tied_calls[[name]]
    whole <- call(NULL)
    for (way in names(reorder)) {
      expect_identical(call(mangling(reorder[[way]])), whole, label = paste(name, way))
    }
    for (case in refused) {
      expect_tolvarin_error(call(mangling(case[[1]])), "engine", paste(
        "`engine` must be a function that returns a list of one answer per chunk (3),",
        case[[2]]))
    }
  }
  # The winners of the tied windows are those of the earliest chunk.
  expect_identical(tied_calls$peakvalues_chunked(NULL)[2, ], c(2, 5, 7))
  expect_identical(tied_calls$window_peaks_chunked(NULL)$row, c(2L, 5L, 7L))
})

test_that("a worker that stopped, or a failure the engine returns, is that chunk's worker error", {
  in_places <- function(at, what) mangling(function(a) {
    a[at] <- what
    a
  })
  in_place_2 <- function(what) in_places(2, list(what))
  future_error <- structure(class = c("FutureError", "error", "FutureCondition", "condition"),
                            list(message = "worker gone", call = NULL))
  cases <- list(
    # What parallel::mclapply() leaves for a child that died.
    list(in_place_2(NULL), "Chunk 2: its worker stopped without an answer (`engine` returned NULL for it)."),
    list(in_place_2(structure("Error in FUN(X[[i]], ...) : disk gone\n", class = "try-error",
                              condition = simpleError("disk gone"))),
         "Chunk 2: its worker stopped without an answer: disk gone"),
    list(in_place_2(structure("Error in FUN(X[[i]], ...) : disk gone\n", class = "try-error")),
         "Chunk 2: its worker stopped without an answer: disk gone"),
    # A condition returned as the value of a failed item.
    list(in_place_2(simpleError("disk gone")), "Chunk 2 failed in a worker: disk gone"),
    list(in_place_2(simpleCondition("out of memory")), "Chunk 2 failed in a worker: out of memory"),
    # A failure in the place of a chunk answered elsewhere is the unanswered one's.
    list(mangling(function(a) c(rev(a)[1:2], list(NULL))),
         "Chunk 1: its worker stopped without an answer"),
    # The same failure in several places (a forked child that held those
    # chunks) names each of them; another failure is told on its own.
    list(in_places(c(1, 3), list(NULL, NULL)),
         "Chunks 1 and 3: their worker stopped without an answer (`engine` returned NULL for each)."),
    list(in_places(c(3, 1), rep(list(structure("Error in FUN(X[[i]], ...) : disk gone\n",
                                               class = "try-error")), 2)),
         "Chunks 1 and 3: their worker stopped without an answer: disk gone"),
    list(in_places(2:3, list(simpleError("disk gone"), simpleError("disk gone"))),
         "Chunks 2 and 3 failed in a worker: disk gone"),
    list(in_places(2:3, list(simpleError("disk gone"), NULL)), "Chunk 2 failed in a worker: disk gone"),
    list(in_places(c(1, 3), list(simpleError("disk gone"), simpleError("disk full"))),
         "Chunk 1 failed in a worker: disk gone"),
    list(function(X, FUN, ...) stop(future_error),
         "A worker stopped without an answer for one of chunks 1, 2 and 3: worker gone"),
    list(function(X, FUN, ...) stop("no cores"),
         "`engine` failed before it answered the chunks: no cores")
  )
  for (name in names(tied_calls)) {
    for (case in cases) {
      err <- tryCatch(tied_calls[[name]](case[[1]]), error = identity)
      expect_s3_class(err, "tolvarin_error_worker")
      expect_identical(err$arg, "engine")
      expect_true(startsWith(conditionMessage(err), case[[2]]),
                  label = paste(name, conditionMessage(err)))
      expect_false(grepl("must be", conditionMessage(err)), label = conditionMessage(err))
    }
    expect_s3_class(tryCatch(tied_calls[[name]](in_place_2(simpleError("disk gone"))),
                             error = function(e) e$parent), "simpleError")
  }
  # What is neither an answer nor a failure is the engine's fault.
  junk <- list(
    list(in_place_2("junk"), "not \"junk\" (answer 2)."),
    list(function(...) NULL, "a list of one answer per chunk (3), not NULL."),
    list(mangling(function(a) a[[1]]), "vector (answer 1)."),
    list(mangling(function(a) lapply(a, function(x) {
      x$answer <- "junk"
      x
    })), "not \"junk\" (chunk 1).")
  )
  for (name in names(tied_calls)) {
    for (case in junk) expect_tolvarin_error(tied_calls[[name]](case[[1]]), "engine", case[[2]])
  }
})

test_that("an engine that hands back another call's answers is an error naming it", {
  # An engine that keeps the answers of its first call and hands them back
  # to every later one, and one that keeps them for what it was given.
  keeping <- function() {
    kept <- NULL
    function(X, FUN, ...) {
      if (is.null(kept)) kept <<- lapply(X, FUN, ...)
      kept
    }
  }
  caching <- function() {
    given <- list()
    kept <- list()
    function(X, FUN, ...) {
      for (k in seq_along(given)) if (identical(given[[k]], X)) return(kept[[k]])
      given[[length(given) + 1]] <<- X
      kept[[length(kept) + 1]] <<- lapply(X, FUN, ...)
      kept[[length(kept)]]
    }
  }
  points <- pts(1:9, c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6))
  chunks <- row_chunks(points, 3)
  # Each call, and another call: other windows, other bounds, another half-width.
  calls <- list(
    function(engine, other) peakvalues_chunked(chunks, if (other) 4 else 0, 10, engine = engine),
    function(engine, other) {
      window_peaks_chunked(chunks, 2, 9, bounds = if (other) "[]" else "()", engine = engine)
    },
    function(engine, other) find_peaks_chunked(chunks, if (other) 3 else 1.5, engine = engine))
  seed <- .Random.seed
  for (call in calls) {
    expect_false(identical(call(NULL, TRUE), call(NULL, FALSE)))
    engine <- keeping()
    expect_identical(call(engine, FALSE), call(NULL, FALSE))
    for (other in c(TRUE, FALSE)) {
      expect_tolvarin_error(call(engine, other), "engine", paste(
        "`engine` must be a function that returns the answers of the function it is given",
        "in this call (not those of another, as an engine that memoises or caches keeps them),",
        "not answers of another call for chunks 1, 2 and 3."))
    }
    # A cache of what it was given keeps each call's answers apart.
    engine <- caching()
    for (other in c(FALSE, TRUE, FALSE)) expect_identical(call(engine, other), call(NULL, other))
  }
  # No random number is drawn for the calls' tokens.
  expect_identical(.Random.seed, seed)
})

test_that("a reader's error names `read` and its chunk, in this session and in workers", {
  read <- function(k) if (k == 2) stop("disk gone") else tied[[k]]
  calls <- list(
    function(engine) peakvalues_chunked(1:3, 0, 10, read = read, engine = engine),
    function(engine) window_peaks_chunked(1:3, 0, 10, read = read, engine = engine),
    function(engine) find_peaks_chunked(1:3, 1.5, read = read, engine = engine)
  )
  for (call in calls) {
    for (engine in list(NULL, lapply)) {
      err <- tryCatch(call(engine), error = identity)
      expect_s3_class(err, "tolvarin_error_read")
      expect_identical(err$arg, "read")
      expect_identical(conditionMessage(err), "`read` failed on chunk 2: disk gone")
      expect_identical(conditionMessage(err$parent), "disk gone")
    }
  }
  # The package's own errors about a chunk come as they are.
  expect_tolvarin_error(peakvalues_chunked(list(pts(1, 1), "x"), 0, 9, engine = lapply),
                        "chunks", "not \"x\" (chunk 2).")
})

test_that("positions of one class in other units are refused, naming the chunk", {
  minutes <- data.frame(at = as.difftime(c(1, 2, 3), units = "mins"), y = c(1, 5, 1))
  seconds <- data.frame(at = as.difftime(c(240, 300, 360), units = "secs"), y = c(2, 9, 2))
  chunks <- list(minutes, minutes[0, ], seconds)
  window <- as.difftime(c(0, 10), units = "mins")
  calls <- list(
    function(engine) peakvalues_chunked(chunks, window[1], window[2], engine = engine),
    function(engine) window_peaks_chunked(chunks, window[1], window[2], engine = engine),
    function(engine) find_peaks_chunked(chunks, window[2], engine = engine)
  )
  for (call in calls) {
    for (engine in list(NULL, lapply)) {
      expect_tolvarin_error(call(engine), "chunks",
        "`chunks` must be chunks whose positions are all of one class, difftimes in mins as in chunk 1, not difftimes in secs (chunk 3).")
    }
  }
  # In one unit, difftimes are answered as the stacked rows are.
  seconds$at <- as.difftime(as.double(seconds$at) / 60, units = "mins")
  stacked <- rbind(minutes, seconds)
  expect_identical(window_peaks_chunked(list(minutes, seconds), window[1], window[2]),
                   window_peaks(stacked, window[1], window[2]))
  expect_identical(peakvalues_chunked(list(minutes, seconds), window[1], window[2]),
                   peakvalues_batch(stacked, window[1], window[2]))
})

# A worker that dies: `how()` is called in place of the work on item 2.
dying <- function(how) function(X, FUN, ...) {
  parallel::mclapply(seq_along(X), function(i, ...) {
    if (i == 2) how()
    FUN(X[[i]], ...)
  }, ..., mc.cores = 2, mc.preschedule = FALSE)
}

test_that("a forked worker that quits or is killed is that chunk's worker error", {
  skip_on_os("windows")
  skip_if(under_valgrind(), "starts processes")
  # A forked child that quits removes the session's temporary directory,
  # which is made again.
  on.exit(tempdir(check = TRUE))
  deaths <- list(quit = function() quit(save = "no"),
                 killed = function() tools::pskill(Sys.getpid(), tools::SIGKILL))
  for (name in names(tied_calls)) {
    for (how in names(deaths)) {
      err <- tryCatch(tied_calls[[name]](dying(deaths[[how]])), error = identity,
                      warning = function(w) stop("a warning: ", conditionMessage(w)))
      tempdir(check = TRUE)
      expect_s3_class(err, "tolvarin_error_worker")
      expect_identical(conditionMessage(err),
                       "Chunk 2: its worker stopped without an answer (`engine` returned NULL for it).",
                       label = paste(name, how))
    }
  }
  # A child that held chunks 1 and 3 (two cores, the chunks shared out
  # beforehand) and died on chunk 3 leaves both unanswered.
  prescheduled <- function(how) function(X, FUN, ...) {
    parallel::mclapply(seq_along(X), function(i, ...) {
      if (i == 3) how()
      FUN(X[[i]], ...)
    }, ..., mc.cores = 2, mc.preschedule = TRUE)
  }
  for (name in names(tied_calls)) {
    for (how in names(deaths)) {
      err <- tryCatch(tied_calls[[name]](prescheduled(deaths[[how]])), error = identity,
                      warning = function(w) stop("a warning: ", conditionMessage(w)))
      tempdir(check = TRUE)
      expect_s3_class(err, "tolvarin_error_worker")
      expect_identical(conditionMessage(err), paste(
        "Chunks 1 and 3: their worker stopped without an answer",
        "(`engine` returned NULL for each)."), label = paste(name, how))
    }
  }
  read <- function(k) if (k == 2) stop("no such file: 2") else tied[[k]]
  err <- tryCatch(peakvalues_chunked(1:3, 0, 9, read = read, engine = two_forks),
                  error = identity)
  expect_identical(conditionMessage(err), "`read` failed on chunk 2: no such file: 2")
})

test_that("a future worker that dies is a worker error naming the chunks it may have held", {
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  skip_if(under_valgrind(), "starts processes")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  engine <- function(X, FUN, ...) {
    future.apply::future_lapply(seq_along(X), function(i, ...) {
      if (i == 2) quit(save = "no")
      FUN(X[[i]], ...)
    }, ...)
  }
  err <- tryCatch(tied_calls$peakvalues_chunked(engine), error = identity)
  expect_s3_class(err, "tolvarin_error_worker")
  expect_s3_class(err$parent, "FutureError")
  expect_true(startsWith(conditionMessage(err),
                         "A worker stopped without an answer for one of chunks 1, 2 and 3: "))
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

test_that("workers that open their own connection give one call's answer; a closed one is `read`'s error", {
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  file <- tempfile(fileext = ".sqlite")
  on.exit(unlink(file))
  db <- DBI::dbConnect(RSQLite::SQLite(), file)
  set.seed(34)
  readings <- data.frame(id = 1:200, time = sort(runif(200, 0, 100)), level = round(rnorm(200), 1))
  DBI::dbWriteTable(db, "readings", readings)
  DBI::dbDisconnect(db)
  # Each call opens its own connection: a worker gets none of this session's.
  read <- function(range) {
    db <- DBI::dbConnect(RSQLite::SQLite(), file)
    on.exit(DBI::dbDisconnect(db))
    DBI::dbGetQuery(db, "SELECT time, level FROM readings WHERE id BETWEEN ? AND ? ORDER BY id",
                    params = list(range[1], range[2]))
  }
  ranges <- list(c(1, 70), c(71, 140), c(141, 200))
  whole <- readings[c("time", "level")]
  starts <- c(0, 10, 45.5)
  engines <- list(NULL, lapply)
  if (.Platform$OS.type == "unix" && !under_valgrind()) engines <- c(engines, two_forks)
  for (engine in engines) {
    expect_identical(window_peaks_chunked(ranges, starts, starts + 20, read = read, engine = engine),
                     window_peaks(whole, starts, starts + 20))
    expect_identical(find_peaks_chunked(ranges, 2, read = read, engine = engine),
                     whole_peaks(whole, 2))
  }
  closed <- DBI::dbConnect(RSQLite::SQLite(), file)
  DBI::dbDisconnect(closed)
  stale <- function(range) DBI::dbGetQuery(closed, "SELECT time, level FROM readings")
  for (engine in list(NULL, lapply)) {
    err <- tryCatch(find_peaks_chunked(ranges, 2, read = stale, engine = engine), error = identity)
    expect_s3_class(err, "tolvarin_error_read")
    expect_true(startsWith(conditionMessage(err), "`read` failed on chunk 1: "))
  }
})

test_that("the chunked functions run unchanged on a batch scheduler's plan", {
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  skip_if(under_valgrind(), "starts processes")
  # The jobs' registries go to a temporary directory, not the tests' own.
  saved <- options(future.cache.path = tempfile("future"))
  old <- future::plan(future.batchtools::batchtools_local)
  on.exit({
    future::plan(old)
    unlink(getOption("future.cache.path"), recursive = TRUE)
    options(saved)
  })
  engine <- future.apply::future_lapply
  whole <- do.call(rbind, tied)
  expect_identical(peakvalues_chunked(tied, c(0, 3.5), c(10, 10), engine = engine),
                   peakvalues_batch(whole, c(0, 3.5), c(10, 10)))
  expect_identical(window_peaks_chunked(tied, c(0, 3.5), 10, engine = engine),
                   window_peaks(whole, c(0, 3.5), 10))
  expect_identical(find_peaks_chunked(tied, 1.5, engine = engine), whole_peaks(whole, 1.5))
  read <- function(k) if (k == 2) stop("disk gone") else tied[[k]]
  expect_error(peakvalues_chunked(1:3, 0, 10, read = read, engine = engine),
               "`read` failed on chunk 2: disk gone", fixed = TRUE, class = "tolvarin_error_read")
})

test_that("each worker folds a run of chunks; a stopped worker names every chunk of its run", {
  # Three chunks on two workers: chunks 1 and 2, then 3.
  runs_of <- function(X, FUN, ...) {
    expect_identical(lapply(X, `[[`, "chunks"), list(1:2, 3L))
    lapply(X, FUN, ...)
  }
  for (name in names(tied_calls)) {
    call <- tied_calls[[name]]
    expect_identical(call(runs_of, workers = 2), call(NULL), label = name)
    expect_identical(call(lapply, workers = 1), call(NULL), label = name)
    expect_identical(call(function(X, FUN, ...) rev(lapply(X, FUN, ...)), workers = 2),
                     call(NULL), label = name)
    cases <- list(
      list(mangling(function(a) list(NULL, a[[2]])),
           "Chunks 1 and 2: their worker stopped without an answer (`engine` returned NULL for each)."),
      list(mangling(function(a) list(a[[1]], simpleError("disk gone"))),
           "Chunk 3 failed in a worker: disk gone"),
      list(mangling(function(a) a[1]),
           "`engine` must be a function that returns a list of one answer per run of chunks (2), not one that returned 1 answer for 2 runs of chunks, with none for chunk 3."),
      list(mangling(function(a) a[c(2, 2)]),
           "`engine` must be a function that returns a list of one answer per run of chunks (2), not a list of 2 with none for chunks 1 and 2 and more than one for chunk 3."))
    for (case in cases) {
      err <- tryCatch(call(case[[1]], workers = 2), error = identity)
      expect_identical(conditionMessage(err), case[[2]], label = name)
    }
  }
  # An error in the work on a chunk of a run names that chunk; so does the
  # reader's.
  bad <- list(pts(1:3, 1:3), pts(4:6, 1:3), data.frame(x = letters[1:3], y = 1:3))
  err <- tryCatch(window_peaks_chunked(bad, 0, 10, engine = lapply, workers = 1), error = identity)
  expect_true(endsWith(conditionMessage(err), "(chunk 3)."), label = conditionMessage(err))
  read <- function(k) if (k == 2) stop("disk gone") else tied[[k]]
  for (name in c("peakvalues", "window_peaks")) {
    f <- get(paste0(name, "_chunked"))
    err <- tryCatch(f(1:3, 0, 10, read = read, engine = lapply, workers = 1), error = identity)
    expect_identical(conditionMessage(err), "`read` failed on chunk 2: disk gone")
  }
  # A forked child that held a run and was killed names the run's chunks.
  skip_on_os("windows")
  skip_if(under_valgrind(), "starts processes")
  on.exit(tempdir(check = TRUE))
  killing <- function(X, FUN, ...) {
    parallel::mclapply(X, function(item, ...) {
      if (identical(item$chunks, 1:2)) tools::pskill(Sys.getpid(), tools::SIGKILL)
      FUN(item, ...)
    }, ..., mc.cores = 2, mc.preschedule = FALSE)
  }
  for (name in names(tied_calls)) {
    err <- tryCatch(tied_calls[[name]](killing, workers = 2), error = identity,
                    warning = function(w) stop("a warning: ", conditionMessage(w)))
    expect_identical(conditionMessage(err), paste(
      "Chunks 1 and 2: their worker stopped without an answer",
      "(`engine` returned NULL for each)."), label = name)
  }
})

test_that("the number of workers comes from the argument, future's plan or the option mc.cores", {
  expect_identical(tolvarin:::engine_workers(NULL, NULL), 1)
  expect_identical(tolvarin:::engine_workers(lapply, 5), 5)
  old <- options(mc.cores = 3)
  expect_identical(tolvarin:::engine_workers(lapply, NULL), 3)
  options(mc.cores = NULL)
  expect_identical(tolvarin:::engine_workers(lapply, NULL), 2)
  options(old)
  expect_identical(tolvarin:::chunk_runs(5, 2), list(1:2, 3:5))
  expect_identical(tolvarin:::chunk_runs(3, 8), list(1L, 2L, 3L))
  expect_identical(tolvarin:::chunk_runs(7, 3), list(1:2, 3:5, 6:7))
  skip_if_not_installed("future.apply")
  plan <- future::plan(future::sequential)
  on.exit(future::plan(plan))
  expect_identical(tolvarin:::engine_workers(future.apply::future_lapply, NULL), 1)
})

test_that("find_peaks_chunked() reads in the workers: each run and the chunks next to it within reach", {
  set.seed(44)
  wrong <- list()
  for (i in 1:60) {
    rows <- sample(0:40, 1)
    x <- sort(sample(c(1:30, 2.5, 7.5), rows, replace = TRUE))
    frame <- data.frame(series = sample(c("a", "b", NA), rows, replace = TRUE),
                        x = x, y = sample(c(-1, 0, 1, 2, 2, NA), rows, replace = TRUE))
    # Rows at missing or infinite positions anywhere.
    if (rows > 0 && i %% 3 == 0) frame$x[sample(rows, 1)] <- sample(c(NA, Inf, -Inf), 1)
    chunks <- cut_after(frame, sort(sample(0:rows, sample(0:6, 1), replace = TRUE)))
    halfwidth <- sample(c(0.5, 1.5, 4, 12), 1)
    by <- if (i %% 2 == 0) "series"
    extreme <- sample(c("max", "min"), 1)
    distance <- sample(c(0, 0, 2, 5), 1)
    read <- function(k) chunks[[k]]
    expected <- find_peaks_chunked(chunks, halfwidth, extreme = extreme, min_distance = distance,
                                   columns = c("x", "y"), by = by)
    for (workers in unique(c(1, 2, length(chunks) + 1))) {
      got <- find_peaks_chunked(seq_along(chunks), halfwidth, extreme = extreme,
                                min_distance = distance, read = read, engine = reversed,
                                columns = c("x", "y"), by = by, workers = workers)
      if (!identical(got, expected)) wrong[[length(wrong) + 1]] <- list(chunks, halfwidth, by, workers)
    }
  }
  expect_identical(wrong, list())
  # Six chunks of 4 rows on three workers, within reach of the next chunk
  # only: chunks 2 to 5 are read again, once, by the run next to theirs.
  points <- pts(1:24, sin(1:24))
  chunks <- row_chunks(points, 6)
  reads <- integer(6)
  read <- function(k) {
    reads[k] <<- reads[k] + 1L
    chunks[[k]]
  }
  expect_identical(find_peaks_chunked(1:6, 1.5, read = read, engine = lapply, workers = 3),
                   whole_peaks(points, 1.5))
  expect_identical(reads, c(1L, 2L, 2L, 2L, 2L, 1L))
  # A reach over several chunks reads as many as it needs.
  reads <- integer(6)
  expect_identical(find_peaks_chunked(1:6, 9, read = read, engine = lapply, workers = 3),
                   whole_peaks(points, 9))
  expect_identical(reads, c(2L, 3L, 3L, 3L, 3L, 2L))
  # Chunks out of position order are told as with no engine.
  swapped <- chunks[c(1, 3, 2, 4, 5, 6)]
  for (engine in list(NULL, lapply)) {
    expect_tolvarin_error(find_peaks_chunked(1:6, 1.5, read = function(k) swapped[[k]],
                                             engine = engine, workers = 3), "chunks",
                          "`chunks` must be in position order, not chunk 3 with position 5, below position 12 of an earlier chunk.")
  }
})

test_that("peakvalues_chunked() in runs, each chunk answering the windows it reaches, gives the batch", {
  set.seed(45)
  for (i in 1:80) {
    rows <- sample(0:30, 1)
    points <- cbind(sample(c(0:20, 2.5, NA, Inf), rows, replace = TRUE),
                    sample(c(-1, negative_zero, 0, 3, NA, NaN), rows, replace = TRUE))
    if (i %% 2 == 0) points <- points[order(points[, 1]), , drop = FALSE]
    count <- sample(1:10, 1)
    starts <- sample(c(-2:18, NA), count, replace = TRUE)
    if (i %% 3 == 0) starts <- sort(starts, na.last = TRUE)
    stops <- starts + sample(c(-1, 0, 1, 4), count, replace = TRUE)
    chunks <- cut_after(points, sort(sample(0:rows, sample(0:4, 1), replace = TRUE)))
    if (i %% 4 == 0) chunks <- lapply(chunks, function(m) data.frame(x = m[, 1], y = m[, 2]))
    expected <- peakvalues_batch(points, starts, stops)
    for (workers in unique(c(1, 2, length(chunks)))) {
      for (engine in list(NULL, reversed)) {
        expect_bits(peakvalues_chunked(chunks, starts, stops, engine = engine, workers = workers),
                    expected)
      }
    }
  }
})
