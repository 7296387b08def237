# Prominence and width are found by searching the signal outwards from each
# peak: for higher ground (a value above the peak's), and for the first
# reading at or below half its prominence. A search is answered from a
# hierarchy of block maxima and minima, built once: a query climbs from its
# block to the smallest enclosing block that holds what it looks for, then
# walks down into it, so that each costs a few looks at `block` entries
# whatever the distance, and all queries are taken a level at a time as
# vector operations.

summit_block <- 8L

# The signal's values, then the maxima and minima of blocks of `block`
# entries of the level below, up to a single entry.
summit_levels <- function(y, block = summit_block) {
  highs <- list(y)
  lows <- list(y)
  while (length(highs[[length(highs)]]) > 1) {
    l <- length(highs)
    highs[[l + 1]] <- block_top(highs[[l]], -Inf, block)
    lows[[l + 1]] <- -block_top(-lows[[l]], -Inf, block)
  }
  list(highs = highs, lows = lows, block = block)
}

# The largest value of each block of `block` entries: a row of a matrix per
# block, and its largest entry picked in one pass.
block_top <- function(v, fill, block) {
  blocks <- (length(v) + block - 1L) %/% block
  v <- matrix(c(v, rep(fill, blocks * block - length(v))), ncol = block,
              byrow = TRUE)
  v[cbind(seq_len(blocks), max.col(v, ties.method = "first"))]
}

# One look at a block for each query: entries first + 1 to first + block
# of one level, of which those in [lo, hi] count. Returns the hit (the last
# entry above `level`, or at or below it, for side -1; the first for side 1),
# NA when none, and the lowest value of the counted entries between the hit
# and the query's origin (all of them without a hit).
look <- function(test, low, first, lo, hi, level, above, side, block) {
  k <- length(first)
  col <- rep.int(seq_len(block), rep.int(k, block))
  entry <- first + col
  counted <- entry >= lo & entry <= hi
  hit <- counted & if (above) test[entry] > level else test[entry] <= level
  dim(hit) <- c(k, block)
  found <- max.col(hit, ties.method = if (side < 0) "last" else "first")
  found[!hit[cbind(seq_len(k), found)]] <- NA
  lowest <- NULL
  if (!is.null(low)) {
    edge <- found
    edge[is.na(found)] <- if (side < 0) 0L else block + 1L
    counted <- counted & if (side < 0) col > edge else col < edge
    value <- -low[entry]
    value[!counted] <- -Inf
    dim(value) <- c(k, block)
    lowest <- -value[cbind(seq_len(k), max.col(value, ties.method = "first"))]
  }
  list(entry = first + found, lowest = lowest)
}

# For each start (a place in the signal) the nearest place on `side` (-1,
# 1) of it, itself left out, whose value is above `level` (above = TRUE) or
# at or below it; NA when there is none. With lowest = TRUE also the lowest
# value strictly between the start and that place, or the end of the signal
# when there is none (Inf when nothing lies between).
seek <- function(levels, start, level, side, above, lowest = FALSE) {
  block <- levels$block
  depth <- length(levels$highs)
  test <- if (above) levels$highs else levels$lows
  low <- if (lowest) levels$lows else vector("list", depth)
  found <- rep(NA_integer_, length(start))
  least <- rep(Inf, length(start))
  # Climbing: at level l each open query looks beside its entry within the
  # entry's block, and else moves up to the block as one entry of level l + 1.
  open <- seq_along(start)
  entry <- start
  down <- vector("list", depth)
  for (l in seq_len(depth)) {
    if (length(open) == 0) break
    first <- (entry - 1L) %/% block * block
    size <- length(test[[l]])
    lo <- if (side < 0) first + 1L else entry + 1L
    hi <- if (side < 0) entry - 1L else pmin(first + block, size)
    got <- look(test[[l]], low[[l]], first, lo, hi, level[open], above, side,
                block)
    if (lowest) least[open] <- pmin(least[open], got$lowest)
    hit <- !is.na(got$entry)
    down[[l]] <- list(query = open[hit], entry = got$entry[hit])
    open <- open[!hit]
    entry <- (entry[!hit] - 1L) %/% block + 1L
  }
  # Walking down: a hit at level l is a block of level l - 1 that holds the
  # answer; its nearest entry that does is the hit there.
  for (l in rev(seq_len(depth))) {
    at <- down[[l]]
    if (length(at$query) == 0) next
    if (l == 1) {
      found[at$query] <- at$entry
      next
    }
    first <- (at$entry - 1L) * block
    size <- length(test[[l - 1]])
    got <- look(test[[l - 1]], low[[l - 1]], first, first + 1L,
                pmin(first + block, size), level[at$query], above, side, block)
    if (lowest) least[at$query] <- pmin(least[at$query], got$lowest)
    down[[l - 1]]$query <- c(down[[l - 1]]$query, at$query)
    down[[l - 1]]$entry <- c(down[[l - 1]]$entry, got$entry)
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
  left <- seek(levels, at, value, -1, above = TRUE, lowest = TRUE)$lowest
  right <- seek(levels, at, value, 1, above = TRUE, lowest = TRUE)$lowest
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
    cross <- seek(levels, at[open], level[open], side, above = FALSE)$found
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
