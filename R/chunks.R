#' Cut a points matrix into chunks of consecutive rows
#'
#' Cuts `points` into `n` blocks of consecutive rows, in order, as nearly
#' equal in size as can be, for [peakvalues_chunked()] and
#' [find_peaks_chunked()] to hand to workers. Stacked again in order, the
#' chunks are `points`.
#'
#' @param points A matrix.
#' @param n A single whole number of 1 or more: how many chunks. With more
#'   chunks than rows, some chunks have no rows.
#' @return A list of `n` matrices with the columns of `points`.
#' @export
#' @examples
#' points <- cbind(position = 1:5, value = c(3, 1, 4, 1, 5))
#' row_chunks(points, 2)
row_chunks <- function(points, n) {
  if (!is.matrix(points)) stop_argument("points", "a matrix", describe(points))
  check_whole(n, "n")
  ends <- round(seq(0, nrow(points), length.out = n + 1))
  lapply(seq_len(n), function(k) {
    points[seq.int(ends[k] + 1, length.out = ends[k + 1] - ends[k]), ,
           drop = FALSE]
  })
}

#' Peak values of windows over rows that come in chunks
#'
#' Answers the same windows over each chunk of rows with
#' [peakvalues_batch()] and combines the answers with
#' [peakvalues_combine()]: the result is, bit for bit, that of one call over
#' all the rows stacked in the order of the chunks. The chunks can be read
#' one at a time, from files, so that the rows never need to fit in memory
#' at once; or answered by workers.
#'
#' @param chunks A list of points matrices (see [peakvalues()]), consecutive
#'   chunks of rows in row order; or, with `read`, a list or vector of
#'   anything `read()` turns into one, such as file names.
#' @param pstarts,pstops The windows, as for [peakvalues_batch()].
#' @param read `NULL`, or a function of one element of `chunks` that returns
#'   its points matrix, called once for each chunk.
#' @param engine `NULL`, to answer the chunks one at a time in this session,
#'   holding at most one chunk and two answers at once; or a function called
#'   as `engine(X, FUN, ...)`, as [lapply()] is, that answers them, such as
#'   [parallel::mclapply()] or `future.apply::future_lapply()`, which then
#'   runs `read` too, in the workers.
#' @return A double matrix with 2 rows and one column per window, as
#'   [peakvalues_batch()] returns. No chunks give the answers of no rows.
#' @seealso `vignette("tolvarin")`, section "Bigger than memory, and many
#'   cores".
#' @export
#' @examples
#' points <- cbind(position = 1:8, value = c(-3, -1, -4, -1, -5, -9, -2, -6))
#' starts <- c(0, 2.5, 6.5)
#' stops <- c(9, 6.5, 9)
#' chunks <- row_chunks(points, 3)
#' identical(peakvalues_chunked(chunks, starts, stops),
#'           peakvalues_batch(points, starts, stops))
#'
#' # Chunks in files, read one at a time.
#' files <- vapply(seq_along(chunks), function(k) tempfile(fileext = ".rds"), "")
#' for (k in seq_along(chunks)) saveRDS(chunks[[k]], files[k])
#' peakvalues_chunked(files, starts, stops, read = readRDS)
#'
#' # Forked workers, where the platform has them.
#' if (.Platform$OS.type == "unix") {
#'   peakvalues_chunked(chunks, starts, stops,
#'                      engine = function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2))
#' }
#' unlink(files)
peakvalues_chunked <- function(chunks, pstarts, pstops, read = NULL,
                               engine = NULL) {
  check_chunks(chunks, read, engine)
  if (length(chunks) == 0) {
    return(peakvalues_batch(matrix(0, 0, 2), pstarts, pstops))
  }
  if (!is.null(engine)) {
    answers <- engine(chunks, answer_chunk, read = read, pstarts = pstarts,
                      pstops = pstops)
    return(peakvalues_combine(answers))
  }
  answers <- NULL
  for (k in seq_along(chunks)) {
    answer <- answer_chunk(chunks[[k]], read, pstarts, pstops)
    answers <- if (is.null(answers)) answer else peakvalues_combine(answers, answer)
  }
  answers
}

# One chunk's answers. At the top of the namespace, with all it needs in its
# arguments, so that a worker is sent the chunk it answers and no other.
answer_chunk <- function(chunk, read, pstarts, pstops) {
  peakvalues_batch(if (is.null(read)) chunk else read(chunk), pstarts, pstops)
}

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
#' reach.
#'
#' @inheritParams find_peaks
#' @inheritParams peakvalues_chunked
#' @param chunks A list of points matrices (see [find_peaks()]), consecutive
#'   chunks of rows in position order; or, with `read`, a list or vector of
#'   anything `read()` turns into one, such as file names.
#' @param engine `NULL`, to answer the chunks one at a time as they are
#'   read, holding only those within `halfwidth` of the chunk being
#'   answered; or a function called as `engine(X, FUN, ...)`, as [lapply()]
#'   is, such as
#'   [parallel::mclapply()] or `future.apply::future_lapply()`, that
#'   answers the chunks, each with its borrowed rows, once all are read.
#' @return A data frame with one row per peak, in order of position, and the
#'   columns `row` (the peak's row over all the chunks' rows), `position` and
#'   `value`, as [find_peaks()] returns for all the rows.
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
#' # Forked workers, where the platform has them.
#' if (.Platform$OS.type == "unix") {
#'   find_peaks_chunked(chunks, halfwidth = 1.5,
#'                      engine = function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2))
#' }
find_peaks_chunked <- function(chunks, halfwidth, min_height = -Inf,
                               read = NULL, engine = NULL) {
  check_chunks(chunks, read, engine)
  check_peak_limits(halfwidth, min_height)
  get <- function(k) {
    chunk <- if (is.null(read)) chunks[[k]] else read(chunks[[k]])
    check_chunk_points(chunk, k)
    chunk
  }
  found <- list()
  if (is.null(engine)) {
    emit <- function(piece) {
      found[[length(found) + 1]] <<- piece_peaks(piece, halfwidth, min_height)
    }
    cut_pieces(length(chunks), get, halfwidth, emit)
  } else {
    pieces <- list()
    cut_pieces(length(chunks), get, halfwidth, function(piece) {
      pieces[[length(pieces) + 1]] <<- piece
    })
    found <- engine(pieces, piece_peaks, halfwidth = halfwidth,
                    min_height = min_height)
    for (k in seq_along(found)) {
      if (!is.data.frame(found[[k]])) {
        stop_tolvarin(sprintf("`engine` must return what it was given to compute: piece %d gave %s",
                     k, describe(found[[k]])), "engine", "tolvarin_error_argument")
      }
    }
  }
  peaks <- do.call(rbind, c(list(no_peaks()), found))
  rownames(peaks) <- NULL
  peaks
}

no_peaks <- function() data.frame(row = integer(0), position = double(0),
                                  value = double(0))

# The peaks of a chunk's own rows, found among its rows and those borrowed
# from its neighbours, in row order; rows counted over all the chunks.
piece_peaks <- function(piece, halfwidth, min_height) {
  points <- rbind(piece$before, piece$points[, 1:2, drop = FALSE], piece$after)
  before <- nrow(piece$before)
  peaks <- find_peaks(points, halfwidth, min_height, measure = FALSE)
  own <- peaks$row > before & peaks$row <= before + nrow(piece$points)
  data.frame(row = peaks$row[own] - before + piece$offset,
             position = peaks$position[own], value = peaks$value[own])
}

# Reads the chunks in order and calls `emit()` with each chunk that holds a
# finite position, as a piece: its rows, the rows of earlier chunks above
# its lowest position less `halfwidth` (`before`), those of later chunks
# below its highest position plus `halfwidth` (`after`), and the number of
# rows before it (`offset`). Those bounds are where its windows, computed
# as find_peaks() computes them, start and stop at the widest. A chunk is
# emitted as soon as a chunk has been read whose positions all lie at or
# beyond its reach, and a chunk is dropped once no chunk to come can reach
# it, so that only the chunks within reach are held.
cut_pieces <- function(n, get, halfwidth, emit) {
  held <- list()
  offset <- 0
  highest <- -Inf
  for (k in seq_len(n)) {
    points <- get(k)
    x <- as.double(points[, 1])
    finite <- x[is.finite(x)]
    chunk <- list(points = points, x = x, offset = offset, index = k,
                  done = length(finite) == 0)
    offset <- offset + nrow(points)
    if (!chunk$done) {
      low <- min(finite)
      if (low < highest) {
        stop_tolvarin(sprintf(paste(
          "`chunks` must come in position order: chunk %d has position %s,",
          "below position %s of an earlier chunk"
        ), k, format(low), format(highest)), "chunks", "tolvarin_error_argument")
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
      held[[j]]$points[rows, 1:2, drop = FALSE]
    }
    before <- lapply(seq_len(q - 1), borrow, function(x) x > chunk$lo)
    after <- lapply(seq_along(held)[-seq_len(q)], borrow,
                          function(x) x < chunk$hi)
    emit(list(points = chunk$points, offset = row_offset(chunk$offset),
              before = do.call(rbind, c(list(empty_rows()), before)),
              after = do.call(rbind, c(list(empty_rows()), after))))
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

check_chunks <- function(chunks, read, engine) {
  check_function(read, "read")
  check_function(engine, "engine")
  if (is.null(read) && (!is.list(chunks) || is.data.frame(chunks))) {
    stop_tolvarin(sprintf(paste(
      "`chunks` must be a list of points matrices, not %s;",
      "row_chunks() cuts a matrix into one"
    ), describe(chunks)), "chunks", "tolvarin_error_argument")
  }
  if (!is.null(read) && !is.vector(chunks)) {
    stop_tolvarin(sprintf("`chunks` must be a list or vector of what `read` reads, not %s",
                 describe(chunks)), "chunks", "tolvarin_error_argument")
  }
}

check_chunk_points <- function(points, k) {
  if (!is.matrix(points) || !is_plain_number(points) && !is.logical(points) ||
      ncol(points) < 2) {
    stop_tolvarin(sprintf(paste(
      "`chunks` must hold numeric matrices with at least 2 columns:",
      "chunk %d is %s"
    ), k, describe(points)), "chunks", "tolvarin_error_argument")
  }
}

# The half-width and the height floor, checked as find_peaks() checks them.
check_peak_limits <- function(halfwidth, min_height) {
  check_halfwidth(halfwidth)
  check_number(min_height, "min_height")
}
