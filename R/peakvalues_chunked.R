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
#' plans (forked `multicore`, `multisession`, clusters, batch schedulers),
#' not through [parallel::mclapply()].
#'
#' @section Engines and workers' errors:
#' An engine is called as [lapply()] is and must return a list of what the
#' function it is given returns for each element. Each chunk's answer comes
#' back tagged with its chunk, so that answers in another order than the
#' chunks' are put in order, and an engine that leaves a chunk out or
#' answers one twice is an error naming `engine` and the chunks; a list of
#' another length than the chunks' says so ("returned 4 answers for 3
#' chunks"). Each answer is tagged with its call too: an engine that hands
#' back the answers of another call, as one that memoises or caches may, is
#' an error naming `engine`, never another call's answer. The
#' engine's list is all that is read: any engine that runs a function over
#' a list will do, on this machine or others (future's `cluster` plan over
#' hosts, future.batchtools' plans on Slurm and other schedulers, through
#' `future.apply::future_lapply()`).
#'
#' A chunk that fails is an error of the class `tolvarin_error_chunk` that
#' names it, with the cause in `parent`:
#' * an error of `read` (a file gone, a closed connection) is of the class
#'   `tolvarin_error_read`, "`read` failed on chunk k: ...", in this session
#'   and in workers alike;
#' * an error in a worker's work, or a condition the engine returns in place
#'   of an answer, is of the class `tolvarin_error_worker`, "Chunk k failed
#'   in a worker: ..." with the condition's own message;
#' * a worker that stopped without an answer (a forked child that was
#'   killed or quit, which [parallel::mclapply()] gives as `NULL` or a
#'   `try-error`; a future whose worker died, future's `FutureError`) is of
#'   the class `tolvarin_error_worker` too, and says that its worker stopped
#'   without an answer. A forked child that held several chunks (as
#'   [parallel::mclapply()] shares them out beforehand by default) leaves
#'   each of them without an answer, and all are named. A future's error
#'   does not tell which of its chunks its worker held: all that it may have
#'   held are named.
#'
#' The package's own errors about what a chunk holds name `chunks` (or
#' `columns`, `by`) and the chunk, as they are.
#'
#' @section Positions of one class:
#' The positions of every chunk must be of one class, and difftimes in one
#' unit: chunks of minutes and of seconds are refused, naming the chunk,
#' rather than converted, as a conversion of doubles need not be exact.
#' Give every chunk the units of the first (as `units(x) <- "mins"` does)
#' where the conversion is known to be exact.
#'
#' @param chunks A list of points matrices or data frames (see
#'   [peakvalues()]), consecutive chunks of rows in row order; or, with
#'   `read`, a list or vector of anything `read()` turns into one, such as
#'   file names.
#' @param pstarts,pstops The windows, as for [peakvalues_batch()]: numbers,
#'   times or dates, of equal length. They are checked once, before any
#'   chunk is read; anything else is an error naming them.
#' @param read `NULL`, or a function of one element of `chunks` that returns
#'   its points matrix or data frame, called once for each chunk; in the
#'   workers, with an engine. A reader of a database should open its own
#'   connection (see [window_peaks_chunked()], section "Databases").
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
  check_batch_bounds(pstarts, pstops)
  if (length(chunks) == 0) {
    return(peakvalues_batch(matrix(0, 0, 2), pstarts, pstops))
  }
  if (!is.null(engine)) {
    answers <- on_engine(engine, chunks, answer_chunk, read = read,
                         pstarts = pstarts, pstops = pstops,
                         must = "2-row double matrices",
                         valid = function(x) {
                           is.list(x) && is.matrix(x$pairs) && is.double(x$pairs) &&
                             nrow(x$pairs) == 2
                         })
    for (k in seq_along(answers)) {
      check_chunk_class(answers[[k]]$proto, answers[[1]]$proto, k)
    }
    return(peakvalues_combine(lapply(answers, `[[`, "pairs")))
  }
  step <- progress_steps(length(chunks))
  pairs <- NULL
  first <- NULL
  for (k in seq_along(chunks)) {
    answer <- answer_chunk(chunks[[k]], k, read, pstarts, pstops)
    step()
    check_chunk_class(answer$proto, first, k)
    if (is.null(first)) first <- answer$proto
    pairs <- if (is.null(pairs)) answer$pairs else peakvalues_combine(pairs, answer$pairs)
  }
  pairs
}

# One chunk's answers (`pairs`) and its positions' class (`proto`). At the
# top of the namespace, with all it needs in its arguments, so that a
# worker is sent the chunk it answers and no other. A matrix takes its
# bounds as the batch takes them for a matrix; a data frame's must be of
# its positions' kind.
answer_chunk <- function(chunk, k, read, pstarts, pstops) {
  points <- read_chunk(chunk, k, read)
  data <- chunk_points(points, k, c(1, 2), FALSE)
  in_chunk(k, {
    if (is.matrix(points)) {
      pstops <- strip(plain_bounds(pstops, "pstops"))
      pstarts <- strip(plain_bounds(pstarts, "pstarts"))
    } else {
      pstops <- bounds_numbers(pstops, data$proto, "pstops")
      pstarts <- bounds_numbers(pstarts, data$proto, "pstarts")
    }
    list(pairs = peak_pairs(data$matrix, pstarts, pstops), proto = data$proto)
  })
}
