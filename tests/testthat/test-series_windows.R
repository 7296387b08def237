# window_peaks(by =) against each series answered alone, in every layout
# of the rows, kept and dropped, on both sides of each road's switch.

test_that("every window in every series is what the series alone gives, for keys of every kind", {
  frame <- keyed_frame()
  hours <- t0 + 3600 * c(0, 1, 2, 5)
  shuffled <- frame[sample(nrow(frame)), ]
  bys <- list("id", "name", "code", "reading", "day", "when", "flag",
              c("name", "code"), c("flag", "id", "day"))
  for (points in list(frame, shuffled)) {
    for (by in bys) {
      for (bounds in c("()", "[]")) {
        got <- window_peaks(points, hours, hours + 3600, bounds = bounds,
                            columns = c("time", "level"), by = by)
        want <- loop_answer(points, by, c("time", "level"), function(part) {
          window_peaks(part, hours, hours + 3600, bounds = bounds)
        })
        # The result records the bounds it was answered with.
        expect_bits(as.list(got), structure(want, bounds = bounds))
      }
    }
  }
})

test_that("each window in its own series is what that series alone gives, and a missing series is empty", {
  frame <- keyed_frame()
  starts <- t0 + 3600 * c(0, 1, 0, 2, 1, NA)
  stops <- starts + 5400
  cases <- list(
    list("id", c(7L, 3L, NA, 99L, 3L, 1L)),
    list("code", factor(c("x", "z", NA, "y", "y", "x"))),
    list("code", c("x", "z", NA, "y", "y", "x")),
    list("reading", c(0, negative_zero, NaN, NA, 1.5, 2)),
    list("when", t0 + c(0.5, 0, 0.25, 9, 0, 0)),
    list(c("name", "flag"), data.frame(flag = c(TRUE, NA, FALSE, TRUE, NA, FALSE),
                                       name = c("a", "b", NA, "q", "a", "b")))
  )
  for (case in cases) {
    by <- case[[1]]
    groups <- if (is.data.frame(case[[2]])) case[[2]] else setNames(data.frame(case[[2]]), by)
    got <- window_peaks(frame, starts, stops, columns = c("time", "level"), by = by,
                        groups = case[[2]])
    expect_identical(names(got)[seq_along(by)], by)
    keys <- key_strings(frame, by)
    wanted <- key_strings(groups, by)
    for (i in seq_along(starts)) {
      rows <- which(keys == wanted[i])
      one <- window_peaks(frame[rows, c("time", "level")], starts[i], stops[i])
      one$row <- rows[one$row]
      # A row picked from `got` leaves the frame's attribute "bounds" behind.
      attr(one, "bounds") <- NULL
      expect_bits(as.list(got[i, names(one)]), as.list(one))
    }
    expect_identical(as.character(got$outcome[6]), "missing_bound")
  }
  # A key no row has gives an empty window, also in a frame of no rows.
  got <- window_peaks(frame, t0, t0 + 3600, columns = c("time", "level"), by = "id",
                      groups = c(99L, 7L))
  expect_identical(as.character(got$outcome), c("empty", "peak"))
  none <- window_peaks(frame[0, ], t0, t0 + 3600, columns = c("time", "level"), by = "id",
                       groups = 1:2)
  expect_identical(as.character(none$outcome), c("empty", "empty"))
  expect_identical(none$id, 1:2)
})

test_that("all series in one batch answer as each series alone, at every edge of positions, values and bounds", {
  frame <- edge_frame()
  # Finite positions in order (ranked by series alone, read in rank order),
  # all rows in position order, in row order, shuffled (ranked by series and
  # position, read by rank).
  finite <- which(is.finite(frame$x))
  orders <- list(finite[order(frame$x[finite])], order(frame$x), seq_len(nrow(frame)),
                 sample(nrow(frame)))
  for (rows in orders) {
    points <- frame[rows, ]
    for (by in edge_bys) {
      for (bounds in c("()", "[)", "(]", "[]")) {
        got <- window_peaks(points, edge_starts, edge_stops, bounds = bounds,
                            columns = c("x", "y"), by = by)
        want <- loop_answer(points, by, c("x", "y"), function(part) {
          window_peaks(part, edge_starts, edge_stops, bounds = bounds)
        })
        expect_bits(as.list(got), want)
      }
    }
  }
})

test_that("each window in its own series answers as that series alone, at every edge, a missing series empty", {
  frame <- edge_frame()
  set.seed(20261222)
  windows <- length(edge_starts)
  # Keys that rows have, in any order, and keys that no row has.
  groups_of <- function(by) {
    keys <- frame[sample(nrow(frame), 3 * windows, replace = TRUE), by, drop = FALSE]
    keys <- keys[seq_len(3 * windows), , drop = FALSE]
    keys[c(2, 7, 20), ] <- frame[1, by, drop = FALSE]
    missing <- c(5, 12)
    for (name in by) {
      keys[[name]][missing] <- if (is.character(keys[[name]])) "nowhere"
        else if (is.factor(keys[[name]])) factor("z", levels = levels(keys[[name]]))
        else if (is.logical(keys[[name]])) keys[[name]][missing]
        else keys[[name]][missing] + 1e6
    }
    keys
  }
  starts <- rep(edge_starts, 3)
  stops <- rep(edge_stops, 3)
  finite <- which(is.finite(frame$x))
  for (rows in list(finite[order(frame$x[finite])], order(frame$x), sample(nrow(frame)))) {
    points <- frame[rows, ]
    for (by in edge_bys) {
      keys <- groups_of(by)
      groups <- if (length(by) == 1) keys[[by]] else keys
      theirs <- key_strings(points, by)
      wanted <- key_strings(keys, by)
      for (bounds in c("()", "[)", "(]", "[]")) {
        got <- window_peaks(points, starts, stops, bounds = bounds, columns = c("x", "y"),
                            by = by, groups = groups)
        want <- stack_answers(lapply(seq_along(starts), function(i) {
          mine <- which(theirs == wanted[i])
          # A lone window turned round warns so; here it is one of many.
          one <- suppressWarnings(window_peaks(points[mine, c("x", "y")], starts[i], stops[i],
                                               bounds = bounds),
                                  classes = "tolvarin_warning_turned_round")
          one$row <- mine[one$row]
          one
        }))
        expect_bits(as.list(like_answer(got[names(want)], got)), as.list(want))
        expect_bits(as.list(got[by]), as.list(keys))
      }
    }
  }
})

test_that("a window at each row, in the row's own series, answers as each series alone", {
  frame <- edge_frame()
  finite <- which(is.finite(frame$x))
  for (rows in list(finite[order(frame$x[finite])], order(frame$x), sample(nrow(frame)))) {
    points <- frame[rows, ]
    for (by in c("name", "reading", "when")) {
      got <- window_peaks(points, points$x - 1, points$x, bounds = "(]", columns = c("x", "y"),
                          by = by, groups = points[[by]])
      # The same keys as a copy of another class go the general way.
      other <- if (is.character(points[[by]])) factor(points[[by]]) else points[by]
      expect_identical(window_peaks(points, points$x - 1, points$x, bounds = "(]",
                                    columns = c("x", "y"), by = by, groups = other)$row, got$row)
      theirs <- key_strings(points, by)
      want <- stack_answers(lapply(seq_len(nrow(points)), function(i) {
        mine <- which(theirs == theirs[i])
        one <- window_peaks(points[mine, c("x", "y")], points$x[i] - 1, points$x[i], bounds = "(]")
        one$row <- mine[one$row]
        one
      }))
      expect_bits(as.list(like_answer(got[names(want)], got)), as.list(want))
    }
  }
})

test_that("a window at each row with starts that rise with the rows answers as with any other starts", {
  # Rows in position order, all finite: a window at each row in its row's
  # series, with starts that never fall, is taken in the rows' rank order
  # without ordering the windows; a falling or missing start goes the
  # general way. Both answer as each series alone.
  frame <- edge_frame()
  finite <- which(is.finite(frame$x))
  points <- frame[finite[order(frame$x[finite])], ]
  x <- points$x
  n <- nrow(points)
  swapped <- replace(x - 1, c(3, 4), (x - 1)[c(4, 3)] + c(1, -1))
  cases <- list(
    rising = list(x - 1, x + 0.5),
    `equal starts, falling stops` = list(floor(x), rev(x) + 2),
    `signed zeros, infinite bounds` = list(c(-Inf, ifelse(x[-1] == 0, negative_zero, x[-1])),
                                           c(x[-n], Inf)),
    `a start that falls` = list(swapped, x),
    `a missing start` = list(replace(x - 1, 5, NA), x),
    `a missing stop` = list(x - 1, replace(x, 6, NaN)))
  for (name in names(cases)) {
    starts <- cases[[name]][[1]]
    stops <- cases[[name]][[2]]
    for (by in c("name", "code", "reading", "when", "flag")) {
      theirs <- key_strings(points, by)
      for (bounds in c("()", "[)", "(]", "[]")) {
        got <- window_peaks(points, starts, stops, bounds = bounds, columns = c("x", "y"),
                            by = by, groups = points[[by]])
        want <- stack_answers(lapply(seq_len(n), function(i) {
          mine <- which(theirs == theirs[i])
          # A lone window turned round warns so; here it is one of many.
          one <- suppressWarnings(window_peaks(points[mine, c("x", "y")], starts[i], stops[i],
                                               bounds = bounds))
          one$row <- mine[one$row]
          one
        }))
        expect_bits(as.list(like_answer(got[names(want)], got)), as.list(want))
      }
    }
  }
})

test_that("a window at each row answers as each series alone when rows lie at infinite or missing positions", {
  # A row at -Inf, Inf or NA is in no window, its own included, but its
  # window, in its row's series, holds that series' other rows. Rows at
  # either end of a series, in position order (an NA last) or not, against
  # the same rows all finite in position order, which take the windows in
  # rank order when the starts never fall.
  ends <- list(c(-Inf, Inf), c(Inf, -Inf), c(-Inf, NA), c(NA, Inf), c(NaN, -Inf), c(Inf, Inf))
  inner <- data.frame(k = c("a", "b", "a", "b", "a", "a", "b"), x = c(1, 0.5, 2, 2, 2, 3, 4),
                      y = c(5, 9, 7, 9, 7, NA, 1), stringsAsFactors = FALSE)
  starts <- c(0, 0.5, 1, -Inf, 2, 2, 3)
  stops <- c(3, 4, 2, 2, Inf, 3, Inf)
  for (end in ends) {
    outer <- data.frame(k = c("a", "b", "a", "b"), x = rep(end, each = 2), y = c(8, 6, 10, 10),
                        stringsAsFactors = FALSE)
    every <- rbind(outer[1:2, ], inner, outer[3:4, ])
    in_order <- every[order(every$x, na.last = TRUE), ]
    shuffled <- c(5, 11, 1, 8, 3, 10, 6, 2, 9, 4, 7)
    frames <- list(in_order = in_order, given = every, shuffled = every[shuffled, ],
                   finite = in_order[is.finite(in_order$x), ])
    for (name in names(frames)) {
      points <- frames[[name]]
      n <- nrow(points)
      # Starts that never fall, and the same windows in another order.
      at <- rep_len(seq_along(starts), n)
      rising <- list(sort(starts)[at], stops[order(starts)][at])
      falling <- list(starts[rev(at)], stops[rev(at)])
      for (windows in list(rising, falling)) {
        for (bounds in c("()", "[)", "(]", "[]")) {
          got <- window_peaks(points, windows[[1]], windows[[2]], bounds = bounds,
                              columns = c("x", "y"), by = "k", groups = points$k)
          want <- stack_answers(lapply(seq_len(n), function(i) {
            mine <- which(points$k == points$k[i])
            one <- window_peaks(points[mine, c("x", "y")], windows[[1]][i], windows[[2]][i],
                                bounds = bounds)
            one$row <- mine[one$row]
            one
          }))
          expect_bits(as.list(like_answer(got[names(want)], got)), as.list(want))
        }
      }
    }
  }
  # The cases that were answered from the rows outside every series.
  p <- data.frame(k = "a", x = c(1, Inf), y = c(5, 7))
  got <- window_peaks(p, c(0, 2), c(1, Inf), bounds = "(]", by = "k", groups = c("a", "a"))
  expect_identical(as.character(got$outcome), c("peak", "empty"))
  d <- data.frame(k = c(1L, 1L), pos = c(1, -Inf), val = c(2, 0))
  got <- window_peaks(d, c(0, 0.5), c(3, 1.5), by = "k", groups = c(1L, 1L))
  expect_identical(got$row, c(1L, 1L))
})

test_that("every window in every series answers as each series alone in every layout, kept or dropped", {
  set.seed(20270110)
  pool <- c(-2, negative_zero, 0, 1, 1, 1.5, 2, 3, Inf, -Inf)
  for (series in c(3, 20)) {
    frames <- layout_frames(100, series, pool)
    for (layout in names(frames)) {
      points <- frames[[layout]]
      for (k in seq_along(window_shapes)) {
        w <- window_shapes[[k]]
        # Every kind of bound over tiles, which each kind puts in a form of
        # its own; one kind of each over the others, in turn.
        kinds <- c("()", "[)", "(]", "[]")
        if (k > 3) kinds <- kinds[k - 2]
        for (bounds in kinds) {
          extreme <- if (bounds %in% c("()", "[]")) "max" else "min"
          want <- series_alone(points, "k", w[[1]], w[[2]], bounds, extreme)
          held <- which(want$outcome %in% c("peak", "all_missing"))
          for (empty in c("keep", "drop")) {
            got <- window_peaks(points, w[[1]], w[[2]], bounds = bounds, extreme = extreme,
                                columns = c("x", "y"), by = "k", empty = empty)
            if (empty == "drop") {
              want <- like_answer(want[held, , drop = FALSE], want)
              rownames(want) <- NULL
            }
            expect_alone(got, want, paste(series, layout, names(window_shapes)[k], bounds, empty))
          }
        }
      }
    }
  }
})

test_that("empty = \"drop\" is the kept answer without the pairs that hold no row, on both sides of each switch", {
  # 300 series of 3 readings each, one series after another in position.
  set.seed(20270111)
  count <- 300L
  frame <- data.frame(k = rep(seq_len(count), each = 3),
                      x = rep(seq_len(count), each = 3) + c(0.1, 0.5, 0.9),
                      y = sample(c(1, 2, 2, NA), 3 * count, replace = TRUE))
  shuffled <- frame[sample(nrow(frame)), ]
  rownames(shuffled) <- NULL
  kept_held <- function(points, starts, stops, bounds) {
    kept <- window_peaks(points, starts, stops, bounds, by = "k")
    held <- kept[kept$outcome %in% c("peak", "all_missing"), ]
    rownames(held) <- NULL
    held
  }
  # Tiles of a third: pairs of series and tiles beyond the rows' number
  # found by sorting the rows' codes; tiles of 10 by counting them.
  thirds <- seq(0, count + 1, by = 1 / 3)
  tens <- seq(0, count + 10, by = 10)
  for (tiles in list(thirds, tens)) {
    for (points in list(frame, shuffled)) {
      got <- window_peaks(points, tiles[-length(tiles)], tiles[-1], "[)", by = "k", empty = "drop")
      expect_identical(got, kept_held(points, tiles[-length(tiles)], tiles[-1], "[)"))
    }
  }
  expect_identical(nrow(window_peaks(frame, thirds[-length(thirds)], thirds[-1], "[)", by = "k",
                                     empty = "drop")), 3L * count)
  # Windows that overlap: each series holds rows in two, found a block of
  # series at a time.
  starts <- seq_len(count) - 0.5
  for (points in list(frame, shuffled)) {
    got <- window_peaks(points, starts, starts + 1.45, by = "k", empty = "drop")
    expect_identical(got, kept_held(points, starts, starts + 1.45, "()"))
    expect_identical(nrow(got), 2L * count - 1L)
  }
  data <- read_points(shuffled, c("x", "y"), "k")
  windows <- list(starts = c(2.5, 0, 1, 7, NA), stops = c(4.6, 3, 1.2, 20, 3))
  one <- ranked_series_answers(data, windows, "()", TRUE)
  expect_identical(ranked_series_answers(data, windows, "()", TRUE, block_pairs = 9), one)
  expect_identical(ranked_series_answers(data, windows, "()", TRUE, block_pairs = 1), one)
  # Without `by`, the windows that hold no row are left out.
  points <- cbind(c(1, 2, 3, 5), c(4, NA, 6, 1))
  kept <- window_peaks(points, c(0, 1.5, 3.5, NA, 2.5), c(1.5, 2.5, 4.5, 9, 9))
  dropped <- window_peaks(points, c(0, 1.5, 3.5, NA, 2.5), c(1.5, 2.5, 4.5, 9, 9), empty = "drop")
  want <- kept[c(1, 2, 5), ]
  rownames(want) <- NULL
  expect_identical(dropped, want)
  expect_identical(as.character(dropped$outcome), c("peak", "all_missing", "peak"))
})

test_that("the ends of windows are found a run at a time or by halving, and ties among shuffled rows go to the lowest row", {
  set.seed(20270112)
  # Three series, many windows: each series' ranks searched a run at a
  # time; sixty series of a few rows and few windows: by halving within
  # each.
  for (series in c(3, 60)) {
    frames <- layout_frames(180, series, c(0, 0.5, 1, 1, 2, 3.5, 4, Inf))
    count <- if (series == 3) 120 else 4
    starts <- sort(runif(count, -1, 4))
    stops <- starts + sample(c(0.5, 1, 3), count, replace = TRUE)
    for (layout in c("runs in no order", "runs in position order", "shuffled",
                     "position order")) {
      points <- frames[[layout]]
      data <- read_points(points, c("x", "y"), "k")
      way <- rank_search_way(rank_space(data), 2 * length(starts) * points_series(data)$count)
      expect_identical(way, if (layout == "position order") "all"
                       else if (series == 3) "runs" else "halving", label = layout)
      got <- window_peaks(points, starts, stops, bounds = "[]", columns = c("x", "y"), by = "k")
      expect_alone(got, series_alone(points, "k", starts, stops, "[]"), layout)
      # A window at each row, in its row's series.
      own <- rank_search_way(rank_space(data), 2 * nrow(points))
      expect_identical(own, if (layout == "position order") "all"
                       else if (series == 3) "runs" else "halving", label = layout)
      got <- window_peaks(points, points$x - 1, points$x, bounds = "(]", columns = c("x", "y"),
                          by = "k", groups = points$k, empty = "drop")
      want <- series_alone(points, "k", points$x - 1, points$x, "(]", empty = "drop",
                           groups = points$k)
      expect_alone(got, want, layout)
    }
  }
  # Rows in position order: the runs of few series with many searches each,
  # with an infinite position and all finite (the series' ranks then blocks
  # of the rows ordered by key, which come in no order of first rows). A
  # window at each row over its series' rows is that series' window alone.
  for (pool in list(c(seq(0, 20, by = 0.5), Inf), seq(0, 20, by = 0.5))) {
    points <- layout_frames(4000, 3, pool)[["position order"]]
    data <- read_points(points, c("x", "y"), "k")
    expect_identical(rank_search_way(rank_space(data), 2 * nrow(points)), "runs")
    want <- window_peaks(points[, c("x", "y")], points$x - 1, points$x + 0.5)
    for (k in unique(points$k)) {
      mine <- which(points$k == k)
      one <- window_peaks(points[mine, c("x", "y")], points$x[mine] - 1, points$x[mine] + 0.5)
      one$row <- mine[one$row]
      want[mine, ] <- one
    }
    got <- window_peaks(points, points$x - 1, points$x + 0.5, columns = c("x", "y"), by = "k",
                        groups = points$k)
    expect_alone(got, want, "runs in position order")
  }
  # Many equal values over shuffled rows, in windows of nearly all rows:
  # the tied ranks read together, or, past the rows' number, the rows
  # ranked by value.
  for (windows in c(10, 300)) {
    points <- data.frame(k = rep(1:2, 200), x = sample(400), y = sample(c(1, 1, 1, NA), 400, TRUE))
    starts <- runif(windows, 0, 5)
    got <- window_peaks(points, starts, 400 - starts, by = "k")
    expect_alone(got, series_alone(points, "k", starts, 400 - starts, "()"), windows)
  }
})

test_that("the roads answer keys of every kind, groups of keys no row has, and data.tables and tibbles alike", {
  set.seed(20270114)
  frame <- edge_frame()
  hours <- list(tiles = list(c(-2, 0, 1, 2.5), c(0, 1, 2.5, 4)),
                overlapping = list(c(-1, 0, 1), c(1.5, 2.5, Inf)))
  finite <- frame[is.finite(frame$x), ]
  layouts <- list(as_given = frame, runs = finite[order(match(finite$name, unique(finite$name)),
                                                        finite$x), ],
                  shuffled = frame[sample(nrow(frame)), ])
  for (layout in names(layouts)) {
    points <- layouts[[layout]]
    rownames(points) <- NULL
    for (by in list("name", "code", "reading", "when", c("name", "flag"))) {
      for (w in hours) {
        got <- window_peaks(points, w[[1]], w[[2]], bounds = "[)", extreme = "min",
                            columns = c("x", "y"), by = by, empty = "drop")
        want <- series_alone(points, by, w[[1]], w[[2]], "[)", "min", "drop")
        expect_alone(got, want, paste(layout, paste(by, collapse = "+")))
      }
    }
    # Each window in its own series, keys that no row has left out.
    groups <- c(points$name[1:5], "nowhere", NA, "a", "nowhere")
    starts <- c(-2, -1, 0, 0.5, 1, 0, -Inf, NA, 1)
    for (empty in c("keep", "drop")) {
      got <- window_peaks(points, starts, starts + 2, bounds = "(]", columns = c("x", "y"),
                          by = "name", groups = groups, empty = empty)
      want <- series_alone(points, "name", starts, starts + 2, "(]", empty = empty,
                           groups = groups)
      expect_alone(got, want, paste(layout, empty))
      expect_identical(got$name, groups[if (empty == "keep") seq_along(groups)
                                        else which(want$outcome %in% c("peak", "all_missing"))])
    }
  }
  got <- window_peaks(frame, hours$tiles[[1]], hours$tiles[[2]], columns = c("x", "y"),
                      by = "code", empty = "drop")
  skip_if_not_installed("data.table")
  table <- window_peaks(data.table::as.data.table(frame), hours$tiles[[1]], hours$tiles[[2]],
                        columns = c("x", "y"), by = "code", empty = "drop")
  expect_s3_class(table, "data.table")
  expect_identical(as.data.frame(table), like_answer(as.data.frame(got), got))
  skip_if_not_installed("tibble")
  tib <- window_peaks(tibble::as_tibble(frame), hours$tiles[[1]], hours$tiles[[2]],
                      columns = c("x", "y"), by = "code", empty = "drop")
  expect_s3_class(tib, "tbl_df")
  expect_identical(as.data.frame(tib), like_answer(as.data.frame(got), got))
  skip_if_not_installed("bit64")
  keyed <- data.frame(x = c(1, 2, 3, 5, 6), y = c(3, 1, 2, 9, 9))
  keyed$k <- bit64::as.integer64(c("0", NA, "0", "-5", NA))
  got <- window_peaks(keyed, c(0, 4), c(4, 9), columns = c("x", "y"), by = "k", empty = "drop")
  expect_identical(as.character(got$k), c("0", NA, NA, "-5"))
  expect_identical(got$row, c(1L, 2L, 5L, 4L))
})
