# A search looks outwards from a reading for the first reading beyond a level:
# above it (higher ground) or at or below it (where a width is taken). Most
# searches end within a few readings of their start, so every search first
# steps along the readings, all queries together, for up to `search_steps`
# readings. Those still open climb a tree of the maxima and minima of tiles
# of `search_steps` readings, pairs of tiles, and so on, walk down into the
# tile that holds the answer, and step through it.
search_steps <- 16L
# Queries step along the readings in waves of this many, so that their
# state stays in the caches.
search_wave <- 16384L

# How many readings of the signal the measures read at a time (each block a
# bounded step, with a look for an interrupt between them), and so how many
# peaks they search for at a time (twice as many, up to 131072).
measure_block <- function() {
  max(1L, as.integer(getOption("tolvarin.measure_block", 262144L)))
}

# The signal's readings, and the maxima and minima of its tiles of
# `search_steps` readings, then of pairs of entries of the level below (a
# last entry without a partner stands alone), up to a single entry; the
# minima alone with `highs = FALSE`, all that the searches for readings at
# or below a level need.
summit_levels <- function(y, highs = TRUE) {
  n <- length(y)
  full <- n %/% search_steps
  tops <- lows <- double(full)
  # the entries of measure_block() readings at a time: the readings of
  # their tiles, one vector for each place in a tile, taken together
  step <- max(1L, measure_block() %/% search_steps)
  for (from in seq.int(1L, by = step, length.out = ceiling(full / step))) {
    to <- min(full, from + step - 1L)
    first <- seq.int((from - 1L) * search_steps + 1L, by = search_steps,
                     length.out = to - from + 1L)
    readings <- lapply(seq_len(search_steps) - 1L, function(j) y[first + j])
    if (highs) tops[from:to] <- do.call(pmax, readings)
    lows[from:to] <- do.call(pmin, readings)
    allow_interrupt()
  }
  if (n > full * search_steps) {
    rest <- y[(full * search_steps + 1L):n]
    tops <- c(tops, max(rest))
    lows <- c(lows, min(rest))
  }
  lows <- list(lows)
  while (length(lows[[length(lows)]]) > 1) {
    lows[[length(lows) + 1]] <- pair_extremes(lows[[length(lows)]], Inf, pmin)
  }
  if (!highs) return(list(y = y, lows = lows))
  tops <- list(tops)
  while (length(tops[[length(tops)]]) > 1) {
    tops[[length(tops) + 1]] <- pair_extremes(tops[[length(tops)]], -Inf, pmax)
  }
  list(y = y, highs = tops, lows = lows)
}

pair_extremes <- function(v, fill, f) {
  if (length(v) %% 2 == 1) v <- c(v, fill)
  odd <- seq.int(1L, length(v), by = 2L)
  f(v[odd], v[odd + 1L])
}

# For each start (a place in the signal) the nearest place on `side` (-1,
# 1) of it, itself left out, whose value is above `level` (above = TRUE) or
# at or below it; NA when there is none. With lowest = TRUE also the lowest
# value strictly between the start and that place, or the end of the signal
# when there is none (Inf when nothing lies between).
search_outwards <- function(levels, start, level, side, above, lowest = FALSE) {
  y <- levels$y
  side <- as.integer(side)
  found <- rep(NA_integer_, length(start))
  least <- rep(Inf, length(start))
  room <- if (side < 0) start - 1L else length(y) - start
  # Starts near the end of the signal step until they reach it.
  near <- which(room < search_steps)
  near <- near[order(room[near], decreasing = TRUE)]
  s <- start[near]
  lv <- level[near]
  ls <- least[near]
  for (d in seq_len(max(0L, room[near]))) {
    k <- sum(room[near] >= d)
    v <- y[s[seq_len(k)] + side * d]
    hit <- which(if (above) v > lv[seq_len(k)] else v <= lv[seq_len(k)])
    found[near[hit]] <- s[hit] + side * d
    least[near[hit]] <- ls[hit]
    lv[hit] <- NA
    ls[seq_len(k)] <- pmin(ls[seq_len(k)], v)
  }
  open <- which(!is.na(lv))
  least[near[open]] <- ls[open]
  # The others step `search_steps` readings, in waves.
  far <- which(room >= search_steps)
  still <- vector("list", length(far) %/% search_wave + 1L)
  for (g in seq_along(still)) {
    q <- far[seq.int((g - 1L) * search_wave + 1L,
                     length.out = min(search_wave, length(far) - (g - 1L) * search_wave))]
    s <- start[q]
    lv <- level[q]
    ls <- least[q]
    idle <- 0L
    for (d in seq_len(search_steps)) {
      v <- y[s + side * d]
      hit <- which(if (above) v > lv else v <= lv)
      if (length(hit) > 0) {
        found[q[hit]] <- s[hit] + side * d
        if (lowest) least[q[hit]] <- ls[hit]
        lv[hit] <- NA  # answered: idle until dropped
        idle <- idle + length(hit)
      }
      if (lowest) ls <- pmin(ls, v)
      if (idle * 2L >= length(q)) {
        keep <- which(!is.na(lv))
        q <- q[keep]
        s <- s[keep]
        lv <- lv[keep]
        ls <- ls[keep]
        idle <- 0L
      }
    }
    open <- which(!is.na(lv))
    least[q[open]] <- ls[open]
    still[[g]] <- q[open]
  }
  q <- unlist(still)
  if (length(q) == 0) return(list(found = found, lowest = least))
  # Those still open step over whole tiles, up to `search_steps` of them,
  # and then through the first tile that holds an answer; the rest, and
  # those too near the end for so many tiles, climb the tree.
  test <- if (above) levels$highs[[1]] else levels$lows[[1]]
  lows <- levels$lows[[1]]
  b <- (start[q] - 1L) %/% search_steps + 1L
  wide <- (if (side < 0) b - 1L else length(test) - b) >= search_steps
  climb <- q[!wide]
  q <- q[wide]
  b <- b[wide]
  lv <- level[q]
  ls <- least[q]
  into <- list(query = vector("list", search_steps), entry = vector("list", search_steps),
               least = vector("list", search_steps))
  idle <- 0L
  for (m in seq_len(search_steps)) {
    if (length(q) == 0) break
    tile <- b + side * m
    hit <- which(if (above) test[tile] > lv else test[tile] <= lv)
    if (length(hit) > 0) {
      into$query[[m]] <- q[hit]
      into$entry[[m]] <- tile[hit]
      into$least[[m]] <- ls[hit]
      lv[hit] <- NA  # answered: idle until dropped
      idle <- idle + length(hit)
    }
    if (lowest) ls <- pmin(ls, lows[tile])
    if (idle * 2L >= length(q)) {
      keep <- which(!is.na(lv))
      q <- q[keep]
      b <- b[keep]
      lv <- lv[keep]
      ls <- ls[keep]
      idle <- 0L
    }
  }
  keep <- which(!is.na(lv))
  q <- q[keep]
  least[q] <- ls[keep]
  climb <- c(climb, q)
  into <- lapply(into, unlist)
  into$level <- level[into$query]
  stepped <- step_through(levels, into, side, above, lowest, found, least)
  if (length(climb) == 0) return(stepped)
  tree_outwards(levels, start, level, side, above, lowest, stepped$found,
                stepped$lowest, climb)
}

# search_outwards() over many starts a share of them at a time, the
# temporaries of each share let go before the next over a long signal.
search_shares <- function(levels, start, level, side, above, lowest = FALSE,
                          share = min(131072L, 2L * measure_block())) {
  count <- length(start)
  if (count <= share) return(search_outwards(levels, start, level, side, above, lowest))
  found <- integer(count)
  least <- double(count)
  for (first in seq.int(1L, count, by = share)) {
    k <- first:min(count, first + share - 1L)
    got <- search_outwards(levels, start[k], level[k], side, above, lowest)
    found[k] <- got$found
    least[k] <- got$lowest
    rm(got)
    let_go(length(levels$y))
  }
  list(found = found, lowest = least)
}

# The queries `q`, which have stepped `search_steps` readings without an
# answer, with the lowest value so far in `least[q]`: climbing the tree from
# the tiles that hold their starts, whose readings on the searched side they
# have all looked at. Climbing, an entry whose partner lies on the searched
# side looks at it; a partner that holds an answer is walked down into, one
# that does not lies wholly between. Walking down, of the two halves of an
# entry that holds an answer, the one nearer the start holds it if it holds
# one at all; else the other, and the nearer lies wholly between.
tree_outwards <- function(levels, start, level, side, above, lowest, found,
                          least, q) {
  test <- if (above) levels$highs else levels$lows
  lows <- levels$lows
  depth <- length(test)
  e <- (start[q] - 1L) %/% search_steps + 1L
  lv <- level[q]
  ls <- least[q]
  down <- vector("list", depth)
  for (l in seq_len(depth - 1L)) {
    if (length(q) == 0) break
    t <- test[[l]]
    looks <- if (side < 0) which(e %% 2L == 0L) else
      which(e %% 2L == 1L & e < length(t))
    p <- e[looks] + side
    hit <- if (above) t[p] > lv[looks] else t[p] <= lv[looks]
    hits <- looks[hit]
    if (lowest) {
      passed <- looks[!hit]
      ls[passed] <- pmin(ls[passed], lows[[l]][p[!hit]])
    }
    if (length(hits) > 0) {
      down[[l]] <- list(query = q[hits], entry = p[hit], level = lv[hits],
                        least = ls[hits])
      q <- q[-hits]
      e <- e[-hits]
      lv <- lv[-hits]
      ls <- ls[-hits]
    }
    e <- (e + 1L) %/% 2L
  }
  least[q] <- ls
  for (l in rev(seq_len(depth - 1L))) {
    at <- down[[l + 1]]
    if (length(at$query) == 0) next
    below <- test[[l]]
    near <- 2L * at$entry - (side > 0)
    hit <- if (above) below[near] > at$level else below[near] <= at$level
    hit[is.na(hit)] <- FALSE  # a last entry without a partner
    if (lowest) {
      passed <- which(!hit & near <= length(below))
      at$least[passed] <- pmin(at$least[passed], lows[[l]][near[passed]])
    }
    at$entry <- near + side * !hit
    under <- down[[l]]
    down[[l]] <- if (length(under$query) == 0) at else
      list(query = c(under$query, at$query), entry = c(under$entry, at$entry),
           level = c(under$level, at$level), least = c(under$least, at$least))
  }
  step_through(levels, down[[1]], side, above, lowest, found, least)
}

# Stepping through the tiles that hold the answers, `at$entry` for the
# queries `at$query`, from the end nearer the start, with the lowest values
# so far `at$least`.
step_through <- function(levels, at, side, above, lowest, found, least) {
  if (length(at$query) == 0) return(list(found = found, lowest = least))
  y <- levels$y
  s <- (at$entry - (side > 0)) * search_steps + (side > 0)
  q <- at$query
  lv <- at$level
  ls <- at$least
  done <- 0L
  for (d in seq_len(search_steps) - 1L) {
    v <- y[s + side * d]
    hit <- which(if (above) v > lv else v <= lv)
    found[q[hit]] <- s[hit] + side * d
    least[q[hit]] <- ls[hit]
    done <- done + length(hit)
    if (done == length(q)) break
    lv[hit] <- NA
    if (lowest) ls <- pmin(ls, v)
  }
  list(found = found, lowest = least)
}

# ---- the measures --------------------------------------------------------------

# Prominence and width of the peaks at places `at` (ascending) of `signal`
# (signal_order(), series_measure_signal()), those of a prominence below
# `min_prominence` left out: `keep`, which of `at` are kept, and their
# `prominence`, `left` and `right` (where the width is taken).
#
# The prominence of a peak of value `v` comes from its bases: on each side
# the lowest value out to the first value strictly larger than `v`, or to the
# end of its series (Inf when nothing lies between); the higher of
# `min(v, base)` on the two sides is the key col. A peak whose key col is its
# own value (at an end of its series, or with nothing lower before higher
# ground) has prominence 0. The bases are found by one of two roads, the
# same to the bit: from each peak outwards when the peaks are few beside the
# readings (fewer than `getOption("tolvarin.few_peaks")` of them, by default
# a tenth; search_bases()), else for all peaks at once from the turns of
# the signal (turn_bases()).
measure_peaks <- function(signal, at, rel_height = 0.5, min_prominence = 0) {
  y <- signal$y
  if (length(at) == 0) {
    return(list(keep = integer(), prominence = double(), left = double(),
                right = double()))
  }
  few <- length(at) < length(y) * getOption("tolvarin.few_peaks", 1 / 10)
  # the searches for higher ground need the maxima, those for the widths
  # only the minima
  levels <- summit_levels(y, highs = few)
  let_go(length(y))
  value <- y[at]
  bases <- if (few) search_bases(levels, at, value, signal$starts)
    else turn_bases(y, at, signal$starts)
  let_go(length(y))
  key <- pmax(pmin(value, bases$left), pmin(value, bases$right))
  rm(bases)
  prominence <- value - key
  prominence[key == value] <- 0
  keep <- seq_along(at)
  if (min_prominence > 0) {
    # no prominence is below 0, so only a positive threshold drops peaks
    keep <- which(prominence >= min_prominence)
    at <- at[keep]
    prominence <- prominence[keep]
    key <- key[keep]
    value <- value[keep]
  }
  width <- peak_width(levels, signal, at, value, prominence, key, rel_height)
  list(keep = keep, prominence = prominence, left = width$left, right = width$right)
}

# The bases of the peaks at places `at` of the signal, of values `value`
# (see measure_peaks()), searched for outwards from each peak: the first
# reading above it on each side and the lowest on the way
# (search_outwards()). The searches read the signal of all series as one,
# with no walls: one that leaves the peak's series, or finds nothing, takes
# instead the lowest reading out to the end of the series (range_lows()).
# `starts` are the places where each series begins (NULL for one series).
search_bases <- function(levels, at, value, starts = NULL) {
  left <- search_shares(levels, at, value, -1, above = TRUE, lowest = TRUE)
  let_go(length(levels$y))
  right <- search_shares(levels, at, value, 1, above = TRUE, lowest = TRUE)
  bases <- list(left = left$lowest, right = right$lowest)
  if (length(starts) > 1) {
    series <- findInterval(at, starts)
    first <- starts[series]
    last <- c(starts[-1L] - 1L, length(levels$y))[series]
    away <- which(is.na(left$found) | left$found < first)
    bases$left[away] <- range_lows(levels, first[away], at[away] - 1L)
    away <- which(is.na(right$found) | right$found > last)
    bases$right[away] <- range_lows(levels, at[away] + 1L, last[away])
  }
  bases
}

# The lowest reading of the signal from place `a` to place `b`, for each
# pair (Inf where `a > b`): the readings at the ends of the span read one by
# one, and the whole tiles between from the levels' minima, level by level
# up the tree.
range_lows <- function(levels, a, b) {
  lows <- rep(Inf, length(a))
  q <- which(a <= b)
  a <- a[q]
  b <- b[q]
  ratio <- search_steps
  depth <- length(levels$lows)
  for (l in 0:depth) {
    if (length(q) == 0) break
    values <- if (l == 0) levels$y else levels$lows[[l]]
    # the entries of the level above that lie wholly within each span
    first <- (a - 2L) %/% ratio + 2L
    last <- b %/% ratio
    whole <- if (l < depth) first <= last else logical(length(q))
    part <- which(!whole)
    lows[q[part]] <- pmin(lows[q[part]], span_lows(values, a[part], b[part]))
    w <- which(whole)
    lows[q[w]] <- pmin(lows[q[w]], span_lows(values, a[w], (first[w] - 1L) * ratio),
                       span_lows(values, last[w] * ratio + 1L, b[w]))
    q <- q[w]
    a <- first[w]
    b <- last[w]
    ratio <- 2L
  }
  lows
}

# The lowest of `values` from `s` to `t`, for short spans (Inf where s > t).
span_lows <- function(values, s, t) {
  lows <- rep(Inf, length(s))
  size <- t - s + 1L
  for (d in seq_len(max(0L, size)) - 1L) {
    k <- which(size > d)
    lows[k] <- pmin(lows[k], values[s[k] + d])
  }
  lows
}

# The bases of the peaks at places `at` (ascending) of the signal `y` (see
# measure_peaks()), for many peaks at once. `starts` are the places where
# each series begins (NULL for one series).
#
# Between two turns of the signal (readings where it stops rising, falling
# or staying level) the readings rise, fall or stay level all the way, so
# the lowest of any stretch of them is at one of the turns it holds or at
# one of its ends. Every base is found, then, along the sequence of the
# turns, the peaks and the ends of each series, in order, with the lowest
# reading between each and the next (at first none). A reading of the
# sequence lower than both its neighbours (a dip) has its bases at once,
# the lowest readings between it and them; and no search from another
# reading ends at it, as its neighbours are larger, so it leaves the
# sequence, its value joining the lowest between its neighbours. The dips
# leave over and over, a block of `block` readings of the signal at a time
# (measure_block()), each block's first and last readings kept for the next
# round over all of them, and what the dips leave (slopes that rise or fall
# over many turns) is answered by jumps (jump_bases()). So the signal is
# read once, a block at a time, and no vector of its length is made. A wall
# of Inf stands before the first reading of each series and after the last:
# nothing is larger, so it never leaves, and the jumps stop at it.
turn_bases <- function(y, at, starts = NULL, block = measure_block()) {
  n <- length(y)
  if (is.null(starts)) starts <- 1L
  ends <- c(starts[-1L] - 1L, n)
  blocks <- ceiling(n / block)
  edge <- c(0, pmin(seq_len(blocks) * block, n))
  cut_s <- findInterval(edge, starts)
  cut_e <- findInterval(edge, ends)
  cut_a <- findInterval(edge, at)
  left <- right <- rep(NA_real_, length(at))
  sequence <- vector("list", blocks)
  # the temporaries let go every half a million readings or so
  every <- max(1L, 524288L %/% block)
  for (b in seq_len(blocks)) {
    lo <- edge[b] + 1
    hi <- edge[b + 1L]
    u <- y[lo:hi]
    before <- if (lo > 1) y[(lo - 1):(hi - 1)] else c(-Inf, u[-length(u)])
    after <- y[(lo + 1):(hi + 1)]
    s <- starts[seq_len(cut_s[b + 1L] - cut_s[b]) + cut_s[b]] - (lo - 1)
    e <- ends[seq_len(cut_e[b + 1L] - cut_e[b]) + cut_e[b]] - (lo - 1)
    p <- at[seq_len(cut_a[b + 1L] - cut_a[b]) + cut_a[b]] - (lo - 1)
    # a series begins after -Inf and ends before it
    before[s] <- -Inf
    after[e] <- -Inf
    # the steps into each reading and out of it: a reading whose two steps
    # are not of one sign is a turn (or a reading in a level stretch, which
    # does no harm); a step between equal infinities is level
    out <- after - u
    turns <- (u - before) * out
    if (anyNA(turns)) {
      into <- sign(u - before)
      into[is.na(into)] <- 0
      out <- sign(out)
      out[is.na(out)] <- 0
      turns <- into * out
      rm(into)
    }
    rm(before, after)
    marked <- c(s, e, p)
    turns[marked] <- 0
    places <- which(turns <= 0)
    # the dips among the turns (the steps into and out of them of opposite
    # signs, the step out rising) go at once, their values the lowest
    # readings between their neighbours (but those at the block's ends)
    dip <- out[places] > 0 & turns[places] < 0
    rm(out, turns)
    if (length(dip) > 0) dip[c(1L, length(dip))] <- FALSE
    v <- u[places]
    rm(u)
    gaps <- rep.int(Inf, length(places))
    if (any(dip)) {
      first <- which(dip)
      gaps[first + 1L] <- v[first]
      rm(first)
      dip <- which(!dip)
      places <- places[dip]
      v <- v[dip]
      gaps <- gaps[dip]
    }
    rm(dip)
    # each reading's peak, 0 for none, -1 for a wall
    id <- integer(length(places))
    id[findInterval(p, places)] <- seq_along(p) + cut_a[b]
    if (length(s) > 0) {
      wall <- findInterval(s, places) + seq_along(s) - 1L
      real <- rep.int(TRUE, length(places) + length(s))
      real[wall] <- FALSE
      v <- replace(rep.int(Inf, length(real)), real, v)
      id <- replace(rep.int(-1L, length(real)), real, id)
      gaps <- replace(rep.int(Inf, length(real)), real, gaps)
    }
    rm(places)
    kept <- drop_dips(v, gaps, id)
    left[kept$ids] <- kept$left
    right[kept$ids] <- kept$right
    kept$ids <- kept$left <- kept$right <- NULL
    sequence[[b]] <- kept
    if (b %% every == 0L) let_go(length(y)) else allow_interrupt()
  }
  v <- c(unlist(lapply(sequence, .subset2, "v")), Inf)
  gaps <- c(unlist(lapply(sequence, .subset2, "gaps")), Inf)
  id <- c(unlist(lapply(sequence, .subset2, "id")), -1L)
  rm(sequence)
  allow_interrupt()
  kept <- drop_dips(v, gaps, id, steady = TRUE)
  rm(v, gaps, id)
  left[kept$ids] <- kept$left
  right[kept$ids] <- kept$right
  v <- kept$v
  v[kept$id < 0L] <- NA
  real <- which(kept$id > 0L)
  peak <- kept$id[real]
  left[peak] <- jump_bases(v, kept$gaps, -1L)[real]
  right[peak] <- jump_bases(v, c(kept$gaps[-1L], Inf), 1L)[real]
  list(left = left, right = right)
}

# The dips of the sequence `v` (with `gaps`, the lowest reading between each
# and the one before, and `id`, each one's peak or 0 or -1) dropped over and
# over, its first and last readings never, until a round drops fewer than an
# eighth of what is left: what is left, and the bases of the peaks dropped
# (`ids`, `left`, `right`). `steady` looks for an interrupt between rounds.
drop_dips <- function(v, gaps, id, steady = FALSE) {
  ids <- left <- right <- list()
  repeat {
    k <- length(v)
    if (k < 3L) break
    mid <- v[2:(k - 1L)]
    d <- which(v[1:(k - 2L)] > mid)
    d <- d[v[d + 2L] > mid[d]] + 1L
    if (length(d) == 0L) break
    e <- d + 1L
    j <- length(ids) + 1L
    ids[[j]] <- id[d]
    left[[j]] <- lows <- gaps[d]
    right[[j]] <- highs <- gaps[e]
    gaps[e] <- pmin(lows, v[d], highs)
    # the places kept, found once for the three subsets
    keep <- seq_len(k)[-d]
    v <- v[keep]
    gaps <- gaps[keep]
    id <- id[keep]
    if (steady) allow_interrupt()
    if (length(d) * 8L < k) break
  }
  ids <- c(integer(), unlist(ids))
  peak <- which(ids > 0L)
  list(v = v, gaps = gaps, id = id, ids = ids[peak],
       left = c(double(), unlist(left))[peak], right = c(double(), unlist(right))[peak])
}

# Where the signal falls to `rel_height` of the prominence below each peak
# on either side: the first reading at or below that level, counted outwards
# from the peak, and the crossing interpolated linearly between it and the
# reading before it. The level is never below the key col, so the reading is
# found before that side's base, within the peak's own series. A peak of
# prominence 0 has both crossings at its own position; one whose level is
# not a number (a peak of Inf) has none. The peaks are measured a share of
# them at a time (16 blocks of readings' worth).
peak_width <- function(levels, signal, at, value, prominence, key, rel_height = 0.5) {
  count <- length(at)
  share <- 16L * measure_block()
  if (count <= share) {
    return(share_widths(levels, signal, at, value, prominence, key, rel_height))
  }
  left <- right <- double(count)
  for (first in seq.int(1L, count, by = share)) {
    k <- first:min(count, first + share - 1L)
    width <- share_widths(levels, signal, at[k], value[k], prominence[k], key[k],
                          rel_height)
    left[k] <- width$left
    right[k] <- width$right
    rm(width)
    let_go(length(levels$y))
  }
  list(left = left, right = right)
}

# peak_width() for a share of the peaks.
share_widths <- function(levels, signal, at, value, prominence, key, rel_height) {
  y <- levels$y
  # at 0 the level is the peak's own value, even for a prominence of Inf
  drop <- if (rel_height == 0) 0 else prominence * rel_height
  level <- pmin(pmax(value - drop, key), value)
  left <- right <- rep(NA_real_, length(at))
  flat <- which(value <= level)
  left[flat] <- right[flat] <- signal_x(signal, at[flat])
  open <- which(value > level)
  if (length(open) < length(at)) {
    at <- at[open]
    level <- level[open]
  }
  for (side in c(-1, 1)) {
    # most crossings lie within a few readings of the peak, which are read
    # for all peaks together; from there the others search outwards. Only
    # the reading at or below the level is followed: the crossing is taken
    # between it and the reading before it, nearer the peak.
    far <- at + side
    y_far <- y[far]
    on <- which(y_far > level)
    for (step in 2:3) {
      if (length(on) == 0) break
      next_far <- at[on] + side * step
      v <- y[next_far]
      hit <- which(v <= level[on])
      if (length(hit) == 0) next
      k <- on[hit]
      far[k] <- next_far[hit]
      y_far[k] <- v[hit]
      on <- on[-hit]
    }
    if (length(on) > 0) {
      found <- search_shares(levels, at[on], level[on], side, above = FALSE)$found
      far[on] <- found
      y_far[on] <- y[found]
      rm(found)
    }
    near <- far - side
    crossing <- crossing_at(signal_x(signal, far), y_far, signal_x(signal, near),
                            y[near], level)
    rm(far, y_far, near)
    if (length(open) == length(left)) {
      if (side < 0) left <- crossing else right <- crossing
    } else {
      if (side < 0) left[open] <- crossing else right[open] <- crossing
    }
    rm(crossing)
    let_go(length(y))
  }
  list(left = left, right = right)
}

# The position where the line from a reading above the level (`x_near`,
# `y_near`) to one at or below it (`x_far`, `y_far`) meets the level.
crossing_at <- function(x_far, y_far, x_near, y_near, level) {
  out <- x_far + (x_near - x_far) * (level - y_far) / (y_near - y_far)
  # a reading at the level is the crossing; one of -Inf (but at a level of
  # -Inf) puts it at the reading before
  below <- which(y_far == -Inf)
  out[below] <- x_near[below]
  at_level <- which(y_far == level)
  out[at_level] <- x_far[at_level]
  out
}

# The lowest values on `side` (-1, 1) of each of a sequence of readings `v`
# (in order) out to the first strictly larger one, or to a wall (a value of
# NA, which stops every jump) or the end: `gaps` the lowest readings between
# each and its neighbour on `side` (Inf when none lies between).
#
# Each reading starts at its neighbour, with the lowest reading between
# them, and then, all at once, every reading not yet answered jumps over to
# where its neighbour has got so far, taking the lowest value on the way:
# the neighbour is not above it, so nothing it passed is either. The
# distances double with each round.
jump_bases <- function(v, gaps, side) {
  m <- length(v)
  v <- if (side < 0) c(NA, v) else c(v, NA)
  low <- if (side < 0) c(Inf, gaps) else c(gaps, Inf)
  shift <- side < 0
  reach <- seq_len(m + 1L) + side
  reach[if (side < 0) 1L else m + 1L] <- if (side < 0) 1L else m + 1L
  open <- seq_len(m) + shift
  repeat {
    r <- reach[open]
    keep <- which(v[r] <= v[open])
    if (length(keep) == 0) break
    allow_interrupt()
    open <- open[keep]
    r <- r[keep]
    allow_interrupt()
    low[open] <- pmin(low[open], v[r], low[r])
    allow_interrupt()
    reach[open] <- reach[r]
  }
  low[seq_len(m) + shift]
}
