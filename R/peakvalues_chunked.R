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
#' @section Runs of chunks, one a worker:
#' With an engine, the chunks are shared out as runs of consecutive chunks,
#' one run for each worker (`workers` runs, or as many as there are chunks
#' when they are fewer), as nearly equal in count as can be. Each worker
#' reads the chunks of its run one after another and folds each chunk's
#' answer into that of the chunks before it as it goes, so that it holds one
#' chunk and one answer at a time; the engine hands back one answer a run,
#' and this session folds those, one per worker rather than one per chunk.
#' Without `workers`, their number is future's for an engine of
#' future.apply (`future::nbrOfWorkers()`, as for
#' `future.apply::future_lapply()`), and otherwise the option `mc.cores`, or
#' 2: give `workers` for an engine of more, such as
#' `function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 8)`
#' with `workers = 8`. Without an engine the chunks are folded one after
#' another in this session.
#'
#' Each chunk answers only the windows that its finite positions can lie
#' in: for windows whose starts and stops both ascend (as
#' [calendar_windows()] gives them), found by two binary searches, else by a
#' comparison of each window; any other window holds none of its rows.
#'
#' @section Engines and workers' errors:
#' An engine is called as [lapply()] is and must return a list of what the
#' function it is given returns for each element, here a run of chunks.
#' Each run's answer comes back tagged with its run, so that answers in
#' another order than the runs' are put in order, and an engine that leaves
#' a run out or answers one twice is an error naming `engine` and the
#' chunks; a list of another length than the runs' says so ("returned 4
#' answers for 3 chunks", or "for 3 runs of chunks" where a run holds
#' several). Each answer is tagged with its call too: an engine that hands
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
#' * an error in a worker's work is of the class `tolvarin_error_worker`,
#'   "Chunk k failed in a worker: ..." with the condition's own message,
#'   naming the chunk of its run that it failed on; a condition the engine
#'   returns in place of a run's answer names every chunk of the run;
#' * a worker that stopped without an answer (a forked child that was
#'   killed or quit, which [parallel::mclapply()] gives as `NULL` or a
#'   `try-error`; a future whose worker died, future's `FutureError`) is of
#'   the class `tolvarin_error_worker` too, and says that its worker stopped
#'   without an answer, naming every chunk of its run. A forked child that
#'   held several runs (as [parallel::mclapply()] shares them out beforehand
#'   by default) leaves each of them without an answer, and all their
#'   chunks are named. A future's error does not tell which of its chunks
#'   its worker held: all that it may have held are named.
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
#'   as `engine(X, FUN, ...)`, as [lapply()] is, that answers the runs of
#'   chunks (see "Runs of chunks, one a worker"), such as
#'   [parallel::mclapply()] or `future.apply::future_lapply()`, which then
#'   runs `read` too, in the workers.
#' @param workers `NULL`, or a single whole number of 1 or more: how many
#'   runs of consecutive chunks the engine is given, one for each worker. By
#'   default future's number of workers for an engine of future.apply, else
#'   the option `mc.cores`, or 2. Not read without an engine.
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
#' # Forked workers, where the platform has them: two, each folding the
#' # files of its run as it reads them.
#' if (.Platform$OS.type == "unix") {
#'   peakvalues_chunked(files, starts, stops, read = readRDS, workers = 2,
#'                      engine = function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2))
#' }
#' unlink(files)
peakvalues_chunked <- function(chunks, pstarts, pstops, read = NULL,
                               engine = NULL, workers = NULL) {
  check_chunks(chunks, read, engine)
  check_batch_bounds(pstarts, pstops)
  if (!is.null(workers)) check_whole(workers, "workers")
  if (length(chunks) == 0) {
    return(peakvalues_batch(matrix(0, 0, 2), pstarts, pstops))
  }
  if (is.null(engine)) {
    return(run_peakvalues(chunks, seq_along(chunks), progress_steps(length(chunks)),
                          read, pstarts, pstops)$pairs)
  }
  runs <- chunk_runs(length(chunks), engine_workers(engine, workers))
  answers <- on_engine(engine, chunks, run_peakvalues, read = read,
                       pstarts = pstarts, pstops = pstops,
                       must = "2-row double matrices",
                       valid = function(x) {
                         is.list(x) && is.matrix(x$pairs) && is.double(x$pairs) &&
                           nrow(x$pairs) == 2
                       }, runs = runs)
  for (r in seq_along(answers)) {
    check_chunk_class(answers[[r]]$proto, answers[[1]]$proto, runs[[r]][1])
  }
  peakvalues_combine(lapply(answers, `[[`, "pairs"))
}

# A run of chunks answered one after another: the answers of all the
# windows over their rows (`pairs`) and the first chunk's positions' class
# (`proto`). Each chunk answers only the windows its finite positions may
# lie in, folded into the run's answer; any other window holds none of its
# rows, whose answer (0, NA) changes no fold. At the top of the namespace,
# so that a worker is sent the chunks it answers and no other.
run_peakvalues <- function(elements, ks, step, read, pstarts, pstops) {
  pairs <- NULL
  first <- NULL
  reach <- list()
  for (i in seq_along(ks)) {
    k <- ks[i]
    at_chunk(k, {
      points <- read_chunk(elements[[i]], k, read)
      elements[i] <- list(NULL)
      data <- chunk_points(points, k, c(1, 2), FALSE, need = c("matrix", "x"))
      check_chunk_class(data$proto, first, k, ks[1])
      if (is.null(first)) first <- data$proto
      # A matrix takes its bounds as the batch takes them for a matrix, a
      # data frame's must be of its positions' kind.
      kind <- if (is.matrix(points)) "matrix" else "frame"
      if (is.null(reach[[kind]])) {
        reach[[kind]] <- in_chunk(k, batch_reach(pstarts, pstops, points, data$proto))
      }
      windows <- reach[[kind]]
      if (is.null(pairs)) pairs <- peak_pairs(empty_rows(), windows$starts, windows$stops)
      range <- finite_range(data$x)
      at <- reached_windows(windows, range[1], range[2])
      if (length(at) > 0) {
        found <- peak_pairs(data$matrix, windows$starts[at], windows$stops[at])
        pairs[, at] <- peakvalues_combine(pairs[, at, drop = FALSE], found)
      }
    })
    rm(points, data)
    step()
  }
  list(pairs = pairs, proto = first)
}

# The windows of the batch as a chunk's positions meet them, as
# window_reach() gives them for open bounds.
batch_reach <- function(pstarts, pstops, points, proto) {
  if (is.matrix(points)) {
    starts <- strip(plain_bounds(pstarts, "pstarts"))
    stops <- strip(plain_bounds(pstops, "pstops"))
  } else {
    stops <- bounds_numbers(pstops, proto, "pstops")
    starts <- bounds_numbers(pstarts, proto, "pstarts")
  }
  list(starts = starts, stops = stops,
       sorted = !anyNA(starts) && !anyNA(stops) && !is.unsorted(starts) && !is.unsorted(stops))
}
