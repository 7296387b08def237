# Each case: positions, values, the halfwidth, and the expected prominence,
# left and right of each peak, by position.
measure_cases <- list(
  list("a peak on a slope: its key col is on the higher side, before the 7",
       1:7, c(1, 2, 3, 6, 4, 5, 7), 1.5,
       list(c(6, 7), c(2, 0), c(3 + 2 / 3, 7), c(4.5, 7))),
  list("nested peaks: the small one's key col is the dip beside it",
       1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0), 1.5,
       list(c(5, 3, 9, 4), c(4, 1, 9, 3), c(1.6, 3.75, 5 + 2.5 / 7, 7.5),
            c(2.5, 4.5, 7 - 3.5 / 8, 9 - 2.5 / 4))),
  list("equal neighbours are not higher ground", 1:5, c(0, 2, 1, 2, 0), 1.5,
       list(c(2, 2), c(2, 2), c(1.5, 3), c(3, 4.5))),
  list("a plateau, rows in order: one peak, as wide as the plateau",
       1:6, c(1, 3, 3, 3, 3, 1), 1.5, list(3, 2, 1.5, 5.5)),
  list("peaks at the ends have prominence 0", 1:5, c(5, 3, 2, 1, 4), 1.5,
       list(c(5, 4), c(0, 0), c(1, 5), c(1, 5))),
  list("missing values and positions are not part of the signal",
       c(1, 2, NA, 3, 4, Inf, 5), c(0, 4, 9, NA, 1, 9, 3), 1.5,
       list(c(4, 3), c(3, 0), c(1.625, 5), c(3, 5))),
  list("a reading at the level is the crossing itself",
       1:5, c(0, 1, 2, 1, 0), 1.5, list(2, 2, 2, 4)),
  list("-Inf below a peak: infinite prominence, crossings at the -Inf",
       1:4, c(-Inf, 2, 1, -Inf), 1.5, list(2, Inf, 1, 4))
)

test_that("prominence and width of fixtures worked out by hand", {
  for (case in measure_cases) {
    peaks <- find_peaks(cbind(case[[2]], case[[3]]), case[[4]])
    expected <- case[[5]]
    expect_identical(peaks$value, expected[[1]], label = case[[1]])
    expect_identical(peaks$prominence, expected[[2]], label = case[[1]])
    expect_equal(peaks$left, expected[[3]], label = case[[1]])
    expect_equal(peaks$right, expected[[4]], label = case[[1]])
    expect_equal(peaks$width, expected[[4]] - expected[[3]], label = case[[1]])
  }
})

test_that("twins at one position are readings in the order of their rows", {
  # rows 1 and 3 share position 2: row 3, after the peak, is its right side
  peaks <- find_peaks(cbind(c(2, 1, 2, 3), c(5, 1, 0, 2)), 0.5)
  expect_identical(peaks$row, c(2L, 1L, 4L))
  expect_identical(peaks$prominence, c(0, 4, 0))
  expect_equal(peaks$right[2], 2)
  # -0 and +0 are one position
  twins <- find_peaks(cbind(c(negative_zero, 0, 1), c(1, 3, 2)), 0.5)
  expect_identical(twins$row, 2:3)
  expect_identical(twins$prominence, c(1, 0))
})

test_that("a peak of Inf has infinite prominence and no width", {
  peaks <- find_peaks(cbind(1:3, c(0, Inf, 1)), 1.5)
  expect_identical(peaks$prominence, Inf)
  expect_identical(c(peaks$width, peaks$left, peaks$right), rep(NA_real_, 3))
  # at rel_height 0 the level is the peak itself, whatever its prominence
  at_top <- find_peaks(cbind(1:4, c(0, Inf, 1, 2)), 1.5, rel_height = 0)
  expect_identical(at_top[c("width", "left", "right")],
                   data.frame(width = c(0, 0), left = c(2, 4), right = c(2, 4)))
  over_minus_inf <- find_peaks(cbind(1:4, c(-Inf, 2, 1, -Inf)), 1.5, rel_height = 0)
  expect_identical(over_minus_inf[c("prominence", "left", "right")],
                   data.frame(prominence = Inf, left = 2, right = 2))
  flat <- find_peaks(cbind(1:3, c(-Inf, -Inf, -Inf)), 1.5)
  expect_identical(c(flat$prominence, flat$width), c(0, 0))
})

test_that("random signals agree with the walk along the signal; without ties, in any row order", {
  set.seed(20261223)
  for (k in 1:150) {
    n <- sample(1:400, 1)
    x <- if (k %% 2 == 0) runif(n, 0, 40) else
      sample(c(1:50, 1:50, NA, Inf, -Inf, negative_zero), n, replace = TRUE)
    y <- if (k %% 3 == 0) {
      sample(c(-1, 0, 1, 2, 2, 3, -Inf, NA, NaN), n, replace = TRUE)
    } else {
      round(cumsum(rnorm(n)), 1)
    }
    points <- cbind(x, y)
    halfwidth <- sample(c(0.5, 1.5, 4, 20), 1)
    peaks <- find_peaks(points, halfwidth)
    expect_identical(peaks[5:8], measures_by_definition(points, peaks))
    # with ties among positions or values the row order picks the peaks
    if (anyDuplicated(x) || anyDuplicated(y[!is.na(y)])) next
    shuffle <- sample(n)
    shuffled <- find_peaks(points[shuffle, , drop = FALSE], halfwidth)
    expect_identical(shuffle[shuffled$row], peaks$row)
    expect_identical(shuffled[-1], peaks[-1])
  }
})

test_that("a long signal: searches that cross blocks at every level", {
  set.seed(20261224)
  n <- 40000
  y <- cumsum(rnorm(n)) + 200 * sin(seq_len(n) / 3000)
  points <- cbind(sort(runif(n, 0, 1000)), y)
  peaks <- find_peaks(points, 0.2)
  some <- peaks[sort(c(order(-peaks$value)[1:5], sample(nrow(peaks), 25))), ]
  expect_identical(some[5:8], measures_by_definition(points, some),
                   ignore_attr = TRUE)
})

test_that("min_prominence keeps the peaks standing out that far", {
  points <- cbind(1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0))
  all <- find_peaks(points, 1.5)
  expect_identical(find_peaks(points, 1.5, min_prominence = 3),
                   all[all$prominence >= 3, ], ignore_attr = TRUE)
  expect_identical(nrow(find_peaks(points, 1.5, min_prominence = 10)), 0L)
  expect_identical(find_peaks(points, 1.5, measure = FALSE), all[1:4])
})

test_that("widths at each rel_height are scipy's peak_widths(), to the last bit", {
  # scipy-widths.py made the fixture from scipy-signals.csv: peaks of
  # scipy.signal.find_peaks() with no thresholds, their prominences, and
  # peak_widths() at four rel_height values, in hexadecimal. A noisy signal,
  # and a smooth one whose searches run far past a block of readings.
  signals <- utils::read.csv(test_path("fixtures", "scipy-signals.csv"))
  scipy <- utils::read.csv(test_path("fixtures", "scipy-widths.csv"))
  for (name in unique(signals$signal)) {
    y <- as.numeric(signals$y[signals$signal == name])
    points <- cbind(seq_along(y) - 1, y)
    for (rel in c(0.25, 0.5, 0.75, 1)) {
      theirs <- scipy[scipy$signal == name & scipy$rel_height == rel, ]
      ours <- find_peaks(points, 1.5, rel_height = rel)
      label <- sprintf("%s signal at rel_height %g", name, rel)
      # scipy never takes the ends of the signal; find_peaks() may
      expect_true(all(setdiff(ours$row, theirs$peak + 1) %in% c(1, length(y))), label = label)
      shared <- ours[match(theirs$peak + 1, ours$row), ]
      expect_identical(shared$prominence, as.numeric(theirs$prominence), label = label)
      expect_identical(shared$width, as.numeric(theirs$width), label = label)
      expect_identical(shared$left, as.numeric(theirs$left), label = label)
      expect_identical(shared$right, as.numeric(theirs$right), label = label)
    }
  }
})

test_that("rel_height moves the level the crossings are taken at", {
  points <- cbind(1:9, c(0, 5, 1, 3, 2, 9, 1, 4, 0))
  for (rel in c(0, 0.1, 0.5, 0.9, 1)) {
    peaks <- find_peaks(points, 1.5, rel_height = rel)
    expect_identical(peaks[5:8], measures_by_definition(points, peaks, rel),
                     label = paste("rel_height", rel))
  }
  # 0: no width, at the peak; 1: at the key col itself on its side (the 2
  # at 5), and where the line from the 3 down to the 1 meets its level
  expect_identical(find_peaks(points, 1.5, rel_height = 0)$width, rep(0, 4))
  expect_identical(find_peaks(points, 1.5, rel_height = 1)[2, c("left", "right")],
                   data.frame(left = 3.5, right = 5), ignore_attr = TRUE)
})

test_that("searches that end on either side of each switch, near the ends and far from them", {
  # tents of every width around a block of readings, against walls placed
  # near and far: the crossings and the higher ground are found by stepping
  # along the readings, over blocks of them, by the tree, or by the steps up
  # to the end of the signal
  for (a in c(2, 16, 17, 33, 66)) {
    for (b in c(3, 17, 33, 66)) {
      tent <- c(seq(0, 1, length.out = a), seq(1, 0, length.out = b)[-1])
      for (wall in list(NULL, c(2, rep(-1, 14)), c(2, rep(-1, 30)),
                        c(2, rep(-1, 240)), c(2, rep(-1, 280)))) {
        y <- c(wall, tent, rev(wall))
        points <- cbind(seq_along(y), y)
        peaks <- find_peaks(points, 1.5)
        for (rel in c(0.5, 1)) {
          expect_identical(find_peaks(points, 1.5, rel_height = rel)[5:8],
                           measures_by_definition(points, peaks, rel),
                           label = sprintf("a %d, b %d, wall %d, rel %g", a, b,
                                           length(wall), rel))
        }
      }
    }
  }
})

test_that("runs of equal readings between the tops, rising and falling, at the ends", {
  # the lowest value between two tops is where the readings turn: runs of
  # equal readings on either side of it, or on the way up or down, and a
  # signal that starts or ends on a run, must not move it
  set.seed(20261221)
  for (k in 1:120) {
    runs <- sample(c(-Inf, 0, 1, 2, 3, 3, Inf), sample(2:30, 1), replace = TRUE)
    y <- rep(runs, times = sample(1:4, length(runs), replace = TRUE))
    points <- cbind(seq_along(y), y)
    peaks <- find_peaks(points, sample(c(1.5, 3.5), 1))
    expect_identical(peaks[5:8], measures_by_definition(points, peaks),
                     label = paste(y, collapse = " "))
  }
})

# The roads the measures take, each set by its options: the searches
# outwards from each peak, and the turns of the signal, read in one block or
# in blocks of a few readings (and then the peaks searched for a few at a
# time).
measure_roads <- list(
  outwards = list(tolvarin.few_peaks = Inf),
  "outwards, blocks of 3" = list(tolvarin.few_peaks = Inf, tolvarin.measure_block = 3L),
  turns = list(tolvarin.few_peaks = 0),
  "turns, blocks of 1" = list(tolvarin.few_peaks = 0, tolvarin.measure_block = 1L),
  "turns, blocks of 5" = list(tolvarin.few_peaks = 0, tolvarin.measure_block = 5L)
)
# for long signals, blocks of more readings
long_roads <- measure_roads[c("outwards", "turns")]
long_roads$"outwards, blocks of 50" <- list(tolvarin.few_peaks = Inf, tolvarin.measure_block = 50L)
long_roads$"turns, blocks of 70" <- list(tolvarin.few_peaks = 0, tolvarin.measure_block = 70L)

# f() on each road.
on_roads <- function(f, roads = measure_roads) {
  lapply(roads, function(road) {
    old <- options(road)
    on.exit(options(old))
    f()
  })
}

# f() gives to the bit on every road what it gives on the first.
expect_same_on_roads <- function(f, label, roads = measure_roads) {
  got <- on_roads(f, roads)
  for (road in names(got)[-1]) {
    expect_bits(got[[road]], got[[1]])
    if (!identical(got[[road]], got[[1]])) {
      fail(sprintf("%s: the road \"%s\" differs from \"%s\"", label, road, names(got)[1]))
    }
  }
  got[[1]]
}

test_that("every road to the measures gives the walk along the signal, at the edges of the rules", {
  signals <- list(
    "plateaus and runs of equal readings between tops" =
      c(0, 2, 2, 1, 1, 2, 2, 0, 3, 3, 3, 1, 1, 3, 0, 0),
    "rising, then falling" = c(1:9, 9:1),
    "rising only, and falling only" = c(1:12, rev(1:12) + 20),
    "peaks at the ends" = c(5, 1, 2, 1, 5),
    "infinite values" = c(-Inf, 1, Inf, 0, -Inf, 2, -Inf, Inf, Inf, 3),
    "peaks of Inf, alone and in runs" = c(0, Inf, 1, Inf, Inf, 0, 2, Inf),
    "key cols of -Inf" = c(-Inf, 3, -Inf, 2, -Inf, 1),
    "the level rounding below the key col" = c(2, 0.1, 1, 0.1, 0.0999999999999999, 2),
    "dips of -0 and +0" = c(1, negative_zero, 1, 0, 2, negative_zero, 0, 1)
  )
  for (name in names(signals)) {
    y <- signals[[name]]
    points <- cbind(seq_along(y), y)
    for (halfwidth in c(1.5, 3.5)) {
      for (rel in c(0, 0.5, 1)) {
        label <- sprintf("%s, halfwidth %g, rel_height %g", name, halfwidth, rel)
        peaks <- expect_same_on_roads(function() find_peaks(points, halfwidth, rel_height = rel),
                                      label)
        expect_identical(peaks[5:8], measures_by_definition(points, peaks, rel), label = label,
                         ignore_attr = TRUE)
        expect_same_on_roads(function() {
          find_peaks(points, halfwidth, rel_height = rel, extreme = "min",
                     baseline = rev(seq_along(y)) / 4)
        }, paste(label, "troughs over a baseline"))
      }
    }
  }
})

test_that("every road gives the same measures over rows out of order, twins, missing values and positions", {
  set.seed(20270110)
  for (k in 1:60) {
    n <- if (k %% 20 == 0) 3000 else sample(c(2:40, 300), 1)
    y <- if (k %% 3 == 0) sample(c(-Inf, 0, 1, 2, 2, 3, Inf, NA, NaN), n, replace = TRUE)
      else round(cumsum(rnorm(n)), if (k %% 2 == 0) 0 else 2)
    x <- if (k %% 4 == 0) sample(c(1:30, NA, Inf, -Inf, negative_zero), n, replace = TRUE)
      else if (k %% 4 == 1) sample(n) else seq_len(n)
    points <- cbind(x, y)
    halfwidth <- sample(c(0.5, 1.5, 4, 20), 1)
    rel <- sample(c(0, 0.5, 1), 1)
    label <- sprintf("case %d of %d readings", k, n)
    peaks <- expect_same_on_roads(function() find_peaks(points, halfwidth, rel_height = rel),
                                  label, if (n > 300) long_roads else measure_roads)
    if (n <= 300) {
      expect_identical(peaks[5:8], measures_by_definition(points, peaks, rel), label = label,
                       ignore_attr = TRUE)
    }
  }
})

test_that("many series give the same measures on every road, as each series alone", {
  set.seed(20270111)
  # keys of -0 and +0 are one series; series in runs of rows in order, in
  # runs out of order, interleaved, with missing values and positions
  for (k in 1:24) {
    n <- sample(c(30, 200, 2000), 1)
    roads <- if (n > 200) long_roads else measure_roads
    key <- sample(c(negative_zero, 0, 1, 2, NA), n, replace = TRUE)
    frame <- data.frame(key = key, x = sample(c(seq_len(n), NA, Inf), n, replace = TRUE),
                        y = round(cumsum(rnorm(n)), 1))
    if (k %% 4 == 0) frame$y[sample(n, n / 10)] <- NA
    if (k %% 4 == 1) frame$x <- seq_len(n)
    if (k %% 3 == 0) frame <- frame[order(match(frame$key, frame$key), frame$x), ]
    if (k %% 6 == 0) frame$y[frame$x %in% 5:9] <- Inf
    rownames(frame) <- NULL
    rel <- c(0, 0.5, 1)[k %% 3 + 1]
    label <- sprintf("case %d of %d readings", k, n)
    got <- expect_same_on_roads(function() {
      find_peaks(frame, 1.5, rel_height = rel, by = "key")
    }, label, roads)
    want <- loop_over_series(frame, "key", function(part, rows) {
      find_peaks(part, 1.5, rel_height = rel)
    })
    attr(got, "rel_height") <- attr(want, "rel_height") <- NULL
    expect_bits(as.list(got), as.list(want))
  }
  # all values missing: no peaks, on every road
  frame <- data.frame(key = c(1, 1, 2), x = c(2, 1, 3), y = NA_real_)
  expect_identical(nrow(expect_same_on_roads(function() find_peaks(frame, 1, by = "key"),
                                             "no values")), 0L)
})

test_that("the roads meet where the peaks stop being few beside the readings", {
  set.seed(20270112)
  y <- round(cumsum(rnorm(4000)), 1)
  points <- cbind(seq_along(y), y)
  count <- nrow(find_peaks(points, 6.5, measure = FALSE))
  # the share of the readings at which the peaks are no longer few, either
  # side of their count
  sides <- lapply(c(-0.5, 0.5), function(d) {
    old <- options(tolvarin.few_peaks = (count + d) / length(y))
    on.exit(options(old))
    find_peaks(points, 6.5, rel_height = 1)
  })
  expect_identical(sides[[1]], sides[[2]])
  expect_identical(sides[[1]][5:8], measures_by_definition(points, sides[[1]], 1),
                   ignore_attr = TRUE)
  # and with the default share: one peak to every 8 readings and every 12
  for (every in c(8, 12)) {
    y <- rep(c(5, rep(0, every - 1)), 300) + seq_len(300 * every) / 1e4
    points <- cbind(seq_along(y), y)
    expect_identical(find_peaks(points, 1.5)[5:8],
                     on_roads(function() find_peaks(points, 1.5), long_roads)$turns[5:8])
  }
})

test_that("the lowest reading of a span, from the tree of minima, is the span's minimum", {
  set.seed(20270113)
  y <- c(rnorm(5000), -Inf, Inf, rnorm(3000))
  levels <- tolvarin:::summit_levels(y)
  a <- c(sample(length(y), 300, replace = TRUE), 1, 1, 17, 16 * 1:20, 5000, 8002)
  b <- pmin(length(y), a + c(sample(c(0:40, 250:300, 4000:6000), 300, replace = TRUE),
                             0, length(y), 15, rep(c(16, 4097), 10), 2, -1))
  want <- mapply(function(s, t) if (s > t) Inf else min(y[s:t]), a, b)
  expect_identical(tolvarin:::range_lows(levels, a, b), want)
})
