# Prominence and width are found by searching the signal outwards from each
# peak: for higher ground (a value above the peak's), and for the first
# reading at or below half its prominence. A search is answered from a tree
# of pairwise maxima and minima, built once: a query climbs from its reading
# until the pair beside it holds what it looks for, then walks down into
# that pair, so that it costs two steps for each doubling of the distance,
# and all queries take each step together as vector operations.

# The signal's values, then the maxima and minima of pairs of entries of the
# level below (a last entry without a partner stands alone), up to a single
# entry.
summit_levels <- function(y) {
  highs <- list(y)
  lows <- list(y)
  if (length(y) > 1) {
    # the signal is both the highs and the lows of the first level: its pairs
    # are split once for both
    pairs <- pair_up(y, NA)
    highs[[2]] <- pmax(pairs$first, pairs$second, na.rm = TRUE)
    lows[[2]] <- pmin(pairs$first, pairs$second, na.rm = TRUE)
  }
  while (length(highs[[length(highs)]]) > 1) {
    l <- length(highs)
    pairs <- pair_up(highs[[l]], -Inf)
    highs[[l + 1]] <- pmax(pairs$first, pairs$second)
    pairs <- pair_up(lows[[l]], Inf)
    lows[[l + 1]] <- pmin(pairs$first, pairs$second)
  }
  list(highs = highs, lows = lows)
}

pair_up <- function(v, fill) {
  if (length(v) %% 2 == 1) v <- c(v, fill)
  dim(v) <- c(2L, length(v) %/% 2L)
  list(first = v[1, ], second = v[2, ])
}

# For each start (a place in the signal) the nearest place on `side` (-1,
# 1) of it, itself left out, whose value is above `level` (above = TRUE) or
# at or below it; NA when there is none. With lowest = TRUE also the lowest
# value strictly between the start and that place, or the end of the signal
# when there is none (Inf when nothing lies between).
search_outwards <- function(levels, start, level, side, above, lowest = FALSE) {
  test <- if (above) levels$highs else levels$lows
  lows <- levels$lows
  depth <- length(test)
  holds <- function(value, level) if (above) value > level else value <= level
  side <- as.integer(side)
  found <- rep(NA_integer_, length(start))
  least <- rep(Inf, length(start))
  # Climbing: an entry whose partner lies on the searched side looks at it;
  # a partner that holds an answer is walked down into, one that does not
  # lies wholly between. Either way the search goes on from the pair. The
  # open queries' state is kept packed: query, entry, level, lowest so far.
  q <- seq_along(start)
  e <- start
  lv <- level
  ls <- least
  down <- vector("list", depth)
  for (l in seq_len(depth - 1L)) {
    if (length(q) == 0) break
    looks <- if (side < 0) which(e %% 2L == 0L) else
      which(e %% 2L == 1L & e < length(test[[l]]))
    p <- e[looks] + side
    hit <- holds(test[[l]][p], lv[looks])
    hits <- looks[hit]
    down[[l]] <- list(query = q[hits], entry = p[hit], level = lv[hits],
                      least = ls[hits])
    if (lowest) {
      passed <- looks[!hit]
      ls[passed] <- pmin(ls[passed], lows[[l]][p[!hit]])
    }
    if (length(hits) > 0) {
      q <- q[-hits]
      e <- e[-hits]
      lv <- lv[-hits]
      ls <- ls[-hits]
    }
    e <- (e + 1L) %/% 2L
  }
  least[q] <- ls
  # Walking down: of the two halves of an entry that holds an answer, the
  # one nearer the start holds it if it holds one at all; else the other,
  # and the nearer lies wholly between.
  for (l in rev(seq_len(depth))) {
    at <- down[[l]]
    if (length(at$query) == 0) next
    if (l == 1) {
      found[at$query] <- at$entry
      least[at$query] <- at$least
      next
    }
    near <- 2L * at$entry - (side > 0)
    hit <- holds(test[[l - 1]][near], at$level)
    hit[is.na(hit)] <- FALSE  # a last entry without a partner
    if (lowest) {
      passed <- !hit & near <= length(test[[l - 1]])
      at$least[passed] <- pmin(at$least[passed], lows[[l - 1]][near[passed]])
    }
    at$entry <- near + side * !hit
    below <- down[[l - 1]]
    down[[l - 1]] <- if (length(below$query) == 0) at else
      Map(c, below, at[names(below)])
  }
  list(found = found, lowest = least)
}

# Prominence of the peaks at places `at` of the signal: on each side the
# lowest value between the peak and the first strictly larger value, or the
# end of the signal; the higher of the two is the key col. A peak whose key
# col is its own value (a peak at an end of the signal, or with nothing
# lower before higher ground) has prominence 0.
peak_prominence <- function(levels, at) {
  value <- levels$highs[[1]][at]
  left <- search_outwards(levels, at, value, -1, above = TRUE, lowest = TRUE)$lowest
  right <- search_outwards(levels, at, value, 1, above = TRUE, lowest = TRUE)$lowest
  key <- pmax(pmin(value, left), pmin(value, right))
  prominence <- value - key
  prominence[key == value] <- 0
  list(prominence = prominence, key = key)
}

# Where the signal falls to half the prominence below each peak on either
# side: the first reading at or below that level, counted outwards from the
# peak, and the crossing interpolated linearly between it and the reading
# before it. The level is never below the key col, so the reading is found
# before that side's base. A peak of prominence 0 has both crossings at its
# own position; one whose level is not a number (a peak of Inf) has none.
peak_width <- function(levels, x, at, prominence, key) {
  y <- levels$lows[[1]]
  value <- y[at]
  level <- pmin(pmax(value - prominence / 2, key), value)
  left <- right <- rep(NA_real_, length(at))
  flat <- !is.na(level) & value <= level
  left[flat] <- right[flat] <- x[at[flat]]
  open <- which(!is.na(level) & !flat)
  for (side in c(-1, 1)) {
    cross <- search_outwards(levels, at[open], level[open], side, above = FALSE)$found
    crossing <- crossing_at(x, y, cross, cross - side, level[open])
    if (side < 0) left[open] <- crossing else right[open] <- crossing
  }
  list(left = left, right = right)
}

# The position where the line from reading `near` (above the level) to
# reading `far` (at or below it) meets the level.
crossing_at <- function(x, y, far, near, level) {
  out <- x[far] + (x[near] - x[far]) * (level - y[far]) / (y[near] - y[far])
  out[y[far] == -Inf] <- x[near[y[far] == -Inf]]
  out[y[far] == level] <- x[far[y[far] == level]]
  out
}
