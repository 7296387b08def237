#' Combine the answers of the same windows over chunks of rows
#'
#' Rows too many for one matrix, or shared out to several workers, can be
#' cut into chunks, each chunk answered with [peakvalues_batch()] for the
#' same windows, and the answers combined: `peakvalues_combine()` returns,
#' bit for bit, what one call over all the rows, stacked in the order of the
#' chunks, returns.
#'
#' Taking the largest value of each window across chunks is not enough: a
#' chunk with no row in a window answers `(0, NA)`, and that 0 would beat a
#' window's negative peak elsewhere. The combine counts a chunk's answer
#' only where its position is not `NA`; of equal values the earlier chunk
#' keeps the window, as the lower row does in one call; and a window with no
#' peak in any chunk is `(NA, NA)` if some chunk held only missing values
#' there, else `(0, NA)`.
#'
#' So the answers must be given in the order of the chunks' rows, and the
#' chunks must not share rows: for the lowest row among equal values to win,
#' chunk `k` must hold rows that come before those of chunk `k + 1`. Any cut
#' works, and the same answers come whatever the cut. Combining is
#' associative, so `Reduce(peakvalues_combine, answers)` gives the same as
#' `peakvalues_combine(answers)`, which is faster.
#'
#' Results of `window_peaks()` (data frames with the columns `value`,
#' `position`, `row` and `outcome`), when that function is there, combine
#' the same way, given the chunks' numbers of rows in `rows`: `row` becomes
#' the winning row counted over all the rows, and `outcome` is `"peak"` if a
#' chunk has a peak in the window, else `"all_missing"` if a chunk held
#' only missing values there, else that of the first chunk (`"empty"` or
#' `"missing_bound"`).
#'
#' @param ... Answers of the same windows over consecutive chunks of rows,
#'   in row order: double matrices with 2 rows and one column per window, as
#'   [peakvalues_batch()] returns them, or a single list of them. One answer
#'   is returned as it is.
#' @param rows For results of `window_peaks()` only: the number of rows of
#'   each chunk, one whole number per result.
#' @return A double matrix with 2 rows, one column per window, as
#'   [peakvalues_batch()] returns for all the rows; or, for `window_peaks()`
#'   results, a data frame of their shape.
#' @seealso `vignette("tolvarin")`, section "Bigger than memory, and many
#'   cores", for chunks read from files and answered by workers.
#' @export
#' @examples
#' points <- cbind(position = 1:6, value = c(-5, -3, NA, 2, -1, -4))
#' starts <- c(0, 0, 2.5, 4.5)
#' stops <- c(7, 2.5, 3.5, 5.5)
#' first <- peakvalues_batch(points[1:3, ], starts, stops)
#' second <- peakvalues_batch(points[4:6, ], starts, stops)
#' peakvalues_combine(first, second)
#' identical(peakvalues_combine(first, second),
#'           peakvalues_batch(points, starts, stops))
#'
#' # Not the largest value across chunks: the empty first chunk's (0, NA)
#' # must not beat the -1 of the second in window 4.
#' pmax(first[1, ], second[1, ])
#'
#' # Chunks answered one at a time, as from files, fold the same way.
#' chunks <- split(seq_len(nrow(points)), rep(1:3, each = 2))
#' answers <- lapply(chunks, function(i) peakvalues_batch(points[i, ], starts, stops))
#' identical(Reduce(peakvalues_combine, answers), peakvalues_combine(answers))
peakvalues_combine <- function(..., rows = NULL) {
  answers <- list(...)
  if (length(answers) == 1 && is.list(answers[[1]]) &&
      !is.data.frame(answers[[1]])) {
    answers <- answers[[1]]
  }
  if (length(answers) == 0) {
    stop("`...` must hold at least one answer to combine", call. = FALSE)
  }
  if (any(vapply(answers, is.data.frame, logical(1)))) {
    return(combine_frames(answers, rows))
  }
  check_answers(answers)
  if (length(answers) == 1) return(answers[[1]])
  won <- winning_chunks(
    length(answers),
    # The matrices as they are, values at the odd places, so that no row is
    # copied out. Chunk 1's positions become Inf (or stay NA), which no
    # position beats. value + position is NA where there is no peak: the
    # position is NA there and finite elsewhere.
    best = answers[[1]] + c(0, Inf),
    open = which(is.na(colSums(answers[[1]]))),
    value = function(k) answers[[k]],
    stride = 2L,
    has_peak = function(k, j) !is.na(answers[[k]][2 * j]),
    all_missing = function(k, j) is.na(answers[[k]][2 * j - 1])
  )
  # Columns copied from their winning chunks, so that every bit (NA or
  # NaN, -0 or +0) is that chunk's.
  out <- answers[[1]]
  for (k in seq_along(won)) {
    at <- 2 * won[[k]]
    out[at - 1] <- answers[[k]][at - 1]
    out[at] <- answers[[k]][at]
  }
  out
}

# The windows each chunk wins: of the chunks with a peak in a window, the
# first with the largest value (a later chunk wins only with a strictly
# larger one, as a lower row does in one call); with no peak, the first
# chunk that held only missing values there, else chunk 1. Element k lists
# the windows chunk k took from those before it; a window taken again by a
# later chunk is listed there too, so the lists are applied in order.
#
# `best` holds chunk 1's values at places (j - 1) * stride + 1 for windows j,
# NA in the windows `open` where it has no peak, and between them anything
# no value exceeds (Inf or NA). `value(k)` gives chunk k's values in the same
# places; `has_peak(k, j)` and `all_missing(k, j)` tell for windows j whether
# chunk k has a peak in them, or held only missing values there. The work
# over all windows is one comparison a chunk, with no copy of its values:
# the values of windows without a peak (0 for an empty one) are tested for
# only where they would win.
winning_chunks <- function(n_chunks, best, open, value, stride, has_peak,
                           all_missing) {
  place <- function(j) (j - 1) * stride + 1
  best[place(open)] <- NA
  won <- vector("list", n_chunks)
  won[[1]] <- integer(0)
  for (k in seq_len(n_chunks)[-1]) {
    v <- value(k)
    # NA on either side (no chunk so far with a peak there) is no win.
    beats <- (which(v > best) - 1) %/% stride + 1
    beats <- beats[has_peak(k, beats)]
    if (length(open)) {
      found <- has_peak(k, open)
      beats <- c(beats, open[found])
      open <- open[!found]
    }
    best[place(beats)] <- v[place(beats)]
    won[[k]] <- beats
  }
  for (k in seq_len(n_chunks)) {
    if (length(open) == 0) break
    missing <- all_missing(k, open)
    won[[k]] <- c(won[[k]], open[missing])
    open <- open[!missing]
  }
  won
}

check_answers <- function(answers) {
  for (k in seq_along(answers)) {
    x <- answers[[k]]
    if (!is.matrix(x) || !is.double(x) || nrow(x) != 2) {
      stop(sprintf(
        "`...` must be answers of peakvalues_batch(), 2-row double matrices: answer %d is %s",
        k, describe(x)
      ), call. = FALSE)
    }
  }
  widths <- vapply(answers, ncol, integer(1))
  if (any(widths != widths[1])) {
    k <- which(widths != widths[1])[1]
    stop(sprintf(
      "`...` must be answers of the same windows: answer 1 has %d columns, answer %d has %d",
      widths[1], k, widths[k]
    ), call. = FALSE)
  }
}

# What an argument is, for error messages: "a 3 x 2 integer matrix",
# "a character vector", "NULL".
describe <- function(x) {
  if (is.null(x)) return("NULL")
  # What a worker of parallel::mclapply() returns when its call failed.
  if (inherits(x, "try-error")) {
    return(sprintf("an error: %s", trimws(as.character(x))))
  }
  if (is.data.frame(x)) return("a data frame")
  if (is.matrix(x)) {
    return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x)))
  }
  if (is.atomic(x)) {
    return(sprintf("%s %s vector", if (typeof(x) == "integer") "an" else "a",
                   typeof(x)))
  }
  sprintf("an object of class %s", class(x)[1])
}

# window_peaks() results: the same fold, with `row` counted over all the
# chunks' rows and the rest of each window's row taken from its winner.
combine_frames <- function(frames, rows) {
  check_frames(frames, rows)
  if (length(frames) == 1) return(frames[[1]])
  peak <- function(k, j) frames[[k]]$outcome[j] %in% "peak"
  first <- as.numeric(frames[[1]]$value)
  won <- winning_chunks(
    length(frames),
    best = first,
    open = which(!peak(1L, seq_along(first))),
    value = function(k) as.numeric(frames[[k]]$value),
    stride = 1L,
    has_peak = peak,
    all_missing = function(k, j) frames[[k]]$outcome[j] %in% "all_missing"
  )
  winner <- rep.int(1L, length(first))
  for (k in seq_along(won)) winner[won[[k]]] <- k
  out <- frames[[1]]
  for (column in c("value", "position", "row", "outcome")) {
    x <- out[[column]]
    for (k in seq_along(frames)[-1]) {
      j <- which(winner == k)
      x[j] <- frames[[k]][[column]][j]
    }
    out[[column]] <- x
  }
  offsets <- cumsum(c(0, rows))[seq_along(frames)]
  if (is.integer(out$row) && sum(rows) <= .Machine$integer.max) {
    offsets <- as.integer(offsets)
  }
  out$row <- out$row + offsets[winner]
  out
}

check_frames <- function(frames, rows) {
  needed <- c("value", "position", "row", "outcome")
  for (k in seq_along(frames)) {
    f <- frames[[k]]
    if (!is.data.frame(f) || !all(needed %in% names(f))) {
      stop(sprintf(paste(
        "`...` must be all answers of peakvalues_batch() or all results of",
        "window_peaks(), data frames with the columns %s: answer %d is %s"
      ), paste(needed, collapse = ", "), k, describe(f)), call. = FALSE)
    }
  }
  heights <- vapply(frames, nrow, integer(1))
  if (any(heights != heights[1])) {
    k <- which(heights != heights[1])[1]
    stop(sprintf(
      "`...` must be results of the same windows: result 1 has %d rows, result %d has %d",
      heights[1], k, heights[k]
    ), call. = FALSE)
  }
  if (length(frames) > 1 && is.null(rows)) {
    stop("`rows` must give the number of rows of each chunk to combine window_peaks() results",
         call. = FALSE)
  }
  if (!is.null(rows) && (!is.numeric(rows) || length(rows) != length(frames) ||
      !all(is.finite(rows)) || any(rows < 0 | rows != round(rows)))) {
    stop(sprintf(
      "`rows` must be %d whole numbers of 0 or more, one per result, not %s of length %d",
      length(frames), describe(rows), length(rows)
    ), call. = FALSE)
  }
}
