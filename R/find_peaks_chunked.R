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
#' @section Workers:
#' With `read` and an engine, each worker reads the chunks of its run
#' itself, one after another, and takes from the chunks next to its run
#' only the rows it needs: before its run, it reads back from the chunk
#' before it to the first whose positions reach no lower than the run's
#' lowest less `halfwidth`; after it, on until each chunk of its run has
#' been answered, which the first chunk with a position at or beyond the
#' reach of the run's last rows settles. A chunk is answered as soon as
#' such a position has been read, and let go once no chunk to come can
#' reach it. So each chunk is read once for its own run, and once more for
#' each run next to it that it lies within reach of: with a `halfwidth`
#' shorter than a chunk, about two reads a run more than the chunks. This
#' session holds the peaks found and the keys of each chunk's series, never
#' the chunks' rows. Without `read`, the chunks are in this session already:
#' each is cut with its borrowed rows here and the pieces handed out in runs.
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
#'   is, such as [parallel::mclapply()] or `future.apply::future_lapply()`,
#'   that answers runs of consecutive chunks, one a worker (see "Workers").
#' @param workers As for [peakvalues_chunked()]: how many runs of chunks the
#'   engine is given, one a worker.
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
                               by = NULL, workers = NULL) {
  check_chunks(chunks, read, engine)
  check_peak_limits(halfwidth, min_height, min_distance)
  extreme <- check_extreme(extreme)
  if (!is.null(workers)) check_whole(workers, "workers")
  columns_given <- !missing(columns)
  n <- length(chunks)
  if (is.null(engine) || is.null(read)) {
    # The chunks are read here, one after another: each is answered as soon
    # as the chunks within its reach are read, here or, with an engine (the
    # chunks then being in memory already), in runs by workers.
    reader <- chunk_reader(chunks, read, columns, columns_given, by, halfwidth,
                           if (is.null(engine)) progress_steps(n) else function() NULL)
    found <- list()
    pieces <- list()
    emit <- if (is.null(engine)) {
      function(piece) {
        found[[length(found) + 1]] <<- piece_peaks(piece, piece$index, reader$halfwidth(),
                                                   min_height, extreme)
      }
    } else function(piece) pieces[[length(pieces) + 1]] <<- piece
    cutter <- piece_cutter(reader$halfwidth, emit, reader$shown)
    for (k in seq_len(n)) cutter$feed(reader$get(k), k)
    cutter$finish()
    if (!is.null(engine)) {
      runs <- chunk_runs(length(pieces), engine_workers(engine, workers))
      found <- on_engine(engine, pieces, run_pieces, halfwidth = reader$halfwidth(),
                         min_height = min_height, extreme = extreme,
                         must = "data frames", valid = is.data.frame, runs = runs,
                         index = vapply(pieces, function(piece) as.integer(piece$index), 1L))
    }
    met <- reader$met()
    proto <- reader$proto()
    like <- reader$like()
  } else {
    runs <- chunk_runs(n, engine_workers(engine, workers))
    answers <- on_engine(engine, chunks, run_read_peaks, every = chunks, read = read,
                         halfwidth = halfwidth, min_height = min_height,
                         extreme = extreme, columns = columns,
                         columns_given = columns_given, by = by,
                         must = "found peaks and their rows",
                         valid = function(x) is.list(x) && is.data.frame(x$peaks),
                         runs = runs)
    offset <- 0
    for (r in seq_along(answers)) {
      check_chunk_class(answers[[r]]$proto, answers[[1]]$proto, runs[[r]][1])
      answers[[r]]$peaks$row <- answers[[r]]$peaks$row + row_offset(offset)
      offset <- offset + answers[[r]]$rows
    }
    found <- lapply(answers, `[[`, "peaks")
    met <- do.call(c, lapply(answers, `[[`, "met"))
    proto <- answers[[1]]$proto
    like <- answers[[1]]$like
    rm(answers)
  }
  met <- Filter(Negate(is.null), met)
  peaks <- stacked_rows(c(list(no_peaks(if (length(met) > 0) met[[1]])), found))
  rm(found)
  let_go(nrow(peaks), full = TRUE)
  if (!is.null(proto)) {
    # Keeping peaks apart reads the peaks alone, so it is done over all of
    # them here, as one call over all the rows does it.
    peaks <- apart_found(peaks, check_min_distance(min_distance, proto), extreme)
    peaks$position <- restore(peaks$position, proto)
  }
  if (!is.null(by) && nrow(peaks) > 0) peaks <- in_series_order(peaks, met)
  as_class_of(mark_extreme(peaks, extreme), like)
}

# Data frames of the same columns stacked, as rbind() stacks them: each
# column at once where it is of one class in all of them (no factor, whose
# levels rbind() joins, nor integer64), else by rbind().
stacked_rows <- function(frames) {
  frames <- Filter(function(f) nrow(f) > 0 || identical(f, frames[[1]]), frames)
  if (length(frames) == 1) return(frames[[1]])
  first <- frames[[1]]
  plain <- vapply(names(first), function(name) {
    column <- first[[name]]
    !is.factor(column) && !is_integer64(column) &&
      all(vapply(frames, function(f) identical(class(f[[name]]), class(column)) &&
                   identical(typeof(f[[name]]), typeof(column)), TRUE))
  }, TRUE)
  if (!all(plain) || !all(vapply(frames, function(f) identical(names(f), names(first)), TRUE))) {
    stacked <- do.call(rbind, frames)
    rownames(stacked) <- NULL
    return(stacked)
  }
  columns <- lapply(names(first), function(name) {
    column <- unlist(lapply(frames, `[[`, name), use.names = FALSE)
    attributes(column) <- attributes(first[[name]])
    column
  })
  names(columns) <- names(first)
  new_data_frame(columns)
}

# Reads chunks of `chunks` by their number, with `get(k)`: each chunk's
# points matrix and keys, its positions' class checked against that of the
# first chunk read (of number `first_k`), the half-width put in the
# positions' units from it, one step of progress for each chunk of its own
# (`own`), and with `by` the keys of each own chunk's series (`met()`, a list
# by chunk number).
chunk_reader <- function(chunks, read, columns, columns_given, by, halfwidth,
                         step = function() NULL) {
  proto <- NULL
  first_k <- NULL
  like <- NULL
  met <- list()
  get <- function(k, own = TRUE) {
    points <- read_chunk(chunks[[k]], k, read)
    chunk <- chunk_points(points, k, columns, columns_given, by)
    check_chunk_class(chunk$proto, proto, k, first_k)
    if (is.null(proto)) {
      proto <<- chunk$proto
      first_k <<- k
      like <<- frame_class(points)
      halfwidth <<- check_halfwidth(halfwidth, proto)
    }
    if (own) {
      step()
      if (!is.null(by)) {
        firsts <- first_of_series(chunk$keys)
        met[[k]] <<- lapply(chunk$keys, function(key) key_subset(key, firsts))
      }
    }
    list(points = chunk$matrix, keys = chunk$keys)
  }
  list(get = get, halfwidth = function() halfwidth, proto = function() proto,
       like = function() like, met = function() met,
       # A position in an error, in the positions' class.
       shown = function(x) format(restore(x, proto)))
}

# A run of pieces (see piece_cutter()) answered one after another in a
# worker: their peaks, in order.
run_pieces <- function(elements, ks, step, halfwidth, min_height, extreme) {
  found <- lapply(seq_along(ks), function(i) {
    peaks <- at_chunk(ks[i], piece_peaks(elements[[i]], ks[i], halfwidth, min_height, extreme))
    step()
    peaks
  })
  do.call(rbind, found)
}

# A run of chunks `ks` read and answered in a worker, from `every` chunk:
# its own chunks are read in order, and beside them only the chunks next
# to the run that lie within reach of its rows: before it, back to the
# first whose positions reach no lower than the run's lowest less
# `halfwidth`, keeping only their rows above that; after it, on until every
# chunk of the run has been answered.
# So a chunk is read once for its run, and a chunk next to a run once more
# for each run it reaches. Gives the run's peaks (`peaks`, rows counted from
# the run's first row), its number of rows, its first chunk's positions'
# class and frame, and the keys of each own chunk's series (`met`).
run_read_peaks <- function(elements, ks, step, every, read, halfwidth, min_height,
                           extreme, columns, columns_given, by) {
  reader <- chunk_reader(every, read, columns, columns_given, by, halfwidth, step)
  found <- list()
  emit <- function(piece) {
    found[[length(found) + 1]] <<- at_chunk(piece$index, piece_peaks(
      piece, piece$index, reader$halfwidth(), min_height, extreme))
  }
  cutter <- piece_cutter(reader$halfwidth, emit, reader$shown)
  first <- ks[1]
  last <- ks[length(ks)]
  lowest <- function(got) {
    x <- got$points[, 1]
    x <- x[is.finite(x)]
    if (length(x) > 0) min(x)
  }
  rows <- 0
  waiting <- list()
  k <- first
  low <- NULL
  while (k <= last && is.null(low)) {
    got <- at_chunk(k, reader$get(k))
    rows <- rows + nrow(got$points)
    waiting[[length(waiting) + 1]] <- list(got = got, k = k)
    low <- lowest(got)
    k <- k + 1
  }
  proto <- reader$proto()
  like <- reader$like()
  before <- list()
  if (!is.null(low)) {
    reach <- low - reader$halfwidth()
    j <- first - 1
    while (j >= 1) {
      got <- at_chunk(j, reader$get(j, own = FALSE))
      below <- lowest(got)
      # Only its rows within reach are kept.
      x <- got$points[, 1]
      within <- which(x > reach)
      if (length(within) < length(x)) {
        got <- list(points = got$points[within, , drop = FALSE],
                    keys = lapply(got$keys, key_subset, within))
      }
      rm(x, within)
      before <- c(list(list(got = got, k = j)), before)
      if (!is.null(below) && below <= reach) break
      j <- j - 1
    }
  }
  cutter$start_at(-sum(vapply(before, function(x) nrow(x$got$points), 1)))
  # Each chunk is let go here once fed: the cutter holds those within reach.
  for (i in seq_along(before)) {
    cutter$feed(before[[i]]$got, before[[i]]$k, own = FALSE)
    before[i] <- list(NULL)
  }
  for (i in seq_along(waiting)) {
    cutter$feed(waiting[[i]]$got, waiting[[i]]$k)
    waiting[i] <- list(NULL)
  }
  rm(before, waiting, got)
  while (k <= last) {
    got <- at_chunk(k, reader$get(k))
    rows <- rows + nrow(got$points)
    cutter$feed(got, k)
    rm(got)
    k <- k + 1
  }
  j <- last + 1
  while (cutter$pending() && j <= length(every)) {
    cutter$feed(at_chunk(j, reader$get(j, own = FALSE)), j, own = FALSE)
    j <- j + 1
  }
  cutter$finish()
  met <- reader$met()
  list(peaks = do.call(rbind, c(list(no_peaks(Filter(Negate(is.null), met)[1][[1]])), found)),
       rows = rows, proto = proto, like = like, met = met[ks[ks <= length(met)]])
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
  rm(keys, code)
  sorted <- order(rank, method = "radix")
  rm(rank)
  let_go(length(sorted), full = TRUE)
  # Column by column, each let go as its sorted copy is made.
  for (name in names(peaks)) peaks[[name]] <- key_subset(peaks[[name]], sorted)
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
  before <- nrow(piece$before)
  own <- function(peaks) peaks$row > before & peaks$row <= before + nrow(piece$points)
  if (is.null(piece$keys)) {
    points <- rbind(piece$before, piece$points[, 1:2, drop = FALSE], piece$after)
    peaks <- find_peaks(points, halfwidth, min_height, extreme = extreme,
                        measure = FALSE)
    mine <- own(peaks)
    return(data.frame(row = peaks$row[mine] - before + piece$offset,
                      position = peaks$position[mine], value = peaks$value[mine]))
  }
  # The positions' and values' columns are named apart from any key's.
  xy <- paste0(".tolvarin_", c("position", "value"))
  while (any(xy %in% names(piece$keys))) xy <- paste0(".", xy)
  # Each column made at once from the three parts, with no matrix of them.
  column <- function(j) c(piece$before[, j], piece$points[, j], piece$after[, j])
  frame <- new_data_frame(c(piece$keys, list(column(1), column(2))))
  names(frame) <- c(names(piece$keys), xy)
  peaks <- find_peaks(frame, halfwidth, min_height, extreme = extreme,
                      columns = xy, by = names(piece$keys), measure = FALSE)
  mine <- own(peaks)
  out <- peaks[mine, c(names(piece$keys), "row", "position", "value"), drop = FALSE]
  out$row <- out$row - before + piece$offset
  out
}

# Takes chunks in order (`feed(got, k)`, `got` a chunk's points and keys,
# `k` its number) and calls `emit()` with each chunk of its own (`own`)
# that holds a finite position, as a piece: its rows, the rows of earlier
# chunks above its lowest position less the half-width (`before`), those of
# later chunks below its highest position plus the half-width (`after`),
# and the number of rows before it (`offset`, counted from `start_at()`).
# Those bounds are where its windows, computed as find_peaks() computes
# them, start and stop at the widest. A chunk is emitted as soon as a
# position at or beyond its reach has been read (no chunk to come holds a
# lower one), and a chunk is dropped once no chunk to come can reach it, so
# that only the chunks within reach are held; `pending()` tells whether an own chunk waits for
# more chunks, and `finish()` emits those that wait at the end of the
# chunks. With `by`, a piece holds the key columns of its rows too
# (`keys`). `halfwidth()` gives the half-width, once a chunk has been
# read, and `shown()` formats a position for an error.
piece_cutter <- function(halfwidth, emit, shown = format) {
  held <- list()
  offset <- 0
  highest <- -Inf
  feed <- function(got, k, own = TRUE) {
    points <- got$points
    x <- as.double(points[, 1])
    finite <- x[is.finite(x)]
    held_any <- length(finite) > 0
    low <- min(finite, Inf)
    top <- max(finite, -Inf)
    rm(x, finite)
    chunk <- list(points = points, keys = got$keys, top = top, offset = offset,
                  index = k, done = !own || !held_any)
    offset <<- offset + nrow(points)
    reach <- halfwidth()
    if (held_any) {
      if (low < highest) {
        stop_argument("chunks", "in position order", sprintf(
          "chunk %d with position %s, below position %s of an earlier chunk",
          k, shown(low), shown(highest)))
      }
      highest <<- top
      chunk$lo <- low - reach
      chunk$hi <- highest + reach
    }
    held[[length(held) + 1]] <<- chunk
    # No chunk to come holds a position below the highest so far.
    held <<- emit_reached(held, highest, emit)
    held <<- drop_unreachable(held, highest - reach)
    invisible()
  }
  list(feed = feed,
       finish = function() held <<- emit_reached(held, Inf, emit),
       pending = function() !all(vapply(held, function(chunk) chunk$done, TRUE)),
       start_at = function(rows) offset <<- rows)
}

# Emits the held chunks that no row at or above `low` can reach, with the
# rows of the other held chunks within their reach.
emit_reached <- function(held, low, emit) {
  for (q in seq_along(held)) {
    chunk <- held[[q]]
    if (chunk$done) next
    if (chunk$hi > low) break
    borrow <- function(j, keep) {
      rows <- which(keep(as.double(held[[j]]$points[, 1])))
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
    !chunk$done || chunk$top > reach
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
