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
    # The signal turned round has troughs at the same edges.
    turned <- lapply(chunks, function(chunk) cbind(chunk[, 1], -chunk[, 2]))
    troughs <- whole_peaks(do.call(rbind, turned), halfwidth = case[[4]], extreme = "min")
    expect_identical(troughs$row, whole$row, label = case[[1]])
    for (engine in list(NULL, lapply)) {
      expect_bits(find_peaks_chunked(turned, case[[4]], extreme = "min", engine = engine), troughs)
    }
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
    extreme <- sample(c("max", "min"), 1)
    got <- find_peaks_chunked(chunks, halfwidth, min_height, extreme)
    expected <- whole_peaks(do.call(rbind, chunks), halfwidth, min_height, extreme = extreme)
    if (!identical(got, expected, num.eq = FALSE)) list(chunks, halfwidth, min_height, extreme)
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
  expect_tolvarin_error(find_peaks_chunked(list(good), 1, extreme = "trough"), "extreme")
  expect_error(find_peaks_chunked(list(good), 1, read = "readRDS"), "`read` must be NULL or a function, not \"readRDS\"", fixed = TRUE)
  expect_error(find_peaks_chunked(list(good), 1, engine = 2), "`engine` must be NULL or a function, not a double vector", fixed = TRUE)
  expect_tolvarin_error(peakvalues_chunked(good, 0, 1), "chunks", "`chunks` must be a list of points matrices")
  expect_tolvarin_error(window_peaks_chunked(good, 0, 1), "chunks", "`chunks` must be a list of points matrices")
})

test_that("find_peaks_chunked() takes data frames and logical matrices, as find_peaks() does", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  y <- c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6)
  frame <- data.frame(id = 1:9, time = t0 + 60 * (1:9), level = y)
  got <- find_peaks_chunked(row_chunks(frame, 3), as.difftime(90, units = "secs"),
                            columns = c("time", "level"))
  expected <- find_peaks(frame, as.difftime(1.5, units = "mins"),
                         columns = c("time", "level"), measure = FALSE)
  expect_identical(got, expected[c("row", "position", "value")])
  expect_identical(attr(got$position, "tzone"), "UTC")
  logical_points <- cbind(1:8, c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, TRUE))
  expect_identical(find_peaks_chunked(row_chunks(logical_points, 3), 1.5),
                   find_peaks(logical_points, 1.5, measure = FALSE)[c("row", "position", "value")])
  expect_tolvarin_error(find_peaks_chunked(row_chunks(frame, 2), 1, columns = c("time", "nope")),
                        "columns", "\"nope\", which it lacks")
  expect_tolvarin_error(find_peaks_chunked(row_chunks(frame[c("id", "level")], 2), as.difftime(1, units = "days")),
                        "halfwidth")
})

test_that("find_peaks_chunked() with `by` finds find_peaks(by =)'s peaks over the stacked rows", {
  set.seed(24)
  wrong <- list()
  for (i in 1:80) {
    rows <- sample(0:24, 1)
    x <- sort(sample(c(1:10, 2.5), rows, replace = TRUE))
    frame <- data.frame(key = sample(c("a", "b", NA), rows, replace = TRUE), x = x,
                        y = sample(c(-1, 0, 1, 2, 2, NA), rows, replace = TRUE))
    if (i %% 2 == 0) {
      frame$key <- factor(frame$key, levels = c("b", "a"))
      frame$code <- sample(c(0, negative_zero, NaN), rows, replace = TRUE)
    }
    by <- intersect(c("key", "code"), names(frame))
    halfwidth <- sample(c(0.5, 1.5, 3), 1)
    chunks <- cut_after(frame, sort(sample(0:rows, sample(0:4, 1), replace = TRUE)))
    for (extreme in c("max", "min")) {
      found <- find_peaks(frame, halfwidth, extreme = extreme, by = by, measure = FALSE)
      expected <- structure(found[c(by, "row", "position", "value")],
                            extreme = attr(found, "extreme"))
      for (engine in list(NULL, lapply)) {
        got <- find_peaks_chunked(chunks, halfwidth, extreme = extreme, by = by, engine = engine)
        if (!identical(got, expected, num.eq = FALSE)) {
          wrong[[length(wrong) + 1]] <- list(chunks, halfwidth, by, extreme)
        }
      }
    }
  }
  expect_identical(wrong, list())
  # integer64 keys compare as the integers they hold (as doubles 0 and NA
  # are +0 and -0, -3 and -5 two NaNs, 2^53 + 1 the neighbour of 2^53),
  # across chunks and in the rows a chunk borrows from its neighbours.
  if (requireNamespace("bit64", quietly = TRUE)) {
    keys <- bit64::as.integer64(c("0", "-3", NA, "-5", "9007199254740992", "9007199254740993"))
    frame <- data.frame(k = keys[c(1:6, 6:1, 2, 4, 1, 3)], x = c(1:8, 8:15) / 2,
                        y = c(5, 6, 7, 8, 1, 2, 3, 9, 4, 6, 7, 1, 2, 8, 8, 3))
    expected <- find_peaks(frame, 1.5, by = "k", measure = FALSE)[c("k", "row", "position", "value")]
    for (ends in list(c(2, 4, 6, 8, 10, 12, 14), 8, c(3, 7, 11), c(1, 15))) {
      for (engine in list(NULL, lapply)) {
        got <- find_peaks_chunked(cut_after(frame, ends), 1.5, by = "k", engine = engine)
        expect_identical(got, expected)
      }
    }
    d <- data.frame(k = bit64::as.integer64(c("0", "-3", "0", "-5")), x = 1:4, y = c(5, 6, 7, 8))
    got <- find_peaks_chunked(list(d[1:2, ], d[3:4, ]), 0.5, by = "k")
    expect_identical(as.character(got$k), c("0", "0", "-3", "-5"))
  }
  # Series first met in a later chunk come after, whatever their positions.
  frame <- data.frame(sensor = c("n", "n", "s", "n", "s", "e"), x = 1:6, y = c(1, 3, 5, 1, 4, 2))
  got <- find_peaks_chunked(row_chunks(frame, 3), 1.5, by = "sensor")
  expect_identical(got$sensor, c("n", "n", "s", "s", "e"))
  expect_identical(got$row, c(2L, 4L, 3L, 5L, 6L))
  # By name or number, with the positions' and values' columns picked or not.
  expect_identical(find_peaks_chunked(row_chunks(frame, 3), 1.5, by = 1, columns = c("x", "y")), got)
  expect_tolvarin_error(find_peaks_chunked(row_chunks(frame, 2), 1.5, by = "x", columns = c("x", "y")),
                        "by", "(chunk 1).")
  # One series a chunk over the same span is out of position order, said in
  # the positions' class.
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  one <- data.frame(sensor = "a", time = t0 + 0:2, y = c(1, 3, 1))
  two <- data.frame(sensor = "b", time = t0 + 0:2, y = c(2, 1, 2))
  expect_tolvarin_error(find_peaks_chunked(list(one, two), 1, by = "sensor"), "chunks",
                        "not chunk 2 with position 2026-01-01, below position 2026-01-01 00:00:02 of an earlier chunk.")
})

test_that("min_distance keeps the peaks of all the chunks apart, as one call does", {
  # Peaks in a row, each nearer than the distance to the next: the highest,
  # at the far end, decides which of the others stay, across every chunk.
  chain <- pts(1:21, c(rbind(0, 1:10), 0))
  whole <- whole_peaks(chain, 1.5, min_distance = 2.5)
  expect_identical(whole$row, seq(4L, 20L, by = 4L))
  for (ends in list(integer(0), c(3, 5), 1:20)) {
    for (engine in list(NULL, lapply)) {
      expect_identical(find_peaks_chunked(cut_after(chain, ends), 1.5, min_distance = 2.5,
                                          engine = engine), whole)
    }
  }
  set.seed(25)
  wrong <- list()
  for (i in 1:100) {
    rows <- sample(0:30, 1)
    frame <- data.frame(key = sample(c("a", "b", NA), rows, replace = TRUE),
                        x = sort(sample(c(1:12, 2.5, negative_zero, 0), rows, replace = TRUE)),
                        y = sample(c(-1, 0, 1, 2, 2, 3, NA), rows, replace = TRUE))
    if (i %% 3 == 0) {
      frame$key <- factor(frame$key, levels = c("b", "a"))
      frame$code <- sample(c(0, negative_zero, NaN), rows, replace = TRUE)
    }
    by <- if (i %% 2 == 0) intersect(c("key", "code"), names(frame))
    columns <- c("x", "y")
    halfwidth <- sample(c(0.5, 1.5), 1)
    distance <- sample(c(1, 2, 3.5, Inf), 1)
    chunks <- cut_after(frame, sort(sample(0:rows, sample(0:4, 1), replace = TRUE)))
    for (extreme in c("max", "min")) {
      found <- find_peaks(frame, halfwidth, extreme = extreme, min_distance = distance,
                          columns = columns, by = by, measure = FALSE)
      expected <- structure(found[c(by, "row", "position", "value")],
                            extreme = attr(found, "extreme"))
      got <- find_peaks_chunked(chunks, halfwidth, extreme = extreme, min_distance = distance,
                                columns = columns, by = by)
      if (!identical(got, expected, num.eq = FALSE)) {
        wrong[[length(wrong) + 1]] <- list(chunks, halfwidth, distance, by, extreme)
      }
    }
  }
  expect_identical(wrong, list())
  # A difftime, once the positions' units are known; checked before any
  # chunk is read.
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  timed <- data.frame(time = t0 + 60 * (1:21), level = chain[, 2])
  expect_identical(find_peaks_chunked(row_chunks(timed, 4), 90, min_distance = as.difftime(2.5, units = "mins"))$row,
                   whole$row)
  unread <- function(f) stop("read")
  expect_tolvarin_error(find_peaks_chunked("a", 1, min_distance = -1, read = unread), "min_distance",
                        "`min_distance` must be NULL or a single number of 0 or more, not -1.")
  expect_tolvarin_error(find_peaks_chunked(list(chain), 1, min_distance = as.difftime(1, units = "secs")),
                        "min_distance", "a number for positions that are numbers")
})

test_that("peaks stacked column by column are those rbind() stacks", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  frame <- function(n, key) {
    new <- data.frame(key = key(n), row = seq_len(n), position = as.double(seq_len(n)),
                      value = rnorm(n))
    new
  }
  set.seed(49)
  keys <- list(character = function(n) sample(letters, n, TRUE),
               integer = function(n) sample(5L, n, TRUE),
               time = function(n) t0 + sample(5, n, TRUE),
               factor = function(n) factor(sample(c("x", "y"), n, TRUE), levels = sample(c("x", "y", "z"))))
  for (name in names(keys)) {
    frames <- lapply(c(0, 3, 0, 5, 1), frame, key = keys[[name]])
    expected <- do.call(rbind, frames)
    rownames(expected) <- NULL
    expect_identical(tolvarin:::stacked_rows(frames), expected, label = name)
  }
  # Keys of another type in one frame are stacked as rbind() stacks them.
  frames <- list(frame(2, keys$integer), frame(2, function(n) c(1.5, 2)))
  expected <- do.call(rbind, frames)
  rownames(expected) <- NULL
  expect_identical(tolvarin:::stacked_rows(frames), expected)
})
