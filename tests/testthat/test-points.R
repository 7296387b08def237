# peakvalues() and peakvalues_batch() over data frames: the frame's first two
# columns as numbers, bounds of the positions' kind; a matrix as always.

frames_of <- function(frame) {
  frames <- list(base = frame)
  if (requireNamespace("tibble", quietly = TRUE)) frames$tibble <- tibble::as_tibble(frame)
  if (requireNamespace("data.table", quietly = TRUE)) frames$data.table <- data.table::as.data.table(frame)
  frames
}

test_that("a data frame of any kind answers as the matrix of its first two columns", {
  set.seed(20261225)
  frame <- data.frame(x = random_points(40)[, 1], y = random_points(40)[, 2], label = sample(letters, 40, TRUE))
  matrix <- cbind(frame$x, frame$y)
  starts <- c(-3, 0, negative_zero, 1, NA, 2)
  stops <- c(3, 2, 1.5, 3, 1, 2)
  for (f in frames_of(frame)) {
    expect_bits(peakvalues_batch(f, starts, stops), peakvalues_batch(matrix, starts, stops))
    expect_bits(peakvalues(f, -3, 3), peakvalues(matrix, -3, 3))
  }
  integers <- data.frame(x = 1:4, y = c(TRUE, FALSE, NA, TRUE))
  expect_bits(peakvalues_batch(integers, 0:1, c(5L, 3L)), matrix(c(1, 1, 0, 2), 2))
})

test_that("time positions take bounds of their kind and answer in their numbers", {
  t0 <- as.POSIXct("2024-01-01 00:00", tz = "America/New_York")
  cases <- list(
    list("POSIXct", data.frame(t = t0 + c(0, 60, 120), v = c(1, 3, 2)), t0, t0 + 100, c(3, as.double(t0) + 60)),
    list("POSIXlt bounds", data.frame(t = t0 + c(0, 60, 120), v = c(1, 3, 2)), as.POSIXlt(t0), as.POSIXlt(t0 + 100), c(3, as.double(t0) + 60)),
    list("Date", data.frame(d = as.Date("2024-05-01") + 0:2, v = c(1, 3, 2)), as.Date("2024-04-30"), as.Date("2024-05-02"), c(1, as.double(as.Date("2024-05-01")))),
    list("difftime in other units", data.frame(d = as.difftime(c(1, 2, 3), units = "hours"), v = c(1, 3, 2)), as.difftime(90, units = "mins"), as.difftime(4, units = "hours"), c(3, 2))
  )
  for (case in cases) {
    expect_identical(peakvalues(case[[2]], case[[3]], case[[4]]), case[[5]], label = case[[1]])
    expect_identical(peakvalues_batch(case[[2]], case[[3]], case[[4]]), matrix(case[[5]], 2), label = case[[1]])
  }
})

test_that("refused columns and bounds name the argument and what it got", {
  numbers <- data.frame(x = 1:3, y = c(1, 3, 2))
  times <- data.frame(t = Sys.time() + 1:3, y = 1:3)
  cases <- list(
    list(quote(peakvalues(data.frame(x = c("1", "2"), y = 1:2), 0, 3)), "`points` must be a data frame whose column \"x\" holds numbers, times or dates, not a character vector of length 2."),
    list(quote(peakvalues(data.frame(x = 1:2, y = factor(c("a", "b"))), 0, 3)), "`points` must be a data frame whose column \"y\" holds numbers, times or dates, not a factor of length 2."),
    list(quote(peakvalues_batch(data.frame(x = 1), 0, 3)), "`points` must be a matrix or data frame of at least 2 columns, not one of 1."),
    list(quote(peakvalues_batch(data.frame(value = 1, position = 2), 0, 3)), "`points` must be positions, then values, not columns named \"value\" and \"position\" in that order; choose them with `columns = c(\"position\", \"value\")`."),
    list(quote(peakvalues(numbers, factor("6"), 9)), "`pstart` must be numbers, as the positions are, not a factor."),
    list(quote(peakvalues_batch(times, 0, 1)), "`pstops` must be POSIXct times, as the positions are, not a double vector."),
    list(quote(peakvalues(cbind(1:3, 1:3), factor("6"), 9)), "`pstart` must be numbers, times or dates, not a factor."),
    list(quote(peakvalues_batch(cbind(1:3, 1:3), 0, factor(c(2, 3)))), "`pstops` must be numbers, times or dates, not a factor of length 2.")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "tolvarin_error_argument")
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("a matrix keeps what it always gave, and a POSIXlt bound is its POSIXct", {
  points <- cbind(c(1, 2, 3), c(4, 5, 6))
  t0 <- as.POSIXct("2024-01-01", tz = "UTC")
  times <- cbind(as.double(t0) + 1:3, 1:3)
  expect_identical(peakvalues(times, as.POSIXlt(t0), t0 + 2.5), c(2, as.double(t0) + 2))
  expect_identical(peakvalues(points, as.Date("1970-01-01"), 2.5), c(5, 2))
  expect_error(peakvalues(points, "a", 5), class = "Rcpp::not_compatible")
  expect_error(peakvalues(data.frame(x = 1, y = 2), 0, 5), NA)
})

test_that("a by column or a column of keys where the positions and values were looked for is told as such", {
  around <- data.frame(x = c(1, 2, 3), value = c(5, 7, 6), key = c("a", "b", "a"))
  keyed <- data.frame(sensor = c("a", "b", "a"), time = c(1, 2, 3), level = c(5, 7, 6))
  sites <- data.frame(sensor = c("a", "b", "a"), site = c(1, 1, 2), time = c(1, 2, 3), level = c(5, 7, 6))
  cases <- list(
    list(quote(window_peaks(around, 0, 4, by = "value")), "by",
         "`by` must be columns other than the positions' and the values', not column 2 (\"value\"), which by default holds the values; around it, the values would be read from column 3 (\"key\"), which holds character keys."),
    list(quote(window_peaks(around, 0, 4, by = "x")), "by",
         "not column 1 (\"x\"), which by default holds the positions; around it, the values would be read from column 3 (\"key\")"),
    list(quote(find_peaks(around, 1, by = 1)), "by", "not column 1 (\"x\"), which by default holds the positions"),
    list(quote(window_peaks(keyed, 0, 4)), "points",
         "`points` must be a data frame whose first two columns hold positions and values, not one whose column 1 (\"sensor\") holds character keys; choose the positions and values with `columns =` and the series with `by =`."),
    list(quote(find_peaks(transform(keyed, sensor = factor(sensor)), 1)), "points",
         "column 1 (\"sensor\") holds factor keys; choose the positions and values with `columns =` and the series with `by =`."),
    # no `by` to choose in peakvalues(), nor in estimate_noise()
    list(quote(peakvalues(keyed, 0, 4)), "points", "holds character keys; choose the positions and values with `columns =`."),
    list(quote(estimate_noise(keyed[c(2, 1, 3)])), "points", "column 2 (\"sensor\") holds character keys; choose the positions and values with `columns =`."),
    # a by column that is no position or value column is not blamed
    list(quote(window_peaks(sites, 0, 4, by = "site")), "points",
         "`points` must be a data frame whose first two columns other than the `by` columns hold positions and values, not one whose column 1 (\"sensor\") holds character keys"),
    list(quote(find_peaks(sites, 1, by = "site")), "points", "column 1 (\"sensor\") holds character keys"),
    list(quote(window_peaks(keyed[1:2], 0, 4, by = "sensor")), "points",
         "`points` must be a matrix or data frame with positions and values in two columns besides the `by` column, not one of 2 columns."),
    # columns chosen by hand: the plain message
    list(quote(window_peaks(keyed, 0, 4, columns = c("sensor", "level"))), "points",
         "`points` must be a data frame whose column \"sensor\" holds numbers, times or dates, not a character vector of length 3."),
    list(quote(window_peaks(keyed, 0, 4, columns = 2:3, by = "time")), "by", "not column 2, which `columns` picks.")
  )
  for (case in cases) {
    expect_tolvarin_error(eval(case[[1]]), case[[2]], case[[3]])
  }
  # Named right, the same frames answer.
  expect_identical(window_peaks(around, 0, 4, by = "key")$value, c(6, 7))
  expect_identical(window_peaks(keyed, 0, 4, by = "sensor")$row, c(3L, 2L))
})

test_that("every function reads positions of each kind as the matrix of their numbers, and gives their class back", {
  t0 <- as.POSIXct("2024-03-31 01:00:00.25", tz = "Europe/Berlin")
  v <- c(1, 4, 2, 5, 3, 0.5, 6, 1)
  hours <- function(x) .difftime(x, "hours")
  # positions, a half-width, the same in the positions' numbers, and how
  # their numbers read back
  kinds <- list(
    integer = list(1:8, 1.5, 1.5, identity),
    logical = list(c(FALSE, TRUE, FALSE, TRUE, TRUE, FALSE, TRUE, FALSE), 0.5, 0.5, identity),
    POSIXct = list(t0 + (1:8) * 1800, as.difftime(45, units = "mins"), 2700, function(x) .POSIXct(x, "Europe/Berlin")),
    POSIXlt = list(as.POSIXlt(t0 + (1:8) * 1800), as.difftime(0.75, units = "hours"), 2700, function(x) .POSIXct(x, "Europe/Berlin")),
    Date = list(as.Date("2024-02-27") + 1:8, as.difftime(36, units = "hours"), 1.5, .Date),
    difftime = list(hours(1:8 * 0.5), as.difftime(45, units = "mins"), 0.75, hours)
  )
  for (kind in names(kinds)) {
    case <- kinds[[kind]]
    back <- case[[4]]
    frame <- data.frame(at = seq_along(v), v = v)
    frame$at <- case[[1]]
    numbers <- as.double(unclass(as_time_or_number(case[[1]])))
    plain <- cbind(numbers, v)
    starts <- numbers[c(1, 3, 2)]
    stops <- numbers[c(5, 8, 2)]
    wanted <- window_peaks(plain, starts, stops, bounds = "[]")
    got <- window_peaks(frame, back(starts), back(stops), bounds = "[]")
    expect_identical(got$position, back(wanted$position), label = kind)
    expect_identical(got$start, back(starts), label = kind)
    expect_identical(got[c("value", "row", "outcome")], wanted[c("value", "row", "outcome")], label = kind)
    expect_identical(peakvalues_batch(frame, back(starts), back(stops)),
                     peakvalues_batch(plain, starts, stops), label = kind)
    peaks <- find_peaks(frame, case[[2]])
    expect_identical(peaks$position, back(find_peaks(plain, case[[3]])$position), label = kind)
    expect_identical(find_baseline(frame, case[[2]]), find_baseline(plain, case[[3]]), label = kind)
    expect_identical(estimate_noise(frame), estimate_noise(plain), label = kind)
  }
  # A matrix read in place, with more columns, with its columns chosen, or
  # of integers answers as the plain one; values come back as doubles.
  plain <- cbind(c(1, 3, 2, 5, 4, 8, 6, 7), v)
  matrices <- list(
    more = list(cbind(plain, 9), c(1, 2)),
    chosen = list(cbind(0, plain[, 2], plain[, 1]), c(3, 2)),
    integer = list(cbind(c(1L, 3L, 2L, 5L, 4L, 8L, 6L, 7L), c(1L, 4L, 2L, 5L, 3L, 0L, 6L, 1L)), c(1, 2))
  )
  for (name in names(matrices)) {
    points <- matrices[[name]][[1]]
    columns <- matrices[[name]][[2]]
    same <- cbind(as.double(points[, columns[1]]), as.double(points[, columns[2]]))
    got <- window_peaks(points, c(0, 2, 9), c(9, 6, 10), columns = columns)
    expect_identical(got, window_peaks(same, c(0, 2, 9), c(9, 6, 10)), label = name)
    expect_type(got$value, "double")
    expect_identical(find_peaks(points, 1.5, columns = columns), find_peaks(same, 1.5), label = name)
    expect_identical(estimate_noise(points, columns = columns), estimate_noise(same), label = name)
  }
})

test_that("the reader makes only the parts asked for: a double matrix in place, a frame's plain columns as they are", {
  skip_if_not(capabilities("profmem"))
  n <- 1e5
  # what `expr` allocates in vectors of 1e5 bytes or more, in vectors of n
  # doubles
  allocated <- function(expr) {
    file <- tempfile()
    on.exit(unlink(file))
    Rprofmem(file, threshold = 1e5)
    force(expr)
    Rprofmem(NULL)
    lines <- grep("^[0-9]+ *:", readLines(file), value = TRUE)
    sum(as.numeric(sub(" *:.*", "", lines))) / (8 * n)
  }
  points <- cbind(as.double(1:n), as.double(n:1))
  frame <- data.frame(x = points[, 1], y = points[, 2])
  times <- data.frame(t = .POSIXct(points[, 1], "UTC"), y = points[, 2])
  # each with the most it may allocate: a copy of the positions is 1 (and
  # R's index of a matrix column half of one more); of both columns, 2
  cases <- list(
    list(quote(read_points(points, need = "matrix")), 0),
    list(quote(read_points(points, need = c("x", "values", "matrix"))), 1.51),
    list(quote(read_points(frame)), 0),
    list(quote(read_points(frame, need = "matrix")), 2.01),
    list(quote(read_points(frame, need = c("x", "y", "matrix"))), 2.01),
    list(quote(read_points(times, need = c("x", "values"))), 1.01)
  )
  for (case in cases) {
    expect_lte(allocated(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
  read <- read_points(points, need = c("x", "values"))
  expect_identical(read$matrix, points)
  expect_null(read$y)
  expect_identical(read_points(frame, need = "matrix")$matrix, unname(points))
})

test_that("the record knows of the positions what a direct look at them gives", {
  set.seed(20240611)
  plain <- function(x) {
    list(in_order = isFALSE(is.unsorted(x)), finite = all(is.finite(x)),
         outside = which(!is.finite(x)))
  }
  known <- function(x) {
    data <- read_points(cbind(x, seq_along(x)))
    list(in_order = positions_in_order(data), finite = positions_finite(data),
         outside = outside_rows(data))
  }
  # Positions in order tell their infinite ends by halving past 1024 rows.
  for (n in c(0, 1, 5, 3000)) {
    inner <- sort(sample(c(-2, negative_zero, 0, 1.5, 3), n, replace = TRUE))
    cases <- list(
      sorted = inner, ends = c(-Inf, -Inf, inner, Inf), low = c(-Inf, inner),
      high = c(inner, Inf, Inf), only = c(-Inf, Inf), shuffled = sample(c(inner, Inf, -Inf)),
      missing = c(inner, NA), nan = c(NaN, inner), falls = rev(c(inner, 7))
    )
    for (name in names(cases)) {
      expect_identical(known(cases[[name]]), plain(cases[[name]]), label = paste(name, n))
    }
  }
})

test_that("series that each lie in one run of rows are told as such, in any order of their keys", {
  set.seed(20240613)
  # Whether each series' rows are one run, against a look at each series.
  runs_of <- function(keys) {
    found <- series_of(keys)$runs
    code <- do.call(paste, lapply(keys, function(key) match(key, key)))
    expect_identical(found, all(vapply(split(seq_along(code), code), function(r) {
      all(diff(r) == 1)
    }, TRUE)))
    found
  }
  key <- rep(sample(1:9, 5), c(4096, 1, 8191, 3, 5000))
  expect_true(runs_of(list(key)))
  expect_true(runs_of(list(sort(key))))
  expect_true(runs_of(list(rev(key))))
  expect_true(runs_of(list(integer())))
  # A series met again after its run is not one run.
  expect_false(runs_of(list(c(key, key[1]))))
  expect_false(runs_of(list(sample(key))))
  # Keys of every kind, and several columns: the series one after another in
  # their order of first appearance, the other way round, and as they come.
  frame <- keyed_frame()
  bys <- list("id", "name", "code", "reading", "day", "when", "flag",
              c("name", "code"), c("flag", "id", "day"))
  hours <- t0 + 3600 * c(0, 1, 2, 5)
  for (by in bys) {
    series <- loop_series(frame, by)
    layouts <- list(frame[unlist(series), ], frame[unlist(rev(series)), ], frame)
    for (k in seq_along(layouts)) {
      points <- layouts[[k]]
      rownames(points) <- NULL
      keys <- read_points(points, c("time", "level"), by)$keys
      expect_identical(runs_of(keys), k < 3 && length(series) > 1 || length(series) == 1,
                       label = paste(by, collapse = ", "))
      got <- window_peaks(points, hours, hours + 3600, bounds = "[)",
                          columns = c("time", "level"), by = by)
      want <- loop_answer(points, by, c("time", "level"), function(part) {
        window_peaks(part, hours, hours + 3600, bounds = "[)")
      })
      expect_bits(as.list(got), structure(want, bounds = "[)"))
    }
  }
})

test_that("the record's order of the rows by series and position is a direct sort's, in every layout", {
  set.seed(20240615)
  frame <- keyed_frame(300)
  frame$x <- as.double(frame$time) - as.double(t0)
  frame$x[sample(300, 6)] <- c(NA, NaN, Inf, -Inf, Inf, NA)
  # Each series' rows, and the same with their positions in order.
  by <- "name"
  series <- loop_series(frame, by)
  timed <- lapply(series, function(r) r[order(frame$x[r], method = "radix")])
  finite <- frame[is.finite(frame$x), ]
  layouts <- list(
    "as they come" = frame, shuffled = frame[sample(300), ], "series by series" = frame[unlist(series), ],
    "series by series in time" = frame[unlist(timed), ],
    "in time" = finite[order(finite$x, method = "radix"), ],
    "series by series in time, finite" = finite[unlist(lapply(loop_series(finite, by), function(r) {
      r[order(finite$x[r], method = "radix")]
    })), ]
  )
  for (name in names(layouts)) {
    points <- layouts[[name]]
    rownames(points) <- NULL
    keys <- key_strings(points, by)
    sid <- match(keys, unique(keys))
    x <- points$x
    rows <- which(is.finite(x))
    runs <- all(vapply(split(seq_along(sid), sid), function(r) all(diff(r) == 1), TRUE))
    ascending <- !anyNA(x) && all(vapply(split(x, sid), function(v) !is.unsorted(v), TRUE))
    data <- read_points(points, c("x", "level"), by)
    expect_identical(series_ids(data), sid, label = name)
    expect_identical(runs_in_order(data), runs && ascending, label = name)
    expect_identical(series_order(data), rows[order(sid[rows], x[rows], method = "radix")],
                     label = name)
    # Every family that reads the order answers as each series alone.
    got <- find_peaks(points, 1800, columns = c("x", "level"), by = by)
    want <- loop_answer(points, by, c("x", "level"), function(part) find_peaks(part, 1800))
    expect_bits(as.list(got), want)
    base <- find_baseline(points, 1800, columns = c("x", "level"), by = by)
    alone <- numeric(nrow(points))
    for (r in loop_series(points, by)) alone[r] <- find_baseline(points[r, c("x", "level")], 1800)
    expect_identical(base, alone, label = name)
  }
  # A fall of the positions inside a run past the first blocks read, and
  # one at the start of a run there.
  rows <- c(4096, 6000)
  x <- unlist(lapply(rows, seq_len))
  for (fall in c(9000, 4097)) {
    moved <- x
    moved[fall] <- -1
    data <- read_points(cbind(rep(1:2, rows), moved, 1), c(2, 3), 1)
    expect_identical(runs_in_order(data), fall == 4097)
  }
})
