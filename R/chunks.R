#' Cut points into chunks of consecutive rows
#'
#' Cuts `points` into `n` blocks of consecutive rows, in order, as nearly
#' equal in size as can be, for [peakvalues_chunked()],
#' [window_peaks_chunked()] and [find_peaks_chunked()] to hand to workers.
#' Stacked again in order, the chunks are `points`.
#'
#' @param points A matrix or a data frame (base, tibble or data.table).
#' @param n A single whole number of 1 or more: how many chunks. With more
#'   chunks than rows, some chunks have no rows; a data frame's chunk of no
#'   rows keeps its columns and their classes.
#' @return A list of `n` matrices or data frames with the columns of
#'   `points`.
#' @export
#' @examples
#' points <- cbind(position = 1:5, value = c(3, 1, 4, 1, 5))
#' row_chunks(points, 2)
#' row_chunks(data.frame(points), 2)
row_chunks <- function(points, n) {
  if (!is.matrix(points) && !is.data.frame(points)) {
    stop_argument("points", "a matrix or a data frame", describe(points))
  }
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
#' Each chunk's progress is reported through the progressr package, when it
#' is installed, and shown only when asked for, as with
#' `progressr::with_progress()`; from workers it comes through future's
#' plans (forked `multicore`, `multisession`, clusters), not through
#' [parallel::mclapply()]. An engine must return a list of one answer per
#' chunk; an error in a worker is reported as that chunk's, of the class
#' `tolvarin_error_worker`, with the worker's condition in `parent`.
#'
#' @param chunks A list of points matrices or data frames (see
#'   [peakvalues()]), consecutive chunks of rows in row order; or, with
#'   `read`, a list or vector of anything `read()` turns into one, such as
#'   file names.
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
    answers <- on_engine(engine, chunks, answer_chunk, read = read,
                         pstarts = pstarts, pstops = pstops,
                         must = "2-row double matrices",
                         valid = function(x) is.matrix(x) && is.double(x) && nrow(x) == 2)
    return(peakvalues_combine(answers))
  }
  step <- progress_steps(length(chunks))
  answers <- NULL
  for (k in seq_along(chunks)) {
    answer <- answer_chunk(chunks[[k]], k, read, pstarts, pstops)
    step()
    answers <- if (is.null(answers)) answer else peakvalues_combine(answers, answer)
  }
  answers
}

# One chunk's answers. At the top of the namespace, with all it needs in its
# arguments, so that a worker is sent the chunk it answers and no other.
answer_chunk <- function(chunk, k, read, pstarts, pstops) {
  points <- if (is.null(read)) chunk else read(chunk)
  in_chunk(k, {
    check_chunk_columns(points, c(1, 2), FALSE)
    peakvalues_batch(points, pstarts, pstops)
  })
}

# A chunk's rows: a numeric matrix or a data frame whose `columns` are
# there and hold numbers, times or dates, told as `chunks`' (the columns
# are not read).
check_chunk_columns <- function(points, columns, columns_given) {
  if (!is.data.frame(points) &&
      !(is.matrix(points) && is_number_type(points) && is.null(oldClass(points)))) {
    stop_argument("chunks", "numeric matrices or data frames", describe(points))
  }
  picked <- pick_columns(points, columns, "chunks", columns_given)
  if (is.data.frame(points)) {
    for (i in picked) {
      check_column(as_time_or_number(.subset2(points, i)), "chunks", names(points), i)
    }
  }
  picked
}

# Evaluates `expr`, the work on chunk k, so that an argument error raised
# in it says which chunk it was about.
in_chunk <- function(k, expr) {
  tryCatch(expr, tolvarin_error_argument = function(e) {
    tag <- sprintf(" (chunk %d).", k)
    if (!endsWith(conditionMessage(e), tag)) {
      e$message <- paste0(sub("[.]$", "", conditionMessage(e)), tag)
    }
    stop(e)
  })
}

# ---- workers, and progress -----------------------------------------------

# The answers of `work(chunk, k, ...)` for each chunk k, from `engine`,
# called as lapply() is, with the progress of each chunk reported from the
# worker that answers it. A chunk whose work failed is that worker's error;
# what the engine returns must be a list of one answer per chunk, each one
# for which `valid()` holds (`must` says what they must be).
on_engine <- function(engine, chunks, work, ..., must, valid,
                      index = seq_along(chunks)) {
  items <- Map(function(k, chunk) list(k = k, chunk = chunk), index, chunks)
  names(items) <- NULL
  step <- progress_steps(length(items))
  answers <- engine(items, in_worker, work = work, step = step, ...)
  check_engine_answers(answers, index, must, valid)
}

# A chunk's work in a worker: its answer, or the error that stopped it.
in_worker <- function(item, work, step, ...) {
  answer <- tryCatch(work(item$chunk, item$k, ...), error = function(e) {
    structure(list(condition = e), class = "tolvarin_failed_chunk")
  })
  step()
  answer
}

check_engine_answers <- function(answers, index, must, valid) {
  if (!is.list(answers) || is.data.frame(answers) ||
      length(answers) != length(index)) {
    stop_argument("engine", sprintf(
      "a function that returns a list of one answer per chunk (%d)",
      length(index)), if (is.list(answers)) sprintf("a list of %d", length(answers))
        else describe(answers))
  }
  for (i in seq_along(answers)) {
    x <- answers[[i]]
    if (inherits(x, "tolvarin_failed_chunk")) stop_worker(index[i], x$condition)
    # What a worker of parallel::mclapply() returns when its call failed.
    if (inherits(x, "try-error")) {
      condition <- attr(x, "condition")
      if (is.null(condition)) condition <- simpleError(trimws(x))
      stop_worker(index[i], condition)
    }
    if (!valid(x)) {
      stop_argument("engine", paste(
        "a function that returns the answers of the function it is given,", must),
        sprintf("%s (chunk %d)", describe(x), index[i]))
    }
  }
  answers
}

# A worker's error for chunk k, its message kept and the condition in
# `parent`. The package's own errors about a chunk are given as they are.
stop_worker <- function(k, condition) {
  if (inherits(condition, "tolvarin_error")) stop(condition)
  stop_tolvarin(sprintf("Chunk %d failed in a worker: %s", k,
                        conditionMessage(condition)),
                "engine", "tolvarin_error_worker", parent = condition)
}

# A function to call once per step, which reports it through progressr when
# that package is there (nothing is shown unless the user asks for it, as
# with progressr::with_progress()); else one that does nothing.
progress_steps <- function(n, envir = parent.frame()) {
  if (n > 0 && requireNamespace("progressr", quietly = TRUE)) {
    return(progressr::progressor(steps = n, envir = envir))
  }
  function(...) invisible()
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
#' reach. Progress, engines and workers' errors are as for
#' [peakvalues_chunked()].
#'
#' @inheritParams find_peaks
#' @inheritParams peakvalues_chunked
#' @param chunks A list of numeric (or logical) matrices or data frames (see
#'   [find_peaks()]), consecutive chunks of rows in position order, their
#'   positions all of one class; or, with `read`, a list or vector of
#'   anything `read()` turns into one, such as file names.
#' @param columns The positions' and the values' columns of every chunk, by
#'   name or number, as for [find_peaks()].
#' @param engine `NULL`, to answer the chunks one at a time as they are
#'   read, holding only those within `halfwidth` of the chunk being
#'   answered; or a function called as `engine(X, FUN, ...)`, as [lapply()]
#'   is, such as
#'   [parallel::mclapply()] or `future.apply::future_lapply()`, that
#'   answers the chunks, each with its borrowed rows, once all are read.
#' @return A data frame with one row per peak, in order of position, and the
#'   columns `row` (the peak's row over all the chunks' rows), `position` (in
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
#' # Forked workers, where the platform has them.
#' if (.Platform$OS.type == "unix") {
#'   find_peaks_chunked(chunks, halfwidth = 1.5,
#'                      engine = function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2))
#' }
find_peaks_chunked <- function(chunks, halfwidth, min_height = -Inf,
                               read = NULL, engine = NULL, columns = c(1, 2)) {
  check_chunks(chunks, read, engine)
  check_peak_limits(halfwidth, min_height)
  columns_given <- !missing(columns)
  proto <- NULL
  step <- if (is.null(engine)) progress_steps(length(chunks)) else function() NULL
  get <- function(k) {
    chunk <- chunk_points(if (is.null(read)) chunks[[k]] else read(chunks[[k]]),
                          k, columns, columns_given, proto)
    if (is.null(proto)) {
      proto <<- chunk$proto
      halfwidth <<- check_halfwidth(halfwidth, proto)
    }
    step()
    chunk$points
  }
  found <- list()
  # `halfwidth` is read by cut_pieces() only after the first chunk, when
  # get() has put it in the positions' units.
  if (is.null(engine)) {
    emit <- function(piece) {
      found[[length(found) + 1]] <<- piece_peaks(piece, piece$index, halfwidth, min_height)
    }
    cut_pieces(length(chunks), get, halfwidth, emit)
  } else {
    pieces <- list()
    cut_pieces(length(chunks), get, halfwidth, function(piece) {
      pieces[[length(pieces) + 1]] <<- piece
    })
    found <- on_engine(engine, pieces, piece_peaks, halfwidth = halfwidth,
                       min_height = min_height, must = "data frames",
                       valid = is.data.frame,
                       index = vapply(pieces, function(piece) piece$index, 1))
  }
  peaks <- do.call(rbind, c(list(no_peaks()), found))
  rownames(peaks) <- NULL
  if (!is.null(proto)) peaks$position <- restore(peaks$position, proto)
  peaks
}

# A chunk's positions and values as a plain matrix, and its positions'
# class (`proto`), which must be that of the chunks before it (`first`).
chunk_points <- function(points, k, columns, columns_given, first = NULL) {
  in_chunk(k, {
    check_chunk_columns(points, columns, columns_given)
    xy <- points_columns(points, columns, "chunks", columns_given)
    check_chunk_class(xy$proto, first, k)
    list(points = cbind(xy$x, xy$y), proto = xy$proto)
  })
}

# Chunk k's positions are of the class of the first chunk's (`first`), in
# the same units for difftimes.
check_chunk_class <- function(proto, first, k) {
  if (is.null(first)) return(invisible())
  if (position_kind(proto) != position_kind(first) ||
      !identical(position_units(proto), position_units(first))) {
    what <- function(p) {
      units <- position_units(p)
      kind <- position_kind(p)
      if (kind == "difftime") sprintf("difftimes in %s", units)
      else if (kind == "number") "numbers" else kind
    }
    stop_argument("chunks", sprintf(
      "chunks whose positions are all of one class, %s as in chunk 1", what(first)),
      sprintf("%s (chunk %d)", what(proto), k))
  }
}

no_peaks <- function() data.frame(row = integer(0), position = double(0),
                                  value = double(0))

# The peaks of a chunk's own rows, found among its rows and those borrowed
# from its neighbours, in row order; rows counted over all the chunks.
piece_peaks <- function(piece, k, halfwidth, min_height) {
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
        stop_argument("chunks", "in position order", sprintf(
          "chunk %d with position %s, below position %s of an earlier chunk",
          k, format(low), format(highest)))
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
              index = chunk$index,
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
    stop_argument("chunks", paste(
      "a list of points matrices or data frames (row_chunks() cuts them",
      "into one)"), describe(chunks))
  }
  if (!is.null(read) && !is.vector(chunks)) {
    stop_argument("chunks", "a list or vector of what `read` reads",
                  describe(chunks))
  }
}

# The half-width and the height floor, checked as find_peaks() checks them.
check_peak_limits <- function(halfwidth, min_height) {
  # A difftime is converted once the positions' units are known.
  check_halfwidth(if (inherits(halfwidth, "difftime")) strip(halfwidth) else halfwidth)
  check_number(min_height, "min_height")
}
