# The rule of match_peaks() stated plainly: sort, judge the whole, cut a
# candidate that fails at its first largest gap, and judge the halves; every
# peak of a candidate compared with mean() of all of its positions (taken of
# their halves where the sum of doubles overflows, as on a platform whose
# long double is no wider than double, or under valgrind). Returns
# each row's group, numbered in position order (NA for a position that is
# missing or infinite).
groups_by_rule <- function(x, series, tolerance, relative = TRUE, strict = TRUE) {
  rows <- which(is.finite(x))
  rows <- rows[order(x[rows])]
  group <- rep(NA_integer_, length(x))
  within <- function(at) {
    m <- mean(x[at])
    if (!is.finite(m)) m <- 2 * mean(x[at] / 2)
    deviation <- abs(x[at] - m)
    all(x[at] == x[at[1]]) ||
      all(if (relative) deviation / abs(m) <= tolerance else deviation <= tolerance)
  }
  # candidates waiting to be judged, and the groups found, each by its
  # place in position order
  waiting <- if (length(rows) > 0) list(seq_along(rows)) else list()
  found <- list()
  while (length(waiting) > 0) {
    at <- waiting[[length(waiting)]]
    waiting[[length(waiting)]] <- NULL
    if (length(at) > 1 && (!within(rows[at]) || strict && anyDuplicated(series[rows[at]]))) {
      k <- which.max(diff(x[rows[at]]))
      waiting <- c(waiting, list(at[-seq_len(k)], at[seq_len(k)]))
    } else {
      found <- c(found, list(at))
    }
  }
  found <- found[order(vapply(found, min, numeric(1)))]
  for (g in seq_along(found)) group[rows[found[[g]]]] <- g
  group
}

# Each road to the groups, pinned: cutting top down without a limit, and
# the tree of all cuts from the start.
roads <- list(top_down = Inf, tree = 0)

test_that("the groups follow the rule, on hand cases", {
  cases <- list(
    list("two series, one compound", c(100, 100.1), c(1, 2), 0.002, TRUE, "strict", c(1, 1)),
    list("two compounds", c(100, 200, 100.1, 200.2), c(1, 1, 2, 2), 0.002, TRUE, "strict", c(1, 2, 1, 2)),
    list("a single peak", 5, 1, 0.002, TRUE, "strict", 1),
    list("the whole set within: one group", c(100, 100.1, 99.9), 1:3, 0.002, TRUE, "strict", c(1, 1, 1)),
    list("of equal largest gaps the first is cut", c(10, 11, 12), 1:3, 0.05, TRUE, "strict", c(1, 2, 2)),
    list("the bound is within", c(9, 11), 1:2, 0.1, TRUE, "strict", c(1, 1)),
    list("just inside the bound is not", c(9, 11), 1:2, 0.1 - 2^-56, TRUE, "strict", c(1, 2)),
    list("strict: one series' two peaks apart", c(100, 100.05, 100.02), c(1, 1, 2), 0.01, TRUE, "strict", c(1, 2, 1)),
    list("relaxed: together", c(100, 100.05, 100.02), c(1, 1, 2), 0.01, TRUE, "relaxed", c(1, 1, 1)),
    list("without by each peak alone, strict", c(1, 1.0001, 1.0002), c(1, 1, 1), 0.01, TRUE, "strict", 1:3),
    list("tolerance 0: only one position together", c(3, 3, 3.5), 1:3, 0, TRUE, "strict", c(1, 1, 2)),
    list("one series twice at one position", c(5, 5, 5), c(1, 1, 2), 1, TRUE, "strict", c(1, 2, 2)),
    list("Inf: by the series alone", c(1, 1000, 500), c(1, 1, 2), Inf, TRUE, "strict", c(1, 2, 1)),
    list("negative positions: a share of abs(m)", c(-100, -100.1, -200), 1:3, 0.002, TRUE, "strict", c(2, 2, 1)),
    list("about zero", c(0, 0, 1e-9), 1:3, 0.5, TRUE, "strict", c(1, 1, 2)),
    list("positions whose gap overflows", c(-1.7e308, 1.7e308, 1.7e308, 1e308), 1:4, 0.01, TRUE, "strict", c(1, 3, 3, 2)),
    list("missing and infinite positions in no group", c(NA, 1, Inf, NaN, -Inf, 1.0001), 1:6, 0.01, TRUE, "strict", c(NA, 1L, NA, NA, NA, 1L)),
    list("absolute", c(100, 100.5, 101.5, 1000, 1000.7), 1:5, 1, FALSE, "strict", c(1, 1, 1, 2, 2)),
    list("absolute, tighter", c(100, 100.5, 101.5, 1000, 1000.7), 1:5, 0.5, FALSE, "strict", c(1, 1, 2, 3, 3))
  )
  for (road in names(roads)) for (case in cases) {
    peaks <- data.frame(s = case[[3]], position = case[[2]], value = 1)
    got <- withr::with_options(list(tolvarin.match_levels = roads[[road]]), {
      match_peaks(peaks, case[[4]], by = "s", method = case[[6]], relative = case[[5]])
    })
    label <- paste(case[[1]], road)
    expect_identical(got$group, as.integer(case[[7]]), label = label)
    expect_identical(got$group, groups_by_rule(case[[2]], case[[3]], case[[4]], case[[5]],
                                               case[[6]] == "strict"), label = label)
  }
})

test_that("the groups and their positions are the rule's over many peaks, at and near their bounds", {
  set.seed(31)
  for (trial in 1:40) {
    count <- sample(c(2, 5, 40, 300), 1)
    centres <- sort(runif(8, 100, 1000))
    x <- sample(centres, count, TRUE) * (1 + rnorm(count, sd = 1e-3))
    if (trial %% 4 == 0) x <- round(x)            # ties, and means of few digits
    if (trial %% 5 == 0) x <- -x                   # negative positions
    series <- sample(6, count, TRUE)
    strict <- trial %% 2 == 0
    relative <- trial %% 3 != 0
    # tolerances at the bounds of the rule's own candidates, and just off
    reference <- groups_by_rule(x, series, if (relative) 2e-3 else 1, relative, strict)
    at <- which(reference == reference[which.max(tabulate(reference))])
    m <- mean(sort(x[at]))
    bound <- max(abs(x[at] - m)) / if (relative) abs(m) else 1
    for (tolerance in c(bound, bound * (1 - 2^-52), bound * (1 + 2^-52), 2e-3, 0)) {
      peaks <- data.frame(s = series, position = x, value = 1)
      want <- groups_by_rule(x, series, tolerance, relative, strict)
      for (road in names(roads)) {
        got <- withr::with_options(list(tolvarin.match_levels = roads[[road]]), {
          match_peaks(peaks, tolerance, by = "s", method = if (strict) "strict" else "relaxed",
                      relative = relative)
        })
        expect_identical(got$group, want, label = road)
        if (strict) {
          means <- vapply(split(x, want), function(v) mean(sort(v)), numeric(1))
          expect_identical(got$group_position, unname(means[want]), label = road)
        }
      }
    }
  }
})

test_that("small sets full of equal gaps and shared positions follow the rule on both roads", {
  set.seed(5)
  for (trial in 1:300) {
    count <- sample(2:14, 1)
    x <- sample(c(1, 2, 3, 5, 8, 9, 10), count, TRUE) * sample(c(1, 1e300), 1)
    series <- sample(3, count, TRUE)
    tolerance <- sample(c(0, 0.05, 0.1, 0.2, 0.5, Inf), 1)
    strict <- trial %% 2 == 0
    want <- groups_by_rule(x, series, tolerance, TRUE, strict)
    for (road in names(roads)) {
      got <- withr::with_options(list(tolvarin.match_levels = roads[[road]]), {
        match_peaks(data.frame(s = series, position = x, value = 1), tolerance, by = "s",
                    method = if (strict) "strict" else "relaxed")
      })
      expect_identical(got$group, want, label = sprintf("trial %d, %s", trial, road))
    }
  }
})

test_that("many peaks at one position, a regular grid, gaps that grow: deep cuts, on both roads", {
  n <- 3000
  cases <- list(
    list("one position, two series", rep(7, n), rep(1:2, n / 2), 0.001),
    list("a regular grid", as.double(rep(1:(n / 3), each = 3)), rep(1:3, n / 3), 1e-6),
    list("gaps that grow", 1.001^(1:n), rep(1:3, n / 3), 1e-9)
  )
  for (case in cases) {
    peaks <- data.frame(s = case[[3]], position = case[[2]], value = 1)
    want <- groups_by_rule(case[[2]], case[[3]], case[[4]])
    # by default the cuts go top down until they run this deep
    expect_identical(match_peaks(peaks, case[[4]], by = "s")$group, want, label = case[[1]])
    for (road in names(roads)) {
      got <- withr::with_options(list(tolvarin.match_levels = roads[[road]]), {
        match_peaks(peaks, case[[4]], by = "s")
      })
      expect_identical(got$group, want, label = paste(case[[1]], road))
    }
  }
})

test_that("relaxed: a series' representative is its largest peak (troughs: lowest), ties to the lowest row", {
  # series a has three peaks in the group near 100, b one
  peaks <- data.frame(s = c("a", "a", "b", "a"), position = c(100, 100.02, 100.1, 100.04),
                      value = c(2, 5, 4, 5), height = c(20, 50, 40, 51))
  got <- match_peaks(peaks, 0.01, by = "s", method = "relaxed")
  expect_identical(got$group, rep(1L, 4))
  # a's representative is row 2 (5, before row 4's 5), so the mean of 100.02 and 100.1
  expect_identical(got$group_position, rep(mean(c(100.02, 100.1)), 4))
  table <- peak_table(got)
  expect_identical(unname(table[, 1]), c(5, 4))
  # the height is that of the representative, not the largest height
  expect_identical(unname(peak_table(got, "height")[, 1]), c(50, 40))
  troughs <- structure(peaks, extreme = "min")
  low <- match_peaks(troughs, 0.01, by = "s", method = "relaxed")
  expect_identical(attr(low, "extreme"), "min")
  expect_identical(low$group_position, rep(mean(c(100, 100.1)), 4))
  expect_identical(unname(peak_table(low)[, 1]), c(2, 4))
  # a missing value is last; strict leaves a's peaks apart
  peaks$value[2] <- NA
  expect_identical(unname(peak_table(match_peaks(peaks, 0.01, by = "s", method = "relaxed"))[, 1]),
                   c(5, 4))
  strict <- match_peaks(peaks, 0.01, by = "s")
  expect_false(anyDuplicated(strict[c("s", "group")]) > 0)
})

test_that("peak_table(): series in order of first appearance, groups in position order, NA where none", {
  peaks <- data.frame(
    run = c(2, 2, 1, 3, 1),
    position = c(300, 100, 100.05, 300.1, 200),
    value = c(1, 2, 3, 4, 5),
    prominence = c(0.1, 0.2, 0.3, 0.4, 0.5)
  )
  matched <- match_peaks(peaks, 0.002, by = "run")
  expect_identical(matched$group, c(3L, 1L, 1L, 3L, 2L))
  means <- c(mean(c(100, 100.05)), 200, mean(c(300, 300.1)))
  want <- matrix(c(2, 3, NA, NA, 5, NA, 1, NA, 4), 3, 3,
                 dimnames = list(c("2", "1", "3"), as.character(means)))
  attr(want, "position") <- means
  expect_identical(peak_table(matched), want)
  want[] <- c(0.2, 0.3, NA, NA, 0.5, NA, 0.1, NA, 0.4)
  expect_identical(peak_table(matched, "prominence"), want)
  expect_identical(peak_table(matched, 4), want)
  # a subset of the rows: the groups and series it holds
  part <- peak_table(matched[matched$group != 2, ])
  expect_identical(colnames(part), as.character(means[c(1, 3)]))
  expect_identical(rownames(part), c("2", "1", "3"))
  # without by, one row; "strict" then leaves every peak alone, and says so
  expect_warning(match_peaks(peaks, 0.002), "Without `by`", class = "tolvarin_warning")
  alone <- match_peaks(peaks[peaks$run == 1, ], 0.002, method = "relaxed")
  expect_identical(peak_table(alone),
                   structure(matrix(c(3, 5), 1, dimnames = list(NULL, c("100.05", "200"))),
                             position = c(100.05, 200)))
  none <- peak_table(match_peaks(peaks[0, ], 0.002, by = "run"))
  expect_identical(dim(none), c(0L, 0L))
})

test_that("times, dates and difftimes: absolute tolerances, positions in their class", {
  at <- as.POSIXct("2024-03-01 12:00:00", tz = "Europe/Paris")
  peaks <- data.frame(sensor = c("n", "s", "n", "s"), position = at + c(0, 30, 3600, 3650),
                      value = c(1, 2, 3, 4))
  by_minute <- match_peaks(peaks, as.difftime(1, units = "mins"), by = "sensor", relative = FALSE)
  expect_identical(by_minute$group, c(1L, 1L, 2L, 2L))
  expect_identical(by_minute$group_position, at + c(15, 15, 3625, 3625))
  expect_identical(attr(by_minute$group_position, "tzone"), "Europe/Paris")
  # a number is seconds
  expect_identical(match_peaks(peaks, 60, by = "sensor", relative = FALSE)$group, by_minute$group)
  expect_identical(match_peaks(peaks, 10, by = "sensor", relative = FALSE)$group, 1:4)
  table <- peak_table(by_minute)
  expect_identical(colnames(table), format(at + c(15, 3625)))
  expect_identical(attr(table, "position"), at + c(15, 3625))
  days <- data.frame(site = 1:3, position = as.Date("2024-01-01") + c(0, 1, 9), value = 1)
  expect_identical(match_peaks(days, 1, by = "site", relative = FALSE)$group_position,
                   as.Date("2024-01-01") + c(0.5, 0.5, 9))
  # difftime positions take a share, or a difftime in any unit
  runs <- data.frame(run = 1:3, position = as.difftime(c(10, 10.5, 20), units = "mins"), value = 1)
  expect_identical(match_peaks(runs, 0.05, by = "run")$group, c(1L, 1L, 2L))
  seconds <- match_peaks(runs, as.difftime(10, units = "secs"), by = "run", relative = FALSE)
  expect_identical(seconds$group, c(1L, 2L, 3L))
  expect_identical(seconds$group_position, runs$position)
})

test_that("keys of every kind, several key columns, and the input's class", {
  peaks <- data.frame(position = c(100, 100.05, 100.1, 100.02), value = 1:4)
  keys <- list(
    strings = c("a", "b", "a", "c"),
    factor = factor(c("x", "y", "x", "z"), levels = c("z", "y", "x")),
    signed_zeros = c(0, 1, -0, 2),
    times = as.POSIXct("2024-01-01", tz = "UTC") + c(0, 1, 0, 2)
  )
  if (requireNamespace("bit64", quietly = TRUE)) {
    keys$integer64 <- bit64::as.integer64(c("-5", "9007199254740993", "-5", "0"))
  }
  for (kind in names(keys)) {
    peaks$key <- keys[[kind]]
    got <- match_peaks(peaks, 0.002, by = "key")
    # the first and third are of one series, so never together
    expect_identical(got$group, c(1L, 1L, 2L, 1L), label = kind)
    table <- peak_table(got)
    expect_identical(dim(table), c(3L, 2L), label = kind)
    expect_identical(rownames(table), if (kind == "times") format(keys$times[c(1, 2, 4)])
                     else as.character(keys[[kind]][c(1, 2, 4)]), label = kind)
  }
  peaks$key <- NULL
  two <- cbind(peaks, batch = c(1, 1, 2, 1), spot = c("p", "q", "p", "p"))
  two$position[4] <- 300
  got <- match_peaks(two, 0.002, by = c("batch", "spot"))
  expect_identical(got$group, c(1L, 1L, 1L, 2L))
  expect_identical(rownames(peak_table(got)), c("1/p", "1/q", "2/p"))
  expect_identical(attr(got, "matched")$by, c("batch", "spot"))
  skip_if_not_installed("data.table")
  skip_if_not_installed("tibble")
  for (frame in list(data.table::as.data.table(two), tibble::as_tibble(two))) {
    got <- match_peaks(frame, 0.002, by = c("batch", "spot"))
    expect_identical(class(got), class(frame))
    expect_identical(got$group, c(1L, 1L, 1L, 2L))
    expect_identical(attr(got, "matched")$by, c("batch", "spot"))
    expect_identical(rownames(peak_table(got[got$group == 1L, ])), c("1/p", "1/q", "2/p"))
  }
})

test_that("results of find_peaks(), find_peaks_chunked() and their troughs", {
  set.seed(7)
  x <- seq(0, 100, by = 0.25)
  spectra <- do.call(rbind, lapply(1:4, function(s) {
    centres <- c(20, 50, 80) + rnorm(3, sd = 0.2)
    y <- rowSums(sapply(centres, function(c) 3 * exp(-(x - c)^2))) + rnorm(length(x), sd = 0.01)
    data.frame(spectrum = s, x = x, y = y)
  }))
  found <- find_peaks(spectra, 2, min_prominence = 1, by = "spectrum")
  chunked <- find_peaks_chunked(row_chunks(spectra[order(spectra$x), ], 300), 2,
                                by = "spectrum")
  matched <- match_peaks(found, 1, by = "spectrum", relative = FALSE)
  expect_identical(dim(peak_table(matched)), c(4L, 3L))
  expect_identical(`attributes<-`(peak_table(matched, "prominence"), NULL),
                   as.vector(matrix(found$prominence, 4, byrow = TRUE)))
  # the chunks' peaks, a superset here, hold the same three groups among others
  tall <- chunked[chunked$value > 1, ]
  chunk_matched <- match_peaks(tall, 1, by = "spectrum", relative = FALSE)
  expect_identical(sort(chunk_matched$group_position), sort(matched$group_position))
  troughs <- find_peaks(spectra, 10, extreme = "min", by = "spectrum", min_prominence = 1)
  deep <- match_peaks(troughs, 2, by = "spectrum", relative = FALSE)
  expect_identical(attr(deep, "extreme"), "min")
  expect_identical(nrow(peak_table(deep)), 4L)
})

test_that("errors name the argument", {
  peaks <- data.frame(s = 1:2, position = c(1, 2), value = 1, label = "x")
  at <- data.frame(s = 1:2, position = as.POSIXct("2024-01-01", tz = "UTC") + 0:1, value = 1)
  expect_tolvarin_error(match_peaks(as.matrix(peaks[2:3]), 0.1), "peaks", "a data frame")
  expect_tolvarin_error(match_peaks(peaks[c("s", "value")], 0.1), "columns", "\"position\", which it lacks")
  expect_tolvarin_error(match_peaks(peaks, 0.1, columns = c("position", "label")), "peaks", "column \"label\"")
  expect_tolvarin_error(match_peaks(peaks, 0.1, by = "spectrum"), "by", "names of columns of `peaks`")
  expect_tolvarin_error(match_peaks(peaks, 0.1, by = "position"), "by", "other than the positions'")
  expect_tolvarin_error(match_peaks(peaks, -1), "tolerance", "0 or more, not -1")
  expect_tolvarin_error(match_peaks(peaks, NA_real_), "tolerance", "0 or more")
  expect_tolvarin_error(match_peaks(peaks, c(1, 2)), "tolerance", "a single number")
  expect_tolvarin_error(match_peaks(peaks, "1"), "tolerance", "a single number")
  expect_tolvarin_error(match_peaks(peaks, as.difftime(1, units = "secs")), "tolerance",
                        "with `relative = TRUE`")
  expect_tolvarin_error(match_peaks(peaks, as.difftime(1, units = "secs"), relative = FALSE),
                        "tolerance", "a number for positions that are numbers")
  expect_tolvarin_error(match_peaks(at, 1e-6, by = "s"), "relative", "FALSE for positions that are POSIXct times")
  expect_tolvarin_error(match_peaks(peaks, 0.1, relative = NA), "relative", "TRUE or FALSE")
  expect_tolvarin_error(match_peaks(peaks, 0.1, method = "reference"), "method", "\"strict\" or \"relaxed\"")
  matched <- match_peaks(peaks, 0.1, by = "s")
  expect_tolvarin_error(peak_table(peaks), "matched", "a result of match_peaks()")
  expect_tolvarin_error(peak_table(as.list(matched)), "matched", "a result of match_peaks()")
  expect_tolvarin_error(peak_table(matched, "height"), "value", "\"height\", which it lacks")
  expect_tolvarin_error(peak_table(matched, "label"), "value", "plain numbers")
  expect_tolvarin_error(peak_table(matched, 9), "value", "the name or number of a column")
  broken <- matched
  broken$s <- NULL
  expect_tolvarin_error(peak_table(broken), "matched", "one without \"s\"")
})

test_that("beside MALDIquant: its bins, new masses and intensity matrix", {
  skip_if_not_installed("MALDIquant")
  set.seed(11)
  compounds <- sort(exp(runif(40, log(1000), log(3000))))
  peaks <- do.call(rbind, lapply(1:12, function(s) {
    mass <- c(compounds[sort(sample(40, 30))] * (1 + rnorm(30, sd = 3e-4)), runif(3, 1000, 3000))
    # masses on a grid of 0.05 give ties between spectra; one a spectrum
    if (s %% 2 == 0) mass <- round(mass * 20) / 20
    mass <- unique(mass)
    data.frame(spectrum = s, position = sort(mass), value = round(stats::rexp(length(mass)), 1))
  }))
  spectra <- lapply(split(peaks, peaks$spectrum), function(p) {
    MALDIquant::createMassPeaks(mass = p$position, intensity = p$value)
  })
  # where the two differ: binPeaks() always cuts the whole set first, even
  # when all of it lies within the tolerance
  one <- data.frame(spectrum = 1:3, position = c(100, 100.02, 100.1), value = 1)
  whole <- lapply(1:3, function(s) MALDIquant::createMassPeaks(one$position[s], 1))
  expect_length(unique(unlist(lapply(MALDIquant::binPeaks(whole, tolerance = 0.002),
                                     MALDIquant::mass))), 2)
  expect_identical(match_peaks(one, 0.002, by = "spectrum")$group, rep(1L, 3))
  for (method in c("strict", "relaxed")) {
    binned <- MALDIquant::binPeaks(spectra, method = method, tolerance = 0.002)
    theirs <- MALDIquant::intensityMatrix(binned)
    matched <- match_peaks(peaks, 0.002, by = "spectrum", method = method)
    table <- peak_table(matched)
    moved <- unlist(lapply(binned, MALDIquant::mass), use.names = FALSE)
    if (method == "strict") {
      expect_identical(moved, matched$group_position)
      expect_identical(attr(table, "position"), attr(theirs, "mass"))
      expect_identical(`attributes<-`(table, NULL), `attributes<-`(theirs, NULL))
    } else {
      # the representatives move to the group's position, the others stay
      chosen <- !duplicated(matched[order(matched$group, matched$spectrum, -matched$value), c("group", "spectrum")])
      chosen <- seq_len(nrow(matched)) %in% order(matched$group, matched$spectrum, -matched$value)[chosen]
      expect_true(any(!chosen))
      expect_identical(sort(moved), sort(ifelse(chosen, matched$group_position, matched$position)))
      columns <- match(attr(table, "position"), attr(theirs, "mass"))
      expect_false(anyNA(columns))
      expect_identical(`attributes<-`(table, NULL), `attributes<-`(theirs[, columns], NULL))
    }
  }
})
