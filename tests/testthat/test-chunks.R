# The peaks of one call over all the rows, in the columns that peaks over
# chunks give.
whole_peaks <- function(points, ...) {
  find_peaks(points, ..., measure = FALSE)[c("row", "position", "value")]
}


# `points` cut after the rows in `ends`.
cut_after <- function(points, ends) {
  bounds <- c(0, ends, nrow(points))
  lapply(seq_len(length(bounds) - 1), function(k) {
    points[seq_len(bounds[k + 1] - bounds[k]) + bounds[k], , drop = FALSE]
  })
}

# Two forked workers, where the platform forks.
two_forks <- function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2)

test_that("row_chunks() cuts a matrix into consecutive chunks that stack back", {
  points <- pts(1:7, c(3, 1, 4, 1, 5, 9, 2))
  for (n in c(1, 2, 3, 7, 9)) {
    chunks <- row_chunks(points, n)
    expect_length(chunks, n)
    expect_identical(do.call(rbind, chunks), points)
  }
  expect_identical(vapply(row_chunks(points, 3), nrow, integer(1)), c(2L, 3L, 2L))
  expect_error(row_chunks(1:3, 2), "`points` must be a matrix or a data frame, not an integer vector", fixed = TRUE)
  expect_error(row_chunks(points, 0), "`n` must be a single whole number of 1 or more, not 0", fixed = TRUE)
  expect_error(row_chunks(points, 1.5), "not 1.5", fixed = TRUE)
  expect_error(row_chunks(points, c(1, 2)), "not a double vector", fixed = TRUE)
})

test_that("peakvalues_chunked() gives one call's answers, however the chunks are answered", {
  set.seed(20)
  points <- random_points(40)
  starts <- sample(c(-3, -1, 0, 1.5, 2, NA), 30, replace = TRUE)
  stops <- sample(c(-1, 0, 1.5, 2, 4, Inf), 30, replace = TRUE)
  whole <- peakvalues_batch(points, starts, stops)
  chunks <- cut_after(points, c(0, 7, 7, 19, 33))
  files <- vapply(seq_along(chunks), function(k) tempfile(fileext = ".rds"), "")
  on.exit(unlink(files))
  for (k in seq_along(chunks)) saveRDS(chunks[[k]], files[k])
  expect_bits(peakvalues_chunked(chunks, starts, stops), whole)
  expect_bits(peakvalues_chunked(files, starts, stops, read = readRDS), whole)
  expect_bits(peakvalues_chunked(chunks, starts, stops, engine = lapply), whole)
  expect_bits(peakvalues_chunked(as.list(files), starts, stops, read = readRDS,
                                 engine = lapply), whole)
  expect_bits(peakvalues_chunked(list(), starts, stops),
              peakvalues_batch(points[0, ], starts, stops))
})

# Rows in position order with peaks, plateaus and twins where the cuts
# fall; the chunks are cut after the rows in `ends`.
edge_cases <- list(
  list("a peak as a chunk's last row",
       pts(1:8, c(1, 2, 5, 1, 0, 3, 1, 0)), 3, 1.5),
  list("a peak as a chunk's first row",
       pts(1:8, c(1, 2, 5, 1, 0, 3, 1, 0)), 2, 1.5),
  list("a larger value just across the edge",
       pts(1:6, c(1, 4, 1, 5, 1, 0)), 2, 2.5),
  list("a plateau across the edge: its first point",
       pts(1:8, c(0, 3, 3, 3, 3, 3, 0, 1)), c(3, 5), 1.5),
  list("a plateau that starts a chunk",
       pts(1:8, c(0, 1, 3, 3, 3, 0, 1, 2)), 2, 1.5),
  list("twins at one position across the edge",
       pts(c(1, 2, 3, 3, 4, 5), c(0, 1, 4, 4, 1, 0)), 3, 1.5),
  list("twins where only the later chunk's is the peak's value",
       pts(c(1, 2, 3, 3, 4, 5), c(0, 1, 2, 4, 1, 0)), 3, 1.5),
  list("chunks narrower than the window",
       pts(1:10, c(1, 0, 2, 0, 9, 0, 2, 0, 1, 8)), 1:9, 3.5),
  list("empty chunks between",
       pts(1:6, c(1, 4, 1, 5, 1, 0)), c(2, 2, 2, 4, 4), 2.5),
  list("a chunk of missing positions only",
       pts(c(1, 2, NA, NaN, 3, 4), c(5, 1, 9, 9, 2, 6)), c(2, 4), 1.5),
  list("infinite and missing positions among the rows",
       pts(c(-Inf, 1, 2, NA, 3, 4, Inf), c(9, 1, 5, 9, 2, 6, 9)), c(2, 4), 1.5),
  list("negative peaks at the edges",
       pts(1:6, c(-5, -1, -4, -3, -2, -6)), c(2, 4), 1.5),
  list("missing values at the edges",
       pts(1:6, c(1, NA, NaN, 2, NA, 3)), c(2, 3), 1.5),
  list("one chunk", pts(1:4, c(1, 3, 2, 4)), integer(0), 1.5)
)

test_that("find_peaks_chunked() finds one call's peaks at chunk edges", {
  for (case in edge_cases) {
    points <- case[[2]]
    chunks <- cut_after(points, case[[3]])
    whole <- whole_peaks(points, halfwidth = case[[4]])
    expect_identical(find_peaks_chunked(chunks, case[[4]]), whole, label = case[[1]])
    expect_identical(find_peaks_chunked(chunks, case[[4]], engine = lapply),
                     whole, label = case[[1]])
  }
})

test_that("find_peaks_chunked() finds one call's peaks over random chunks", {
  set.seed(21)
  wrong <- Filter(Negate(is.null), lapply(1:300, function(i) {
    rows <- sample(0:30, 1)
    x <- sort(sample(c(1:8, 2.5, negative_zero, 0), rows, replace = TRUE))
    if (rows > 0) x[sample(rows, 1)] <- sample(c(NA, NaN, Inf, -Inf), 1)
    y <- sample(c(-2, -1, 0, negative_zero, 1, 2, 3, NA, NaN, -Inf), rows, replace = TRUE)
    ends <- sort(sample(0:rows, sample(0:5, 1), replace = TRUE))
    # Rows within a chunk in any order: only the chunks' order matters.
    chunks <- lapply(cut_after(cbind(x, y), ends), function(chunk) {
      chunk[sample.int(nrow(chunk)), , drop = FALSE]
    })
    halfwidth <- sample(c(0.5, 1, 1.5, 3.2, 10), 1)
    min_height <- sample(c(-Inf, 0, 1), 1)
    got <- find_peaks_chunked(chunks, halfwidth, min_height)
    if (!identical(got, whole_peaks(do.call(rbind, chunks), halfwidth, min_height))) {
      list(chunks, halfwidth, min_height)
    }
  }))
  expect_identical(wrong, list())
})

test_that("find_peaks_chunked() reads each chunk once, in order, from files", {
  points <- pts(1:40, sin(1:40 / 2))
  chunks <- row_chunks(points, 8)
  files <- vapply(seq_along(chunks), function(k) tempfile(fileext = ".rds"), "")
  on.exit(unlink(files))
  for (k in seq_along(chunks)) saveRDS(chunks[[k]], files[k])
  read_at <- integer(0)
  read <- function(file) {
    read_at <<- c(read_at, match(file, files))
    readRDS(file)
  }
  expect_identical(find_peaks_chunked(files, 2.5, read = read), whole_peaks(points, 2.5))
  expect_identical(read_at, seq_along(files))
})

test_that("find_peaks_chunked() keeps only the row, position and value columns", {
  peaks <- find_peaks_chunked(list(pts(1:3, c(1, 3, 1))), 1.5)
  expect_named(peaks, c("row", "position", "value"))
  expect_identical(peaks$row, 2L)
})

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

test_that("chunks out of position order, or of no points, are errors naming the chunk", {
  good <- pts(1:3, 1:3)
  cases <- list(
    list(list(good, pts(c(2.5, 4), 1:2)),
         "`chunks` must be in position order, not chunk 2 with position 2.5, below position 3 of an earlier chunk."),
    list(list(good, pts(NA, 1), pts(2, 1)), "not chunk 3 with position 2, below position 3"),
    list(list(good, letters), "`chunks` must be numeric matrices or data frames, not a character vector of length 26 (chunk 2)."),
    list(list(good, matrix(1:3)), "`chunks` must be a matrix or data frame of at least 2 columns"),
    list(list(good, matrix("a", 2, 2)), "not a 2 x 2 character matrix (chunk 2)."),
    list(good, "`chunks` must be a list of points matrices or data frames (row_chunks() cuts them into one), not a 3 x 2 double matrix."),
    list(data.frame(good), "not a data frame")
  )
  for (case in cases) {
    expect_tolvarin_error(find_peaks_chunked(case[[1]], 1), "chunks", case[[2]])
  }
  expect_error(find_peaks_chunked(list(good), 0), "`halfwidth` must be a single positive finite number, not 0", fixed = TRUE)
  expect_error(find_peaks_chunked(list(good), 1, NA), "`min_height` must be a single number, not NA", fixed = TRUE)
  # Both are checked before any chunk is read.
  unread <- function(f) stop("read")
  expect_error(find_peaks_chunked("a", 1, NA, read = unread), "`min_height` must be a single number, not NA", fixed = TRUE)
  expect_error(find_peaks_chunked("a", -1, read = unread), "`halfwidth` must be a single positive finite number, not -1", fixed = TRUE)
  expect_error(find_peaks_chunked("a", as.difftime(-1, units = "mins"), read = unread),
               "`halfwidth` must be a single positive finite number, not -1", fixed = TRUE)
  expect_error(find_peaks_chunked(list(good), 1, read = "readRDS"), "`read` must be NULL or a function, not \"readRDS\"", fixed = TRUE)
  expect_error(find_peaks_chunked(list(good), 1, engine = 2), "`engine` must be NULL or a function, not a double vector", fixed = TRUE)
  expect_tolvarin_error(peakvalues_chunked(good, 0, 1), "chunks", "`chunks` must be a list of points matrices")
  expect_tolvarin_error(window_peaks_chunked(good, 0, 1), "chunks", "`chunks` must be a list of points matrices")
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
