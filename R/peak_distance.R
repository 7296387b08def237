# Peaks kept apart by a distance, as scipy's find_peaks() keeps them with its
# `distance`: the peaks are taken from the highest down, and each one kept
# removes the lower ones nearer than the distance; a peak removed removes
# nothing. Of equal heights the peak at the larger position is taken first
# (of equal heights at one position, the earlier one given). "Nearer" is
# inside the open window (x - distance, x + distance) of the peak kept,
# computed as the windows of `halfwidth` are: two peaks exactly `distance`
# apart both stay.

# Which of the peaks at positions `x` (finite, none missing) of heights
# `height` stay apart by `distance` (a number of 0 or more, Inf keeping the
# highest alone), each series of `series` (NULL for one, else one code per
# peak) on its own: TRUE for those kept, in the order given.
apart_peaks <- function(x, height, distance, series = NULL) {
  n <- length(x)
  kept <- rep(TRUE, n)
  if (n < 2 || distance == 0) return(kept)
  # The peaks by series, then position; at one position the later given
  # first, so that of equal heights the one given earlier is taken first.
  by_position <- seq_len(n)
  if (!is.null(series) || is.unsorted(x, strictly = TRUE)) {
    keys <- c(if (!is.null(series)) list(series), list(x, -seq_len(n)))
    by_position <- do.call(order, c(keys, method = "radix"))
    x <- x[by_position]
    if (!is.null(series)) series <- series[by_position]
  }
  reach <- near_ranges(x, distance, series)
  from <- reach$from
  to <- reach$to
  # A peak alone, whose window holds no other and which lies in the window
  # of no other, is kept and removes none. Rounded, the window of one peak
  # may hold another whose window does not hold it; as a window's ends rise
  # with its position, a peak lies in the window of an earlier one when it
  # lies in that of the one just before it, and likewise after. (A position
  # so large beside the distance that, rounded, its window leaves it out is
  # not inside its own window.)
  own <- seq_len(n)
  alone <- pmax(to - from + 1L, 0L) == (from <= own & own <= to) &
    c(0L, to[-n]) < own & c(from[-1], n + 1L) > own
  if (all(alone)) return(kept)
  # From the highest down, of equal heights the later position first. Each
  # peak kept removes those nearer, lower ones and itself alike: no peak
  # kept is nearer to it than the distance, or it would have been removed.
  # Peaks kept lie at least the distance apart, so a peak is removed by at
  # most two, and the removals take time in all as the peaks do.
  turn <- order(height[by_position], seq_len(n), decreasing = TRUE, method = "radix")
  turn <- turn[!alone[turn]]
  removed <- logical(n)
  taken <- alone
  for (i in turn) {
    if (removed[i]) next
    if (from[i] <= to[i]) removed[from[i]:to[i]] <- TRUE
    taken[i] <- TRUE
  }
  kept[by_position] <- taken
  kept
}

# For peaks in order of series, then position: the first (`from`) and the
# last (`to`) of the peaks of each one's series inside its window
# (x - distance, x + distance), itself included, found by counting the
# peaks before the window's ends: those at or below the start, and those
# below the stop. Of one series the positions in order are searched; of
# many, the window's ends are ranked among the positions series by series:
# a peak lies before an end when its series comes earlier, or when its
# position is below the end (or at it, for the start). -0 and +0 rank
# alike.
near_ranges <- function(x, distance, series = NULL) {
  if (is.null(series)) {
    return(list(from = findInterval(x - distance, x) + 1L,
                to = findInterval(x + distance, x, left.open = TRUE)))
  }
  n <- length(x)
  # `peaks_last`: whether at a tie the end ranks before the peak.
  peaks_before <- function(ends, peaks_last) {
    kind <- rep(c(peaks_last, !peaks_last), each = n)
    keys <- c(if (!is.null(series)) list(c(series, series)),
              list(c(x, ends), kind))
    ranked <- do.call(order, c(keys, method = "radix"))
    is_peak <- ranked <= n
    count <- cumsum(is_peak)
    before <- integer(n)
    before[ranked[!is_peak] - n] <- count[!is_peak]
    before
  }
  # A peak at the start is not inside, so it ranks before the start; at
  # the stop it is not inside either, so the stop ranks before it.
  list(from = peaks_before(x - distance, FALSE) + 1L,
       to = peaks_before(x + distance, TRUE))
}

# The peaks of find_peaks_chunked() (with numbers for positions, and its key
# columns before `row`) kept apart by `distance`, each series on its own, as
# find_peaks() keeps them: by their heights, which are the values, or their
# depths `-value` for troughs. As the filter reads nothing but the peaks, it
# is applied once to the peaks of all the chunks, and is exact.
apart_found <- function(peaks, distance, extreme) {
  if (distance == 0 || nrow(peaks) < 2) return(peaks)
  keys <- names(peaks)[seq_len(match("row", names(peaks)) - 1L)]
  series <- if (length(keys) > 0) series_code(as.list(peaks[keys]))$code
  height <- if (extreme == "min") -peaks$value else peaks$value
  keep <- which(apart_peaks(peaks$position, height, distance, series))
  if (length(keep) == nrow(peaks)) return(peaks)
  peaks <- peaks[keep, , drop = FALSE]
  rownames(peaks) <- NULL
  peaks
}
