#' Find the peaks of a signal whose rows come in chunks
#'
#' Finds the peaks that [find_peaks()] finds over all the rows stacked in
#' the order of the chunks, from chunks of rows in position order: each
#' chunk is answered with the rows of its neighbours that lie within
#' `halfwidth` of its ends, borrowed, and only its own peaks are kept. The
#' peaks, their rows (counted over all the rows) and their order are exactly
#' those of one call over all the rows.
#'
#' The chunks must come in position order: no finite position of a chunk
#' may be below one of an earlier chunk. Within a chunk the rows may come in
#' any order, and rows with missing or infinite positions may be anywhere,
#' as they are never in a window. The chunks may differ in size, and be
#' shorter than `halfwidth` or hold no rows: rows are borrowed from as many
#' chunks as lie within reach.
#'
#' Only the columns `row`, `position` and `value` of [find_peaks()] are
#' returned: others that it may give depend on the signal beyond a chunk's
#' reach. Progress, engines and workers' errors are as for
#' [peakvalues_chunked()], and the positions of every chunk must be of one
#' class, difftimes in one unit. A chunk that is a data.table or a tibble
#' gives a result of its class.
#'
#' `min_distance` keeps the peaks apart as [find_peaks()] keeps them over
#' all the rows, exactly: which peaks it removes depends on peaks however
#' far away (of peaks in a row each nearer than `min_distance` to the next,
#' the highest decides the fate of all), so no rows borrowed at a chunk's
#' ends would do; but it reads nothing but the peaks, their positions and
#' heights, so it is applied once to the peaks of all the chunks, after
#' they are found. The peaks found before it must then fit in memory, as the
#' result does.
#'
#' With `extreme = "min"` the troughs are found, as [find_peaks()] finds
#' them over all the rows: `min_height` is then compared with the depth,
#' `-value`, and `value` is the reading itself (a -0 stays -0). The result
#' then carries the attribute `"extreme"`, set to `"min"`.
#'
#' With `by`, the peaks of each series are found in that series' rows alone,
#' as [find_peaks()] with `by` finds them: the key columns come first, then
#' each series' peaks in position order, series in the order in which their
#' keys first appear over the chunks in order. The chunks must still come in
#' position order over all their rows, as when the rows of all series are
#' cut by time; chunks that each hold one series over the same span (one
#' file per sensor) are out of position order, and answered one series at a
#' time.
#'
#' @inheritParams find_peaks
#' @inheritParams peakvalues_chunked
#' @param chunks A list of numeric (or logical) matrices or data frames (see
#'   [find_peaks()]), consecutive chunks of rows in position order, their
#'   positions all of one class; or, with `read`, a list or vector of
#'   anything `read()` turns into one, such as file names.
#' @param min_distance `NULL` or 0 (the default) for none, or a single
#'   number of 0 or more, in the positions' units or a difftime: the least
#'   distance between peaks, as for [find_peaks()]. The peaks of at least
#'   `min_height` are taken from the highest down (the deepest, for
#'   troughs), and each one kept removes the lower ones nearer to it than
#'   `min_distance`; with `by`, in each series on its own.
#' @param columns The positions' and the values' columns of every chunk, by
#'   name or number, as for [find_peaks()].
#' @param by `NULL`, or the key columns of every chunk that tell one series
#'   from another, as for [find_peaks()].
#' @param engine `NULL`, to answer the chunks one at a time as they are
#'   read, holding only those within `halfwidth` of the chunk being
#'   answered; or a function called as `engine(X, FUN, ...)`, as [lapply()]
#'   is, such as
#'   [parallel::mclapply()] or `future.apply::future_lapply()`, that
#'   answers the chunks, each with its borrowed rows, once all are read.
#' @return A data frame with one row per peak, in order of position (with
#'   `by`, the key columns first and series by series), and the columns `row` (the peak's row over all the chunks' rows), `position` (in
#'   the positions' class) and `value`, as [find_peaks()] returns for all the
#'   rows.
#' @seealso `vignette("tolvarin")`, section "Bigger than memory, and many
#'   cores".
#' @export
#' @examples
#' points <- cbind(position = 1:9, value = c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6))
#' chunks <- row_chunks(points, 3)
#' find_peaks_chunked(chunks, halfwidth = 1.5)
#' whole <- find_peaks(points, halfwidth = 1.5, measure = FALSE)
#' identical(find_peaks_chunked(chunks, halfwidth = 1.5),
#'           whole[c("row", "position", "value")])
#'
#' # The troughs, and the peaks at least 3 apart.
#' find_peaks_chunked(chunks, halfwidth = 1.5, extreme = "min")
#' identical(find_peaks_chunked(chunks, halfwidth = 1.5, min_distance = 3),
#'           find_peaks(points, 1.5, min_distance = 3, measure = FALSE)[c("row", "position", "value")])
#'
#' # Forked workers, where the platform has them.
#' if (.Platform$OS.type == "unix") {
#'   find_peaks_chunked(chunks, halfwidth = 1.5,
#'                      engine = function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2))
#' }
find_peaks_chunked <- function(chunks, halfwidth, min_height = -Inf,
                               extreme = c("max", "min"), min_distance = 0,
                               read = NULL, engine = NULL, columns = c(1, 2),
                               by = NULL) {
  check_chunks(chunks, read, engine)
  check_peak_limits(halfwidth, min_height, min_distance)
  extreme <- check_extreme(extreme)
  columns_given <- !missing(columns)
  proto <- NULL
  like <- NULL
  # The keys of each chunk's series, in the order the chunk met them, for
  # the series of all the chunks in the order one call over their stacked
  # rows would meet them.
  met <- list()
  step <- if (is.null(engine)) progress_steps(length(chunks)) else function() NULL
  get <- function(k) {
    points <- read_chunk(chunks[[k]], k, read)
    chunk <- chunk_points(points, k, columns, columns_given, by)
    check_chunk_class(chunk$proto, proto, k)
    if (is.null(proto)) {
      proto <<- chunk$proto
      like <<- frame_class(points)
      halfwidth <<- check_halfwidth(halfwidth, proto)
    }
    step()
    if (!is.null(by)) {
      firsts <- first_of_series(chunk$keys)
      met[[k]] <<- lapply(chunk$keys, function(key) key_subset(key, firsts))
    }
    list(points = chunk$matrix, keys = chunk$keys)
  }
  # A position in an error, in the positions' class.
  shown <- function(x) format(restore(x, proto))
  found <- list()
  # `halfwidth` is read by cut_pieces() only after the first chunk, when
  # get() has put it in the positions' units.
  if (is.null(engine)) {
    emit <- function(piece) {
      found[[length(found) + 1]] <<- piece_peaks(piece, piece$index, halfwidth,
                                                 min_height, extreme)
    }
    cut_pieces(length(chunks), get, halfwidth, emit, shown)
  } else {
    pieces <- list()
    cut_pieces(length(chunks), get, halfwidth, function(piece) {
      pieces[[length(pieces) + 1]] <<- piece
    }, shown)
    found <- on_engine(engine, pieces, piece_peaks, halfwidth = halfwidth,
                       min_height = min_height, extreme = extreme,
                       must = "data frames",
                       valid = is.data.frame,
                       index = vapply(pieces, function(piece) piece$index, 1))
  }
  peaks <- do.call(rbind, c(list(no_peaks(if (length(met) > 0) met[[1]])), found))
  rownames(peaks) <- NULL
  if (!is.null(proto)) {
    # Keeping peaks apart reads the peaks alone, so it is done over all of
    # them here, as one call over all the rows does it.
    peaks <- apart_found(peaks, check_min_distance(min_distance, proto), extreme)
    peaks$position <- restore(peaks$position, proto)
  }
  if (!is.null(by) && nrow(peaks) > 0) peaks <- in_series_order(peaks, met)
  as_class_of(mark_extreme(peaks, extreme), like)
}

# The first row of each series of a chunk, in the order the chunk met them.
first_of_series <- function(keys) {
  code <- series_code(lapply(keys, comparable_key))$code
  which(!duplicated(code))
}

# The peaks of all the pieces, found in chunk order, put series by series
# as find_peaks(by =) gives them: series in the order of their first row
# over all the chunks (`met`, each chunk's keys of its series), and within
# a series in the order found, which is that of position.
in_series_order <- function(peaks, met) {
  met <- Filter(Negate(is.null), met)
  names <- names(met[[1]])
  keys <- lapply(names, function(name) {
    stacked_key(c(lapply(met, `[[`, name), list(peaks[[name]])), name, "chunks")
  })
  code <- series_code(keys)$code
  known <- length(code) - nrow(peaks)
  rank <- match(code[known + seq_len(nrow(peaks))], code[seq_len(known)])
  # Each peak's keys are those of its series' first row, as one call gives
  # them: a -0 key met first stays -0 where a later row of the series holds
  # +0. (An integer64 has no such twins.)
  chunk_of <- rep(seq_along(met), vapply(met, function(m) length(m[[1]]), 1L))
  at <- sequence(vapply(met, function(m) length(m[[1]]), 1L))
  for (name in names) {
    if (!is.double(peaks[[name]]) || is_integer64(peaks[[name]])) next
    key <- peaks[[name]]
    for (j in unique(chunk_of[rank])) {
      mine <- which(chunk_of[rank] == j)
      key[mine] <- met[[j]][[name]][at[rank[mine]]]
    }
    peaks[[name]] <- key
  }
  peaks <- peaks[order(rank, method = "radix"), , drop = FALSE]
  rownames(peaks) <- NULL
  peaks
}

# No peaks, with the key columns of `keys` first when there are any.
no_peaks <- function(keys = NULL) {
  new_data_frame(c(lapply(keys, function(key) key_subset(key, 0)),
                   list(row = integer(0), position = double(0), value = double(0))))
}

# The peaks of a chunk's own rows, found among its rows and those borrowed
# from its neighbours, in row order; rows counted over all the chunks.
piece_peaks <- function(piece, k, halfwidth, min_height, extreme = "max") {
  points <- rbind(piece$before, piece$points[, 1:2, drop = FALSE], piece$after)
  before <- nrow(piece$before)
  own <- function(peaks) peaks$row > before & peaks$row <= before + nrow(piece$points)
  if (is.null(piece$keys)) {
    peaks <- find_peaks(points, halfwidth, min_height, extreme = extreme,
                        measure = FALSE)
    mine <- own(peaks)
    return(data.frame(row = peaks$row[mine] - before + piece$offset,
                      position = peaks$position[mine], value = peaks$value[mine]))
  }
  # The positions' and values' columns are named apart from any key's.
  xy <- paste0(".tolvarin_", c("position", "value"))
  while (any(xy %in% names(piece$keys))) xy <- paste0(".", xy)
  frame <- new_data_frame(c(piece$keys, list(points[, 1], points[, 2])))
  names(frame) <- c(names(piece$keys), xy)
  peaks <- find_peaks(frame, halfwidth, min_height, extreme = extreme,
                      columns = xy, by = names(piece$keys), measure = FALSE)
  mine <- own(peaks)
  out <- peaks[mine, c(names(piece$keys), "row", "position", "value"), drop = FALSE]
  out$row <- out$row - before + piece$offset
  out
}

# Reads the chunks in order and calls `emit()` with each chunk that holds a
# finite position, as a piece: its rows, the rows of earlier chunks above
# its lowest position less `halfwidth` (`before`), those of later chunks
# below its highest position plus `halfwidth` (`after`), and the number of
# rows before it (`offset`). Those bounds are where its windows, computed
# as find_peaks() computes them, start and stop at the widest. A chunk is
# emitted as soon as a chunk has been read whose positions all lie at or
# beyond its reach, and a chunk is dropped once no chunk to come can reach
# it, so that only the chunks within reach are held. With `by`, a piece
# holds the key columns of its rows too (`keys`). `shown()` formats a
# position for an error.
cut_pieces <- function(n, get, halfwidth, emit, shown = format) {
  held <- list()
  offset <- 0
  highest <- -Inf
  for (k in seq_len(n)) {
    got <- get(k)
    points <- got$points
    x <- as.double(points[, 1])
    finite <- x[is.finite(x)]
    chunk <- list(points = points, keys = got$keys, x = x, offset = offset,
                  index = k, done = length(finite) == 0)
    offset <- offset + nrow(points)
    if (!chunk$done) {
      low <- min(finite)
      if (low < highest) {
        stop_argument("chunks", "in position order", sprintf(
          "chunk %d with position %s, below position %s of an earlier chunk",
          k, shown(low), shown(highest)))
      }
      highest <- max(finite)
      chunk$lo <- low - halfwidth
      chunk$hi <- highest + halfwidth
      held <- emit_reached(held, low, emit)
    }
    held[[length(held) + 1]] <- chunk
    held <- drop_unreachable(held, highest - halfwidth)
  }
  emit_reached(held, Inf, emit)
  invisible()
}

# Emits the held chunks that no row at or above `low` can reach.
emit_reached <- function(held, low, emit) {
  for (q in seq_along(held)) {
    chunk <- held[[q]]
    if (chunk$done) next
    if (chunk$hi > low) break
    borrow <- function(j, keep) {
      rows <- which(keep(held[[j]]$x))
      list(points = held[[j]]$points[rows, 1:2, drop = FALSE],
           keys = lapply(held[[j]]$keys, function(key) key_subset(key, rows)))
    }
    before <- lapply(seq_len(q - 1), borrow, function(x) x > chunk$lo)
    after <- lapply(seq_along(held)[-seq_len(q)], borrow,
                          function(x) x < chunk$hi)
    rows_of <- function(parts) {
      do.call(rbind, c(list(empty_rows()), lapply(parts, `[[`, "points")))
    }
    keys <- NULL
    if (!is.null(chunk$keys)) {
      parts <- c(before, list(list(keys = chunk$keys)), after)
      keys <- lapply(names(chunk$keys), function(name) {
        of_parts <- lapply(parts, function(part) part$keys[[name]])
        if (any(vapply(of_parts, is_integer64, TRUE))) {
          return(stacked_integer64(of_parts, name, "chunks"))
        }
        do.call(c, of_parts)
      })
      names(keys) <- names(chunk$keys)
    }
    emit(list(points = chunk$points, offset = row_offset(chunk$offset),
              index = chunk$index, keys = keys,
              before = rows_of(before), after = rows_of(after)))
    held[[q]]$done <- TRUE
  }
  held
}

# Drops the emitted chunks whose positions lie at or below the reach of
# every chunk still to be emitted, and of every chunk still to be read
# (whose lowest position is at least the highest read so far).
drop_unreachable <- function(held, reach) {
  for (chunk in held) if (!chunk$done) reach <- min(reach, chunk$lo)
  keep <- vapply(held, function(chunk) {
    !chunk$done || any(is.finite(chunk$x) & chunk$x > reach)
  }, logical(1))
  held[keep]
}

# The half-width, the height floor and the distance, checked as find_peaks()
# checks them.
check_peak_limits <- function(halfwidth, min_height, min_distance = 0) {
  # A difftime is converted once the positions' units are known.
  check_halfwidth(if (inherits(halfwidth, "difftime")) strip(halfwidth) else halfwidth)
  check_number(min_height, "min_height")
  check_min_distance(if (inherits(min_distance, "difftime")) strip(min_distance) else min_distance)
}
