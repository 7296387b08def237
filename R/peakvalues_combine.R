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
#' Results of [window_peaks()] (data frames with the columns `value`,
#' `position`, `row` and `outcome`) combine the same way, given the chunks'
#' numbers of rows in `rows`: `row` becomes
#' the winning row counted over all the rows, and `outcome` is `"peak"` if a
#' chunk has a peak in the window, else `"all_missing"` if a chunk held
#' only missing values there, else that of the first chunk (`"empty"` or
#' `"missing_bound"`).
#'
#' The results must be of the same windows: their `start` and `stop` are
#' compared (as instants, for times), and results of other windows are
#' refused. With `by`, results list each series they met, in the order they
#' met them: they are combined by key and window, as one call over the
#' stacked rows answers them, series in the order in which their keys first
#' appear over the results in order; with `groups`, results of the same
#' windows and keys combine row by row. Keys compare as in [window_peaks()].
#'
#' Results of the lowest values (`window_peaks(extreme = "min")`, which
#' carry the attribute `"extreme"`) are folded as minima: the lowest value,
#' of equal ones the earlier chunk's, each the reading itself to the bit (a
#' -0 stays -0); the combined result keeps the attribute. Results of the
#' lowest and of the largest values are not combined: a mix is an error
#' naming `...` and the results. Nor are results of other bounds: a result
#' records its bounds in its attribute `"bounds"`, and results whose bounds
#' differ are refused. A result without the attribute (of an older version,
#' or built by hand) goes with any bounds.
#'
#' What cannot be checked: answers of [peakvalues_batch()] are bare matrices
#' that carry no windows and no bounds, so only their number of windows is
#' compared; and results without the attribute `"bounds"` are not told
#' apart by their bounds. Combine only answers of one call's windows and
#' bounds.
#'
#' @param ... Answers of the same windows over consecutive chunks of rows,
#'   in row order: double matrices with 2 rows and one column per window, as
#'   [peakvalues_batch()] returns them, or a single list of them. One answer
#'   is returned as it is.
#' @param rows For results of [window_peaks()] only: the number of rows of
#'   each chunk, one whole number per result, to count `row` over all the
#'   rows. Answers of [peakvalues_batch()] hold no rows, and `rows` given
#'   with them is an error.
#' @return A double matrix with 2 rows, one column per window, as
#'   [peakvalues_batch()] returns for all the rows; or, for [window_peaks()]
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
    stop_argument("...", "at least one answer to combine", "none")
  }
  if (any(vapply(answers, is.data.frame, logical(1)))) {
    return(combine_frames(answers, rows))
  }
  check_answers(answers)
  if (!is.null(rows)) {
    stop_argument("rows", paste(
      "NULL for answers of peakvalues_batch(), which count no rows",
      "(it is for results of window_peaks())"), describe_value(rows))
  }
  if (length(answers) == 1) return(answers[[1]])
  fold_chunks(length(answers), ncol(answers[[1]]),
              pairs = function(k) answers[[k]],
              all_missing = function(k, j) is.na(answers[[k]][2L * j - 1L]),
              keep = TRUE)$pairs
}

# Folds the chunks' (value, position) pairs, given by `pairs(k)` as 2-row
# matrices with one column per window, one after the other, the position
# NA where chunk k has no peak. A window's peak is, of the chunks with a
# peak in it, the first with the largest value: a later chunk wins only
# with a strictly larger value, as a lower row does in one call, and -0 and
# +0 are equal. A window with no peak takes the pair of the first chunk that
# held only missing values there (`all_missing(k, j)` tells for windows j),
# else that of chunk 1. Returns `winner`, the chunk of each window, and,
# with `keep`, `pairs`: each window's pair from its chunk, bit for bit.
#
# Each chunk costs one comparison of its pairs with `best`, which reads the
# pairs as they lie, with no row copied out. In a window that has a peak so
# far, `best` holds its value and an Inf that no position beats; in one that
# has none, an Inf that no value beats and a -Inf that any position beats.
# So a place that compares greater is either a larger value, which counts
# only where the chunk's position is not NA (an empty chunk's 0 above a
# negative peak does not), or a first peak; never both in one window. Only
# those windows are touched after that.
fold_chunks <- function(n_chunks, n_windows, pairs, all_missing, keep = FALSE) {
  best <- rep(c(Inf, -Inf), n_windows)
  winner <- integer(n_windows)
  out <- if (keep) pairs(1L)
  for (k in seq_len(n_chunks)) {
    v <- pairs(k)
    wins <- (which(v > best) + 1L) %/% 2L
    # (anyNA() stops at the first NA, which most chunks with NA have early.)
    if (anyNA(v)) wins <- wins[!is.na(v[2L * wins])]
    at <- 2L * wins
    best[at - 1L] <- v[at - 1L]
    best[at] <- Inf
    winner[wins] <- k
    # Chunk 1's pairs are those `out` starts from.
    if (keep && k > 1) {
      out[at - 1L] <- v[at - 1L]
      out[at] <- v[at]
    }
  }
  # A window with no peak takes its pair from the first chunk that held
  # only missing values there, else from chunk 1.
  open <- which(winner == 0L)
  for (k in seq_len(n_chunks)) {
    if (length(open) == 0) break
    taken <- open[all_missing(k, open)]
    winner[taken] <- k
    if (keep && k > 1) {
      v <- pairs(k)
      at <- 2L * taken
      out[at - 1L] <- v[at - 1L]
      out[at] <- v[at]
    }
    open <- open[winner[open] == 0L]
  }
  winner[open] <- 1L
  list(winner = winner, pairs = out)
}

check_answers <- function(answers) {
  for (k in seq_along(answers)) {
    x <- answers[[k]]
    if (!is.matrix(x) || !is.double(x) || nrow(x) != 2) {
      stop_argument("...", "answers of peakvalues_batch(), 2-row double matrices",
                    sprintf("%s (answer %d)", describe(x), k))
    }
  }
  widths <- vapply(answers, ncol, integer(1))
  if (any(widths != widths[1])) {
    k <- which(widths != widths[1])[1]
    stop_argument("...", "answers of the same windows", sprintf(
      "%d windows in answer 1 and %d in answer %d", widths[1], widths[k], k))
  }
}

# window_peaks() results: the same winners, with `row` counted over all the
# chunks' rows and the rest of each window's row taken from its winner. With
# `by`, results whose series differ are first put on the windows of all the
# series (align_series()); results of the same rows of keys and windows,
# such as those with `groups`, combine row by row.
combine_frames <- function(frames, rows) {
  check_frames(frames, rows)
  marks <- frame_marks(frames)
  like <- frames[[1]]
  frames <- lapply(frames, function(f) {
    class(f) <- "data.frame"
    f
  })
  if (length(frames) == 1) return(as_class_of(frames[[1]], like))
  keyed <- key_column_names(frames)
  aligned <- if (length(keyed) == 0 || same_windows(frames, keyed)) NULL
    else align_series(frames, keyed)
  if (is.null(aligned)) {
    check_same_windows(frames, keyed)
    at <- function(k) NULL
    cells <- nrow(frames[[1]])
  } else {
    at <- function(k) aligned$at[[k]]
    cells <- length(aligned$at[[1]])
  }
  # Each window's value, and for its position 0 where there is a peak, else
  # NaN (0 / FALSE) or NA; NA for a window of a series the chunk lacks. The
  # lowest values are folded as the largest of the values turned round
  # (-0 and +0 stay equal, so the first chunk keeps a tie); the winners'
  # rows are then taken as they are, so each value keeps its bits.
  pick <- function(k, x) {
    j <- at(k)
    if (is.null(j)) x else x[j]
  }
  turned <- identical(marks$extreme, "min")
  winner <- fold_chunks(
    length(frames), cells,
    pairs = function(k) {
      f <- frames[[k]]
      value <- strip(f$value)
      if (turned) value <- -value
      rbind(pick(k, value), pick(k, 0 / is_outcome(f$outcome, "peak")),
            deparse.level = 0)
    },
    all_missing = function(k, j) pick(k, frames[[k]]$outcome)[j] %in% "all_missing"
  )$winner
  offsets <- cumsum(c(0, rows))[seq_along(frames)]
  if (sum(rows) <= .Machine$integer.max) offsets <- as.integer(offsets)
  if (is.null(aligned)) {
    out <- frames[[1]]
    taken <- lapply(seq_along(frames), function(k) if (k > 1) which(winner == k))
    for (column in c("value", "position", "row", "outcome")) {
      x <- out[[column]]
      for (k in seq_along(frames)[-1]) {
        x[taken[[k]]] <- frames[[k]][[column]][taken[[k]]]
      }
      out[[column]] <- x
    }
    if (!is.integer(out$row)) offsets <- as.double(offsets)
    out$row <- out$row + offsets[winner]
    return(as_class_of(with_marks(out, marks), like))
  }
  # A window that no chunk holds a peak or missing values in is taken from
  # the first chunk that has its series, whose outcome all the others share.
  held <- vapply(seq_along(frames), function(k) !is.na(aligned$at[[k]]), logical(cells))
  dim(held) <- c(cells, length(frames))
  lacking <- which(!held[cbind(seq_len(cells), winner)])
  winner[lacking] <- max.col(held[lacking, , drop = FALSE], ties.method = "first")
  # The winners' rows, numbered in the frames stacked in order; and the
  # rows whose keys are given, those of the first chunk with the series,
  # as one call gives the keys of a series' first row (a -0 key of an
  # earlier chunk is not the +0 of a later one).
  starts <- cumsum(c(0, vapply(frames, nrow, 1L)))
  first <- if (cells > 0) max.col(held, ties.method = "first") else integer(0)
  from <- integer(cells)
  keys_from <- integer(cells)
  for (k in seq_along(frames)) {
    mine <- which(winner == k)
    from[mine] <- starts[k] + aligned$at[[k]][mine]
    mine <- which(first == k)
    keys_from[mine] <- starts[k] + aligned$at[[k]][mine]
  }
  stacked <- lapply(seq_along(frames), function(k) {
    f <- frames[[k]]
    f$row <- f$row + offsets[k]
    f
  })
  stacked <- do.call(rbind, stacked)
  out <- stacked[from, , drop = FALSE]
  for (name in keyed) out[[name]] <- stacked[[name]][keys_from]
  rownames(out) <- NULL
  as_class_of(with_marks(out, marks), like)
}

# What window_peaks() results say of themselves, which must be the same in
# all: the extreme (attribute "extreme", "min" for the lowest values; none
# for the largest) and the bounds (attribute "bounds"). A result without
# "bounds" (of an older version, or built by hand) goes with any bounds.
frame_marks <- function(frames) {
  extreme <- vapply(frames, function(f) {
    if (identical(attr(f, "extreme"), "min")) "min" else "max"
  }, "")
  if (any(extreme != extreme[1])) {
    k <- which(extreme != extreme[1])[1]
    said <- c(max = "the largest values", min = "the lowest values")
    stop_argument("...", paste(
      "results of window_peaks() of one extreme, all of the largest values",
      "or all of the lowest"), sprintf("%s in result 1 and %s in result %d",
                                       said[[extreme[1]]], said[[extreme[k]]], k))
  }
  bounds <- lapply(frames, attr, "bounds")
  known <- which(!vapply(bounds, is.null, logical(1)))
  for (k in known[-1]) {
    if (!identical(bounds[[k]], bounds[[known[1]]])) {
      stop_argument("...", "results of the same bounds", sprintf(
        "%s in result %d and %s in result %d", describe_value(bounds[[known[1]]]),
        known[1], describe_value(bounds[[k]]), k))
    }
  }
  list(extreme = extreme[1], bounds = if (length(known) > 0) bounds[[known[1]]])
}

# The combined result, marked as its parts were.
with_marks <- function(frame, marks) {
  attr(frame, "bounds") <- marks$bounds
  attr(frame, "extreme") <- if (marks$extreme == "min") "min"
  frame
}

# The `by` columns of window_peaks() results: those before `start`, which
# must be the same in every result.
key_column_names <- function(frames) {
  first <- names(frames[[1]])
  for (k in seq_along(frames)[-1]) {
    if (!identical(names(frames[[k]]), first)) {
      stop_argument("...", "results of window_peaks() with the same columns", sprintf(
        "columns %s in result 1 and %s in result %d",
        paste(first, collapse = ", "), paste(names(frames[[k]]), collapse = ", "), k))
    }
  }
  first[seq_len(match("start", first, nomatch = 1) - 1)]
}

# Keys as window_peaks(by =) compares them, made comparable across results:
# times as their numbers, factors by their levels, -0 as +0 (match() makes
# them one), NA and NaN apart.
comparable_key <- function(key) {
  key <- key_form(as_time_or_number(key))
  if (is.factor(key)) key <- as.character(key)
  key
}

# The keys of several parts (results, chunks) as one vector, each part made
# comparable, for series_code() to compare as window_peaks(by =) does.
# unlist() keeps NA apart from NaN, but drops an integer64's class and
# leaves its bits as doubles, which compare wrongly; those are stacked by
# stacked_integer64(). `name` is the key column's, `arg` the argument its
# parts came in.
stacked_key <- function(parts, name, arg) {
  parts <- lapply(parts, comparable_key)
  if (any(vapply(parts, is_integer64, TRUE))) return(stacked_integer64(parts, name, arg))
  unlist(parts, use.names = FALSE)
}

# Parts of an integer64 key in one integer64, its bits kept whether or not
# bit64 (whose c() keeps them) is loaded. A part of another class beside
# them may only hold NA (a chunk whose key column is all missing, or
# `groups` of NA), which is the integer64 NA, as window_peaks() takes it.
stacked_integer64 <- function(parts, name, arg) {
  bits <- lapply(parts, function(part) {
    if (!is_integer64(part)) {
      if (!all(is.na(part))) {
        stop_argument(arg, sprintf(
          "%s whose key column \"%s\" holds integer64 keys in all of them (or only NA)",
          if (arg == "...") "results" else arg, name),
          sprintf("%s beside integer64 keys", describe(part)))
      }
      return(rep(-0, length(part)))
    }
    part <- unclass(part)
    attributes(part) <- NULL
    part
  })
  like <- parts[[which(vapply(parts, is_integer64, TRUE))[1]]]
  stacked <- unlist(bits, use.names = FALSE)
  attributes(stacked) <- attributes(like)[setdiff(names(attributes(like)), "names")]
  stacked
}

# One code per row of the results stacked, for the combination of their
# keys: rows with equal codes are of one series.
stacked_series_code <- function(frames, keyed) {
  keys <- lapply(keyed, function(name) {
    stacked_key(lapply(frames, `[[`, name), name, "...")
  })
  series_code(keys)$code
}

# Whether the results hold the same keys and windows row by row: the keys
# of each result's rows are those of result 1's, as the keys compare. Keys
# equal to the bit (as those of `groups`, the same in every chunk) are the
# same keys however they compare, which is cheap to see; others are
# compared by their codes.
same_windows <- function(frames, keyed) {
  heights <- vapply(frames, nrow, 1L)
  if (any(heights != heights[1])) return(FALSE)
  first <- lapply(keyed, function(name) comparable_key(frames[[1]][[name]]))
  bitwise <- function(f) {
    all(vapply(seq_along(keyed), function(j) {
      identical(comparable_key(f[[keyed[j]]]), first[[j]], num.eq = FALSE, single.NA = FALSE)
    }, TRUE))
  }
  if (all(vapply(frames[-1], bitwise, TRUE))) return(TRUE)
  code <- stacked_series_code(frames, keyed)
  all(code == code[seq_len(heights[1])])
}

# The windows of every result are those of result 1: a window answered
# from another chunk's windows cannot be combined.
check_same_windows <- function(frames, keyed) {
  first <- frames[[1]]
  for (k in seq_along(frames)[-1]) {
    f <- frames[[k]]
    for (column in c("start", "stop")) {
      a <- strip(as_time_or_number(first[[column]]))
      b <- strip(as_time_or_number(f[[column]]))
      differ <- which(!(a == b | (is.na(a) & is.na(b))) | is.na(a) != is.na(b))
      if (length(differ) > 0) {
        stop_argument("...", "results of the same windows", sprintf(
          "window %d with %s %s in result 1 and %s in result %d", differ[1], column,
          format(first[[column]][differ[1]]), format(f[[column]][differ[1]]), k))
      }
    }
  }
}

# Results of window_peaks(by =) without `groups`, each listing its series
# (in the order it met them) and every window in each: the place of each
# series' windows in each result (`at`, NA where a result lacks the series),
# over the series of all results in order of first appearance, as one call
# over the stacked rows lists them.
align_series <- function(frames, keyed) {
  code <- stacked_series_code(frames, keyed)
  heights <- vapply(frames, nrow, 1L)
  chunk <- rep(seq_along(frames), heights)
  # A result's rows of one series are that series' windows in order; the
  # first result with rows gives the windows, which all the others' series
  # must have too.
  within <- stats::ave(seq_along(code), chunk, code, FUN = seq_along)
  count <- if (length(within) > 0) max(within) else 0L
  windows <- frames[[which(heights > 0)[1]]]
  series <- unique(code)
  first_row <- cumsum(c(0L, heights))
  at <- lapply(seq_along(frames), function(k) {
    f <- frames[[k]]
    mine <- first_row[k] + seq_len(heights[k])
    n_series <- length(unique(code[mine]))
    same <- n_series * count == heights[k]
    for (column in c("start", "stop")) {
      if (!same) break
      a <- strip(as_time_or_number(windows[[column]]))[within[mine]]
      b <- strip(as_time_or_number(f[[column]]))
      same <- all(a == b | (is.na(a) & is.na(b)), na.rm = TRUE) &&
        identical(is.na(a), is.na(b))
    }
    if (!same) {
      stop_argument("...", "results of the same windows in every series", sprintf(
        "result %d, whose series have other windows than those of result %d", k,
        which(heights > 0)[1]))
    }
    place <- rep(NA_integer_, length(series) * count)
    place[(match(code[mine], series) - 1L) * count + within[mine]] <- seq_len(heights[k])
    place
  })
  list(at = at)
}

# Whether each of the outcomes (a factor, or strings) is `which`, from the
# factor's codes rather than a string for each window.
is_outcome <- function(outcome, which) {
  if (is.factor(outcome)) return(unclass(outcome) == match(which, levels(outcome)))
  outcome == which
}

check_frames <- function(frames, rows) {
  needed <- c("value", "position", "row", "outcome")
  for (k in seq_along(frames)) {
    f <- frames[[k]]
    if (!is.data.frame(f) || !all(needed %in% names(f))) {
      stop_argument("...", sprintf(paste(
        "all answers of peakvalues_batch() or all results of window_peaks(),",
        "data frames with the columns %s"), paste(needed, collapse = ", ")),
        sprintf("%s (answer %d)", describe(f), k))
    }
  }
  heights <- vapply(frames, nrow, integer(1))
  if (identical(names(frames[[1]])[1], "start") && any(heights != heights[1])) {
    k <- which(heights != heights[1])[1]
    stop_argument("...", "results of the same windows", sprintf(
      "%d windows in result 1 and %d in result %d", heights[1], heights[k], k))
  }
  if (length(frames) > 1 && is.null(rows)) {
    stop_argument("rows", paste(
      "the number of rows of each chunk, to combine window_peaks() results"),
      "NULL")
  }
  if (!is.null(rows) && (!is_plain_number(rows) || length(rows) != length(frames) ||
      !all(is.finite(rows)) || any(rows < 0 | rows != round(rows)))) {
    stop_argument("rows", sprintf("%d whole numbers of 0 or more, one per result",
                                  length(frames)), describe_value(rows))
  }
}
