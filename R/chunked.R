# What the chunked functions share: the checks of their arguments, the one
# reader of a chunk's points, running the chunks' work on an engine, the
# answers tagged with their chunk and checked, workers' errors, and
# progress.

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

# Chunk k's rows: the element of `chunks` itself, or what `read()` makes of
# it. An error of the reader (a file gone, a closed connection) is one of
# `read` that names the chunk, wherever it is read.
read_chunk <- function(chunk, k, read) {
  if (is.null(read)) return(chunk)
  tryCatch(read(chunk), error = function(e) {
    stop_tolvarin(sprintf("`read` failed on chunk %d: %s", k, conditionMessage(e)),
                  "read", "tolvarin_error_read", parent = e)
  })
}

# A chunk's points, read by read_points(): its record, with the matrix the
# batch reads (a double or integer matrix with these columns first in place,
# else a double matrix of the two columns) unless `matrix = FALSE`, or the
# parts `need` names; its positions' class (`proto`), the columns picked,
# and, with `by`, the key columns (`keys`, named). An error about what the
# chunk holds is one of `chunks` (or `columns`, `by`) that names the chunk.
chunk_points <- function(points, k, columns, columns_given, by = NULL,
                         matrix = TRUE, need = if (matrix) "matrix" else character(0)) {
  in_chunk(k, {
    data <- read_points(points, columns, by, arg = "chunks",
                        columns_given = columns_given, need = need)
    if ("matrix" %in% need) {
      rows <- data$matrix
      if (is.logical(rows) || (is.matrix(points) && !data$in_place)) {
        storage.mode(rows) <- "double"
      }
      data$matrix <- rows
    }
    data
  })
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

# Chunk k's positions are of the class of the first chunk's (`first`, of
# chunk `first_k`: a worker knows the first of its run), and difftimes in
# the same units: minutes in one chunk and seconds in another are refused
# rather than converted, as a conversion of their doubles need not be exact.
check_chunk_class <- function(proto, first, k, first_k = 1) {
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
      "chunks whose positions are all of one class, %s as in chunk %d", what(first),
      first_k),
      sprintf("%s (chunk %d)", what(proto), k))
  }
}

# The class of the data frame a chunk came in as, for the result to be given
# back in (see as_class_of()): a zero-length stand-in, as only its class is
# read. NULL for a matrix.
frame_class <- function(points) {
  if (is.data.frame(points)) structure(list(), class = class(points))
}

# ---- engines and workers ---------------------------------------------------

# How many workers the chunks are shared out to: `workers` when given; one
# (this session) without an engine; future's count of workers for an
# engine of future.apply's (as future.apply::future_lapply()); else the
# option "mc.cores", or 2.
engine_workers <- function(engine, workers) {
  if (!is.null(workers)) {
    check_whole(workers, "workers")
    return(as.double(workers))
  }
  if (is.null(engine)) return(1)
  home <- environment(engine)
  if (!is.null(home) && identical(environmentName(topenv(home)), "future.apply") &&
      requireNamespace("future", quietly = TRUE)) {
    return(as.double(future::nbrOfWorkers()))
  }
  cores <- getOption("mc.cores", 2L)
  if (!is_plain_number(cores) || length(cores) != 1 || is.na(cores) || cores < 1) 2
  else floor(cores)
}

# The chunks 1 to `n` in runs of consecutive chunks, one run a worker, as
# nearly equal in count as can be.
chunk_runs <- function(n, workers) {
  count <- min(n, workers)
  ends <- as.integer(round(seq(0, n, length.out = count + 1)))
  lapply(seq_len(count), function(r) seq.int(ends[r] + 1L, length.out = ends[r + 1] - ends[r]))
}

# The answers of `work(elements, ks, step, ...)` for each run of chunks ks
# (`runs`, a list of vectors of chunk numbers; `elements` the run's
# elements of `chunks`), from `engine`, called as lapply() is over the
# runs: one answer a run, which its worker makes from its chunks one after
# another, reporting the progress of each chunk through `step()`. Each
# answer comes back tagged with its run and with this call's token, so that
# answers out of order are put in order, a run left out or answered twice
# is an error, whatever the engine did with the list, and so are answers of
# another call that an engine kept (one that memoises or caches); a run
# whose work failed is the error of the chunk it failed on, and one whose
# worker stopped names every chunk of the run. Each answer must be one for
# which `valid()` holds (`must` says what they must be). The elements are
# chunks `index` (by default 1, 2, ...), for the errors to name. Returns the
# answers in run order, untagged.
on_engine <- function(engine, chunks, work, ..., must, valid, runs = as.list(seq_along(chunks)),
                      index = seq_along(chunks)) {
  token <- call_token()
  items <- lapply(seq_along(runs), function(r) {
    list(k = r, chunks = index[runs[[r]]], elements = chunks[runs[[r]]], call = token)
  })
  runs <- lapply(runs, function(run) index[run])
  step <- progress_steps(length(unlist(runs)))
  # A forked worker that dies leaves NULL in its place and a warning of
  # parallel's; the warning is kept back and given only if the answers turn
  # out whole after all.
  held <- list()
  answers <- withCallingHandlers(
    tryCatch(engine(items, in_worker, work = work, step = step, ...),
             error = function(e) stop_engine(e, unlist(runs))),
    warning = function(w) {
      if (grepl("did not deliver a result", conditionMessage(w), fixed = TRUE)) {
        held[[length(held) + 1]] <<- w
        invokeRestart("muffleWarning")
      }
    })
  answers <- check_engine_answers(answers, runs, must, valid, token)
  for (w in held) warning(w)
  answers
}

# The calls to engines in this session, counted for their tokens.
engine_calls <- new.env(parent = emptyenv())

# A token of one call to an engine, which no other call's answers carry: the
# process, the time and the count of calls in this session (no random
# number is drawn for it, which would move the session's random-number
# state).
call_token <- function() {
  count <- if (is.null(engine_calls$count)) 1 else engine_calls$count + 1
  engine_calls$count <- count
  sprintf("%d %.6f %.0f", Sys.getpid(), as.double(Sys.time()), count)
}

# A run's work in a worker: its answer tagged with its run and its call's
# token, or the error that stopped it and the chunk it stopped on (every
# chunk of the run when that is not known).
in_worker <- function(item, work, step, ...) {
  tryCatch(
    structure(list(k = item$k, call = item$call,
                   answer = work(item$elements, item$chunks, step, ...)),
              class = "tolvarin_chunk_answer"),
    error = function(e) {
      at <- if (is.numeric(e$tolvarin_chunk)) e$tolvarin_chunk else item$chunks
      structure(list(k = item$k, call = item$call, condition = e, chunks = at),
                class = "tolvarin_failed_chunk")
    })
}

# Evaluates `expr`, the work on chunk k of a run, so that an error raised in
# it is known to be that chunk's.
at_chunk <- function(k, expr) {
  withCallingHandlers(expr, error = function(e) {
    if (is.null(e$tolvarin_chunk)) {
      e$tolvarin_chunk <- k
      stop(e)
    }
  })
}

# An error that stopped the engine itself. A future whose worker died
# (future's FutureError) is a worker's error; it cannot tell which of the
# chunks its worker held, so all are named that might have been.
stop_engine <- function(e, index) {
  if (inherits(e, "tolvarin_error")) stop(e)
  if (inherits(e, "FutureError")) {
    stop_tolvarin(sprintf(paste(
      "A worker stopped without an answer for %s: %s"),
      chunk_list(index, "one of "), conditionMessage(e)),
      "engine", c("tolvarin_error_worker", "tolvarin_error_chunk"), parent = e)
  }
  stop_tolvarin(sprintf("`engine` failed before it answered the chunks: %s",
                        conditionMessage(e)), "engine",
                "tolvarin_error_worker", parent = e)
}

# "chunk 2", "chunks 2 and 5", "chunks 1, 2 and 3" ("one of chunks ...").
chunk_list <- function(ks, several = "") {
  if (length(ks) == 1) return(sprintf("chunk %d", ks))
  if (length(ks) > 8) {
    return(sprintf("%schunks %s, ... (%d in all)", several,
                   paste(ks[1:6], collapse = ", "), length(ks)))
  }
  sprintf("%schunks %s and %d", several, paste(ks[-length(ks)], collapse = ", "),
          ks[length(ks)])
}

# What an engine returned, as the answers of the runs of chunks in `runs`,
# in order. Answers tagged with another call's token than `token` are
# refused, and a list of another length than the runs', once the failures
# tagged with their run are told. Untagged failures (a NULL or a try-error
# of parallel::mclapply(), a condition returned as a value) are of the run
# in their place, unless that run is answered elsewhere; then of the first
# run left without one. A forked child that held several runs and stopped
# leaves the same failure in the place of each: all the failures like the
# first one are told as one, naming each of their chunks. Errors say
# "chunk" while each run is one chunk, and "run of chunks" otherwise, and
# always name the chunks.
check_engine_answers <- function(answers, runs, must, valid, token) {
  index <- seq_along(runs)
  single <- all(lengths(runs) == 1)
  unit <- if (single) "chunk" else "run of chunks"
  units <- function(n) {
    if (single) sprintf("%d chunk%s", n, if (n == 1) "" else "s")
    else sprintf("%d run%s of chunks", n, if (n == 1) "" else "s")
  }
  of_runs <- function(rs) chunk_list(sort(unlist(runs[rs])))
  per <- sprintf("a function that returns a list of one answer per %s (%d)", unit, length(runs))
  if (!is.list(answers) || is.data.frame(answers)) {
    stop_argument("engine", per, describe(answers))
  }
  tagged <- vapply(answers, function(x) {
    if (inherits(x, c("tolvarin_chunk_answer", "tolvarin_failed_chunk")) &&
        is.numeric(x$k) && length(x$k) == 1) x$k else NA_real_
  }, 1)
  stale <- which(!is.na(tagged))
  stale <- stale[!vapply(answers[stale], function(x) identical(x$call, token), TRUE)]
  if (length(stale) > 0) {
    asked <- unique(tagged[stale])
    stop_argument("engine", paste(
      "a function that returns the answers of the function it is given in this",
      "call (not those of another, as an engine that memoises or caches keeps them)"),
      sprintf("answers of another call for %s",
              if (all(asked %in% index)) of_runs(asked) else chunk_list(sort(asked))))
  }
  for (x in answers) {
    if (inherits(x, "tolvarin_failed_chunk")) stop_worker(x$chunks, x$condition)
  }
  unanswered <- setdiff(index, tagged)
  counts <- tabulate(match(tagged, index), length(index))
  stray <- !(tagged %in% index) & !is.na(tagged)
  problems <- c(
    if (any(stray)) sprintf("answers for no %s asked (%s)", unit,
                            paste(tagged[stray], collapse = ", ")),
    if (length(unanswered) > 0) sprintf("none for %s", of_runs(unanswered)),
    if (any(counts > 1)) sprintf("more than one for %s", of_runs(index[counts > 1])))
  if (length(answers) != length(index)) {
    stop_argument("engine", per, sprintf(
      "one that returned %d answer%s for %s%s", length(answers),
      if (length(answers) == 1) "" else "s", units(length(index)),
      if (length(problems) > 0) paste0(", with ", paste(problems, collapse = " and "))
      else ""))
  }
  for (i in seq_along(answers)) {
    x <- answers[[i]]
    if (!is.na(tagged[i])) next
    if (!is_failure(x)) {
      stop_argument("engine", paste(
        "a function that returns the answers of the function it is given,", must),
        sprintf("%s (answer %d)", describe(x), i))
    }
    alike <- which(is.na(tagged) & vapply(answers, same_failure, TRUE, x))
    ks <- index[alike]
    moved <- ks %in% tagged
    spare <- setdiff(unanswered, ks[!moved])
    ks[moved] <- spare[seq_len(sum(moved))]
    ks <- sort(ks[!is.na(ks)])
    if (length(ks) == 0) ks <- index[i]
    stop_worker(sort(unlist(runs[ks])), x)
  }
  if (length(problems) > 0) {
    stop_argument("engine", per,
      sprintf("a list of %d with %s", length(answers), paste(problems, collapse = " and ")))
  }
  answers <- lapply(answers[order(match(tagged, index))], function(x) x$answer)
  for (i in seq_along(answers)) {
    if (!valid(answers[[i]])) {
      stop_argument("engine", paste(
        "a function that returns the answers of the function it is given,", must),
        sprintf("%s (%s)", describe(answers[[i]]), of_runs(i)))
    }
  }
  answers
}

# Whether an untagged answer is a failure: a NULL or a try-error of
# parallel::mclapply(), or a condition returned as a value.
is_failure <- function(x) {
  is.null(x) || inherits(x, "try-error") || inherits(x, "condition")
}

# Whether the answer `x` is the same failure as `failure`: both NULL, or
# try-errors or conditions of one message.
same_failure <- function(x, failure) {
  if (is.null(failure) || is.null(x)) return(is.null(failure) && is.null(x))
  if (inherits(failure, "try-error")) {
    return(inherits(x, "try-error") && identical(as.character(x), as.character(failure)))
  }
  inherits(x, "condition") && !inherits(x, "try-error") &&
    identical(conditionMessage(x), conditionMessage(failure))
}

# A worker's error for the chunks `k` (one, or all that a stopped worker
# held), with the condition in `parent`: the error its work raised, a
# condition an engine returned in place of the answer, or a worker that
# stopped without one (NULL, or parallel's try-error). The package's own
# errors about a chunk are given as they are.
stop_worker <- function(k, condition) {
  if (inherits(condition, "tolvarin_error")) stop(condition)
  classes <- c("tolvarin_error_worker", "tolvarin_error_chunk")
  chunks <- chunk_list(k)
  chunks <- paste0(toupper(substr(chunks, 1, 1)), substring(chunks, 2))
  worker <- if (length(k) == 1) "its worker" else "their worker"
  if (is.null(condition)) {
    stop_tolvarin(sprintf(
      "%s: %s stopped without an answer (`engine` returned NULL for %s).", chunks,
      worker, if (length(k) == 1) "it" else "each"), "engine", classes)
  }
  if (inherits(condition, "try-error")) {
    parent <- attr(condition, "condition")
    message <- trimws(sub("^Error[^:]*: ", "", as.character(condition)))
    if (is.null(parent)) parent <- simpleError(message)
    stop_tolvarin(sprintf("%s: %s stopped without an answer: %s", chunks, worker,
                          conditionMessage(parent)), "engine", classes, parent = parent)
  }
  stop_tolvarin(sprintf("%s failed in a worker: %s", chunks,
                        conditionMessage(condition)),
                "engine", classes, parent = condition)
}

# ---- progress ----------------------------------------------------------------

# A function to call once per step, which reports it through progressr when
# that package is there (nothing is shown unless the user asks for it, as
# with progressr::with_progress()); else one that does nothing.
progress_steps <- function(n, envir = parent.frame()) {
  if (n > 0 && requireNamespace("progressr", quietly = TRUE)) {
    return(progressr::progressor(steps = n, envir = envir))
  }
  function(...) invisible()
}
