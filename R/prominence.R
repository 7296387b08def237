# A search looks outwards from a reading for the first reading beyond a level:
# above it (higher ground) or at or below it (where a width is taken). Most
# searches end within a few readings of their start, so every search first
# steps along the readings, all queries together, for up to `search_steps`
# readings. Those still open climb a tree of the maxima and minima of blocks
# of `search_steps` readings, pairs of blocks, and so on, walk down into the
# block that holds the answer, and step through it.
search_steps <- 16L
# Queries step along the readings in groups of this many, so that their
# state stays in the caches.
search_group <- 16384L

# The signal's readings, and the maxima and minima of its blocks of
# `search_steps` readings, then of pairs of entries of the level below (a
# last entry without a partner stands alone), up to a single entry.
summit_levels <- function(y) {
  n <- length(y)
  full <- n %/% search_steps
  highs <- lows <- double(0)
  if (full > 0) {
    first <- seq.int(1L, by = search_steps, length.out = full)
    highs <- lows <- y[first]
    for (j in seq_len(search_steps - 1L)) {
      v <- y[first + j]
      highs <- pmax(highs, v)
      lows <- pmin(lows, v)
    }
  }
  if (n > full * search_steps) {
    rest <- y[(full * search_steps + 1L):n]
    highs <- c(highs, max(rest))
    lows <- c(lows, min(rest))
  }
  highs <- list(highs)
  lows <- list(lows)
  while (length(highs[[length(highs)]]) > 1) {
    l <- length(highs)
    highs[[l + 1]] <- pair_extremes(highs[[l]], -Inf, pmax)
    lows[[l + 1]] <- pair_extremes(lows[[l]], Inf, pmin)
  }
  list(y = y, highs = highs, lows = lows)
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
  # The others step `search_steps` readings, in groups.
  far <- which(room >= search_steps)
  still <- vector("list", length(far) %/% search_group + 1L)
  for (g in seq_along(still)) {
    q <- far[seq.int((g - 1L) * search_group + 1L,
                     length.out = min(search_group, length(far) - (g - 1L) * search_group))]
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
  # Those still open step over whole blocks, up to `search_steps` of them,
  # and then through the first block that holds an answer; the rest, and
  # those too near the end for so many blocks, climb the tree.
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
  for (m in seq_len(search_steps)) {
    if (length(q) == 0) break
    block <- b + side * m
    hit <- which(if (above) test[block] > lv else test[block] <= lv)
    if (length(hit) > 0) {
      into$query[[m]] <- q[hit]
      into$entry[[m]] <- block[hit]
      into$least[[m]] <- ls[hit]
      q <- q[-hit]
      b <- b[-hit]
      lv <- lv[-hit]
      ls <- ls[-hit]
      block <- block[-hit]
    }
    if (lowest) ls <- pmin(ls, lows[block])
  }
  least[q] <- ls
  climb <- c(climb, q)
  into <- lapply(into, unlist)
  into$level <- level[into$query]
  stepped <- step_through(levels, into, side, above, lowest, found, least)
  if (length(climb) == 0) return(stepped)
  tree_outwards(levels, start, level, side, above, lowest, stepped$found,
                stepped$lowest, climb)
}

# The queries `q`, which have stepped `search_steps` readings without an
# answer, with the lowest value so far in `least[q]`: climbing the tree from
# the blocks that hold their starts, whose readings on the searched side they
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

# Stepping through the blocks that hold the answers, `at$entry` for the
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

# Prominence of the peaks at places `at` of the signal: on each side the
# lowest value between the peak and the first strictly larger value, or the
# end of the signal; the higher of the two is the key col. A peak whose key
# col is its own value (a peak at an end of the signal, or with nothing
# lower before higher ground) has prominence 0.
#
# Over a walled signal of many series (`ends`, holding each place's series'
# first and last places), the walls of Inf end every search but one from a
# peak of Inf, which nothing exceeds: its bases are the lowest values out to
# its series' ends.
peak_prominence <- function(levels, at, ends = NULL) {
  value <- levels$y[at]
  bases <- peak_bases(levels$y, at)
  left <- bases$left
  right <- bases$right
  if (!is.null(ends)) {
    y <- levels$y
    for (i in which(value == Inf)) {
      p <- at[i]
      left[i] <- min(y[seq_len(p - ends$first[p]) + ends$first[p] - 1L], Inf)
      right[i] <- min(y[seq_len(ends$last[p] - p) + p], Inf)
    }
  }
  key <- pmax(pmin(value, left), pmin(value, right))
  prominence <- value - key
  prominence[key == value] <- 0
  list(prominence = prominence, key = key)
}

# Where the signal falls to `rel_height` of the prominence below each peak
# on either side: the first reading at or below that level, counted outwards from the
# peak, and the crossing interpolated linearly between it and the reading
# before it. The level is never below the key col, so the reading is found
# before that side's base. A peak of prominence 0 has both crossings at its
# own position; one whose level is not a number (a peak of Inf) has none.
peak_width <- function(levels, x, at, prominence, key, rel_height = 0.5) {
  y <- levels$y
  value <- y[at]
  # at 0 the level is the peak's own value, even for a prominence of Inf
  drop <- if (rel_height == 0) 0 else prominence * rel_height
  level <- pmin(pmax(value - drop, key), value)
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
  x_far <- x[far]
  y_far <- y[far]
  x_near <- x[near]
  out <- x_far + (x_near - x_far) * (level - y_far) / (y[near] - y_far)
  # a reading at the level is the crossing; one of -Inf puts it at the
  # reading before
  exact <- which(y_far == level | y_far == -Inf)
  out[exact] <- ifelse(y_far[exact] == level[exact], x_far[exact], x_near[exact])
  out
}

# The lowest value on each side of the readings `at` (in order) between
# each and the first strictly larger value on that side, or the end of the
# signal (Inf when nothing lies between), for all the readings at once.
#
# Looking left from a reading at level w, the first larger reading j is
# reached by going down from the nearest of the "left tops": readings above
# the one before them and not below the one after. Going left from j while
# the readings do not fall leads to such a top, above w, with nothing at or
# below w on the way; so the first left top above w has the same lowest value
# between it and the start as j has (or one above w when nothing lies
# between j and the start, which a base is never taken above). The same
# holds for any set that holds all left tops, such as those and `at`, and
# for the right side with the mirrored tops.
#
# Each reading of the set starts at its neighbour in the set, with the
# lowest reading between them, and then, all at once, every reading not yet
# answered jumps over to where its neighbour has got so far, taking the
# lowest value on the way: the neighbour is not above it, so nothing it
# passed is either. The distances double with each round.
peak_bases <- function(y, at) {
  n <- length(y)
  # each step over the whole signal is bounded, with a look for an
  # interrupt between them; over a long signal the shifts and the tests
  # are made a block at a time
  before <- shifted(y, -Inf, later = TRUE)
  after <- shifted(y, -Inf, later = FALSE)
  up <- tested(n, function(i) before[i] < y[i])
  lefts <- tested(n, function(i) up[i] & after[i] <= y[i])
  lefts[at] <- TRUE
  allow_interrupt()
  lefts <- which(lefts)
  allow_interrupt()
  rights <- tested(n, function(i) after[i] < y[i] & before[i] <= y[i])
  rights[at] <- TRUE
  allow_interrupt()
  rights <- which(rights)
  allow_interrupt()
  # rises[i], the places k with y[k] < y[k + 1]; not falling, y[k] <= y[k + 1]
  rises <- which(up) - 1L
  allow_interrupt()
  steady <- which(tested(n, function(i) before[i] <= y[i])) - 1L
  rm(before, after, up)
  allow_interrupt()
  m <- length(lefts)
  left <- jump_bases(y[lefts], gap_lows(y, c(0L, lefts[-m]), lefts, rises), -1L)
  m <- length(rights)
  right <- jump_bases(y[rights], gap_lows(y, rights, c(rights[-1L], n + 1L), steady), 1L)
  list(left = left[findInterval(at, lefts)], right = right[findInterval(at, rights)])
}

# `y` moved one place later, `c(fill, y[-n])`, or one place earlier,
# `c(y[-1L], fill)`; from `from` readings on a block of `size` at a time,
# each block a bounded step.
shifted <- function(y, fill, later = TRUE, size = 1048576L, from = 4 * size) {
  n <- length(y)
  if (n < max(from, 2)) return(if (later) c(fill, y[-n]) else c(y[-1L], fill))
  out <- in_blocks(n, function(i) y[if (later) pmax(i - 1L, 1L) else i + 1L], size)
  out[if (later) 1L else n] <- fill
  out
}

# The logical vector `f(seq_len(n))`; from `from` on a block of `size` at a
# time, each block a bounded step.
tested <- function(n, f, size = 1048576L, from = 4 * size) {
  if (n < max(from, 1)) return(f(seq_len(n)))
  in_blocks(n, f, size, type = "logical")
}

# The lowest readings strictly between the places `from` and `to` of a set
# of tops. Left of a left top, and between two places of a set that holds
# all of them, the readings do not rise and then rise strictly, so the lowest
# is at the first rise (`turns`, the places k with y[k] < y[k + 1]), or the
# last reading when none lies between; the mirrored tops have readings that
# fall strictly and then do not fall, and `turns` the places where they stop
# falling. Inf when nothing lies between.
gap_lows <- function(y, from, to, turns) {
  k <- turns[findInterval(from, turns) + 1L]
  allow_interrupt()
  last <- to - 1L
  past <- which(is.na(k) | k > last)
  k[past] <- last[past]
  allow_interrupt()
  k[to - from < 2L] <- NA_integer_  # not a place 0, which would drop out
  allow_interrupt()
  out <- y[k]
  out[is.na(k)] <- Inf
  out
}

# The lowest values of `peak_bases()`: `v` the values of the set in order,
# `gaps` the lowest readings between each and its neighbour on `side`. The
# end of the signal is a place whose value (NA) stops every jump.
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
