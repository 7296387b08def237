#' Peaks of windows over rows that come in chunks, as a data frame
#'
#' Answers the same windows over each chunk of rows with [window_peaks()]
#' and folds the answers as [peakvalues_combine()] does: the result is
#' exactly what [window_peaks()] returns over all the chunks' rows stacked
#' in order, with `row` counted over all of them. The chunks can be read one
#' at a time, from files or a database, so that the rows never need to fit
#' in memory at once; or answered by workers.
#'
#' The windows may be given as for [window_peaks()]: `starts` and `stops`,
#' or one data frame with columns `start` and `stop`, as
#' `window_peaks_chunked(chunks, calendar_windows(times, "hour"))`, whose
#' attribute `"bounds"` gives the bounds unless `bounds` is given. With
#' `extreme = "min"` each window's lowest value is found, as
#' [window_peaks()] finds it over all the rows (the first of equal lowest
#' values, the reading itself to the bit), and the result carries the
#' attribute `"extreme"`, set to `"min"`; every result carries the bounds
#' used in its attribute `"bounds"`. When every window with both bounds has
#' its start after its stop, one warning says so for the call, not one per
#' chunk.
#'
#' The chunks may be matrices or data frames, and any may have no rows; the
#' positions of every chunk must be of one class (a data frame's chunk of
#' no rows still has its columns' classes), difftimes in one unit. Progress,
#' engines, runs of chunks and workers' errors are as for
#' [peakvalues_chunked()]. A chunk that is a data.table or a tibble gives a
#' result of its class.
#'
#' @section What each chunk answers, and memory:
#' A chunk answers only the windows that its finite positions can lie in
#' (a file of 88 hours of readings, about 89 of a year's 8,760 hourly
#' windows), found by two binary searches when the windows' starts and stops
#' both ascend, as [calendar_windows()] gives them; and of those only each
#' series' windows in which it has rows (a peak, or values all missing) are
#' kept, as the part of the answer it holds. A worker folds the parts of
#' the chunks of its run as it reads them, this session folds one part a
#' worker, and the result is built once at the end from the folded part: a
#' window that no chunk held rows in (of a series) is `"empty"`, or left out
#' with `empty = "drop"`. So the memory of this session grows with the
#' series' windows that hold rows, plus the result; with `empty = "drop"`,
#' the result itself is those windows, as grouped peers give only the
#' groups that occur. A worker holds a chunk and the part of its run. The
#' answer is the same, bit for bit, for any cut into chunks, runs and
#' workers.
#'
#' Without `empty = "drop"` the result is still every window in every
#' series, which for many series and windows is large: hourly windows over
#' a year for 1e4 sensors are 87.6 million rows, about 3.6 GB.
#'
#' @section Many series:
#' With `by`, each chunk is answered with `window_peaks(by =)`, and the
#' results are combined by key and window, so that the result is that of
#' one call over the stacked rows: every window in every series, series in
#' the order in which their keys first appear over the chunks in order, or,
#' with `groups`, each window in its own series. A series may be in any of
#' the chunks, or in several. Keys compare as in [window_peaks()].
#'
#' @section Databases:
#' `read` can run a query per chunk. Each call must open its own
#' connection (and close it), as the example does, rather than use one
#' opened in this session: forked workers ([parallel::mclapply()], future's
#' `multicore`) inherit the session's connection, and its socket or file
#' handle and cursor are then shared by processes that each move them, which
#' has given more rows than the query holds and a wrong answer with no
#' error; workers in other sessions (`multisession`, clusters) receive a
#' connection that no longer leads anywhere. A connection that is closed or
#' lost makes `read` fail, an error of `read` that names the chunk.
#'
#' @inheritParams window_peaks
#' @param bounds Which ends of a window are closed, as for [window_peaks()]:
#'   `"()"` (neither), `"(]"` (the stop), `"[)"` (the start) or `"[]"`
#'   (both). By default those that a data frame of windows brings, or else
#'   `"()"`.
#' @param chunks A list of matrices or data frames (see [window_peaks()]),
#'   consecutive chunks of rows in row order; or, with `read`, a list or
#'   vector of anything `read()` turns into one, such as file names or the
#'   bounds of a query.
#' @param read `NULL`, or a function of one element of `chunks` that returns
#'   its rows, called once for each chunk.
#' @param engine `NULL`, to answer the chunks one at a time in this session,
#'   holding at most one chunk and the part of the answer of those before
#'   it; or a function called as `engine(X, FUN, ...)`, as [lapply()] is,
#'   such as [parallel::mclapply()] or `future.apply::future_lapply()`, that
#'   answers runs of consecutive chunks, one a worker, and runs `read` too,
#'   in the workers (see [peakvalues_chunked()], section "Runs of chunks,
#'   one a worker").
#' @param by,groups As for [window_peaks()]: the key columns that tell one
#'   series from another in each chunk, and each window's series.
#' @param empty As for [window_peaks()]: `"keep"` for every window (in every
#'   series), `"drop"` for only those in which rows lie, in the same order.
#' @param workers As for [peakvalues_chunked()]: how many runs of chunks the
#'   engine is given, one a worker.
#' @return A data frame with one row per window (and series, with `by`), as
#'   [window_peaks()] returns for all the rows.
#' @seealso `vignette("tolvarin")`, section "Bigger than memory, and many
#'   cores".
#' @export
#' @examples
#' readings <- data.frame(
#'   time = as.POSIXct("2024-01-01 00:00", tz = "UTC") + c(0, 1200, 3600, 4000, 9000),
#'   temperature = c(-3.5, -1.25, -2, NA, -4)
#' )
#' hours <- seq(as.POSIXct("2024-01-01 00:00", tz = "UTC"), by = "hour",
#'              length.out = 3)
#' chunks <- row_chunks(readings, 2)
#' window_peaks_chunked(chunks, hours, hours + 3600, bounds = "[)")
#'
#' # Each chunk's progress, when progressr is installed and it is asked for.
#' if (requireNamespace("progressr", quietly = TRUE)) {
#'   progressr::with_progress(
#'     window_peaks_chunked(chunks, hours, hours + 3600, bounds = "[)"))
#' }
#'
#' # Chunks read one at a time, here from files.
#' files <- vapply(chunks, function(chunk) tempfile(fileext = ".rds"), "")
#' for (k in seq_along(chunks)) saveRDS(chunks[[k]], files[k])
#' window_peaks_chunked(files, hours, hours + 3600, bounds = "[)", read = readRDS)
#' unlink(files)
#'
#' # The coldest reading of each calendar hour, which brings "[)" with it.
#' window_peaks_chunked(chunks, calendar_windows(readings$time, "hour"),
#'                      extreme = "min")
#'
#' # Hourly maxima of each sensor, only the hours that hold its readings,
#' # from files read by two forked workers, each folding its run of files.
#' sensors <- data.frame(sensor = c("south", "north", "north", "south", "north"),
#'                       time = readings$time, temperature = c(2, -3.5, -2, 4.5, -4))
#' files <- vapply(1:3, function(k) tempfile(fileext = ".rds"), "")
#' for (k in 1:3) saveRDS(row_chunks(sensors, 3)[[k]], files[k])
#' if (.Platform$OS.type == "unix") {
#'   forked <- function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2)
#'   print(window_peaks_chunked(files, calendar_windows(readings$time, "hour"),
#'                              read = readRDS, by = "sensor", empty = "drop",
#'                              engine = forked, workers = 2))
#' }
#' unlink(files)
#'
#' # Two sensors, their rows in chunks in any order.
#' window_peaks_chunked(row_chunks(sensors, 2), hours[1:2], hours[1:2] + 3600,
#'                      bounds = "[)", by = "sensor")
#'
#' # A query per chunk, each opening its own connection, as workers must.
#' if (requireNamespace("RSQLite", quietly = TRUE)) {
#'   file <- tempfile(fileext = ".sqlite")
#'   db <- DBI::dbConnect(RSQLite::SQLite(), file)
#'   DBI::dbWriteTable(db, "readings", transform(readings, time = as.numeric(time)))
#'   DBI::dbDisconnect(db)
#'   read <- function(offset) {
#'     db <- DBI::dbConnect(RSQLite::SQLite(), file)
#'     on.exit(DBI::dbDisconnect(db))
#'     rows <- DBI::dbGetQuery(db, paste("SELECT time, temperature FROM readings",
#'                                       "ORDER BY rowid LIMIT 3 OFFSET ?"),
#'                             params = list(offset))
#'     rows$time <- .POSIXct(rows$time, tz = "UTC")
#'     rows
#'   }
#'   print(window_peaks_chunked(c(0, 3), hours, hours + 3600, bounds = "[)", read = read))
#'   unlink(file)
#' }
window_peaks_chunked <- function(chunks, starts, stops,
                                 bounds = c("()", "[)", "(]", "[]"),
                                 extreme = c("max", "min"),
                                 columns = c(1, 2), read = NULL, engine = NULL,
                                 by = NULL, groups = NULL, empty = c("keep", "drop"),
                                 workers = NULL) {
  windows <- window_arguments(starts, stops, bounds, missing(stops), missing(bounds))
  starts <- windows$starts
  stops <- windows$stops
  bounds <- windows$bounds
  extreme <- check_extreme(extreme)
  empty <- check_empty(empty)
  check_chunks(chunks, read, engine)
  if (!is.null(workers)) check_whole(workers, "workers")
  if (is.null(by) && !is.null(groups)) {
    stop_argument("groups", "NULL without `by`", describe(groups))
  }
  if (!is.null(groups)) {
    check_group_count(groups, if (length(starts) == 1) length(stops) else length(starts))
  }
  columns_given <- !missing(columns)
  if (length(chunks) == 0) {
    return(no_chunks_peaks(starts, stops, bounds, extreme, by, groups, empty))
  }
  given <- list(starts = starts, stops = stops, bounds = bounds)
  # Closed bounds are moved to the open ones that let in the same doubles
  # once, here, rather than in every chunk; the result is then given the
  # bounds as they were.
  closed <- close_once(starts, stops, bounds)
  if (!is.null(closed)) {
    starts <- closed$starts
    stops <- closed$stops
    bounds <- "()"
  }
  result <- chunked_window_peaks(chunks, starts, stops, bounds, extreme, columns,
                                 columns_given, read, engine, by, groups, empty, workers,
                                 shown = closed)
  peaks <- result$peaks
  attr(peaks, "bounds") <- given$bounds
  # Each chunk's window_peaks() kept its warning for the windows all turned
  # round; it is given once, from the bounds as given, in the positions'
  # numbers as window_peaks() reads them.
  warn_turned_round(bounds_numbers(given$starts, result$proto, "starts"),
                    bounds_numbers(given$stops, result$proto, "stops"))
  as_class_of(peaks, result$like)
}

# The windows over no rows: no series with `by` (but each window of
# `groups`, in a series of no rows), in the bounds' class.
no_chunks_peaks <- function(starts, stops, bounds, extreme, by, groups, empty) {
  none <- list(position = as_time_or_number(starts)[0], value = double(0))
  if (is.null(by)) {
    return(window_peaks(new_data_frame(none), starts, stops, bounds, extreme, empty = empty))
  }
  if (!is.character(by)) {
    stop_argument("by", "names of columns when there are no chunks to number them in",
                  describe_value(by))
  }
  keys <- lapply(by, function(name) {
    if (is.data.frame(groups) && name %in% names(groups)) groups[[name]][0]
    else if (!is.null(groups) && !is.data.frame(groups)) groups[0]
    else logical(0)
  })
  names(keys) <- by
  window_peaks(new_data_frame(c(keys, none)), starts, stops, bounds, extreme,
               columns = c("position", "value"), by = by, groups = groups, empty = empty)
}

# Bounds of a kind whose doubles are those the positions are counted in
# (numbers, POSIXct times, Dates), with a closed end: as the open bounds
# that window_peaks() would close them to, in their own class, and the
# given bounds as the plain doubles of each window (`given_starts`,
# `given_stops`). NULL for open bounds, difftimes (whose units may not be
# the positions'), logical bounds (NA alone goes with any positions), and
# anything window_peaks() is to refuse itself.
close_once <- function(starts, stops, bounds) {
  if (bounds == "()") return(NULL)
  starts <- as_time_or_number(starts)
  stops <- as_time_or_number(stops)
  plain <- function(x) {
    is_number_type(x) && !is.logical(x) && !is.array(x) && !is.factor(x) &&
      (is.null(oldClass(x)) || position_kind(x) %in% c("POSIXct", "Date"))
  }
  if (!plain(starts) || !plain(stops)) return(NULL)
  if (length(starts) != length(stops) && length(starts) != 1 && length(stops) != 1) {
    return(NULL)
  }
  windows <- recycle_windows(strip(starts), strip(stops))
  open <- open_bounds(windows$starts, windows$stops, bounds)
  list(starts = restore(open$starts, starts[0]), stops = restore(open$stops, stops[0]),
       given_starts = windows$starts, given_stops = windows$stops)
}

chunked_window_peaks <- function(chunks, starts, stops, bounds, extreme, columns,
                                 columns_given, read, engine, by, groups, empty,
                                 workers, shown = NULL) {
  windows <- recycle_windows(starts, stops)
  count <- length(windows$starts)
  # With `groups`, one window may go with each of many keys.
  if (!is.null(groups)) {
    keys <- if (is.data.frame(groups)) nrow(groups) else length(groups)
    if (count == 1 && keys != 1) {
      windows <- list(starts = windows$starts[rep.int(1L, keys)],
                      stops = windows$stops[rep.int(1L, keys)])
      count <- keys
    }
  }
  args <- list(read = read, starts = windows$starts, stops = windows$stops,
               bounds = bounds, extreme = extreme, columns = columns,
               columns_given = columns_given, by = by, groups = groups)
  runs <- chunk_runs(length(chunks), engine_workers(engine, workers))
  parts <- if (is.null(engine)) {
    step <- progress_steps(length(chunks))
    list(do.call(run_window_peaks, c(list(chunks, seq_along(chunks), step), args)))
  } else {
    do.call(on_engine, c(list(engine, chunks, run_window_peaks), args, list(
      must = "parts of window_peaks() results and their rows",
      valid = function(x) is.list(x) && is.list(x$segments) && is.numeric(x$rows),
      runs = runs)))
  }
  for (r in seq_along(parts)) {
    check_chunk_class(parts[[r]]$proto, parts[[1]]$proto, runs[[r]][1])
  }
  # The parts are held in an environment that the building empties as it
  # goes, so that no other reference keeps their columns.
  folded <- new.env(parent = emptyenv())
  folded$part <- parts[[1]]
  parts[1] <- list(NULL)
  for (r in seq_along(parts)[-1]) {
    folded$part <- join_parts(folded$part, parts[[r]], extreme, count)
    parts[r] <- list(NULL)
  }
  rm(parts)
  let_go(sum(vapply(folded$part$segments, function(x) length(x$w), 1L)), full = TRUE)
  like <- folded$part$like
  proto <- folded$part$proto
  peaks <- built_peaks(folded, windows$starts, windows$stops, bounds, extreme, by,
                       groups, empty, count, shown)
  list(peaks = peaks, like = like, proto = proto)
}

# A run of chunks answered one after another, in a worker or in this
# session: the part of the answer they hold (see chunk_part()), each
# chunk's folded into the part of those before it as it is read, so that
# one chunk and one part are held at once. At the top of the namespace, so
# that a worker is sent the chunks it answers and no other.
run_window_peaks <- function(elements, ks, step, read, starts, stops, bounds,
                             extreme, columns, columns_given, by = NULL, groups = NULL) {
  part <- NULL
  reach <- NULL
  for (i in seq_along(ks)) {
    k <- ks[i]
    one <- at_chunk(k, {
      points <- read_chunk(elements[[i]], k, read)
      elements[i] <- list(NULL)
      data <- chunk_points(points, k, columns, columns_given, by,
                           need = c("x", if (is.null(by)) "values" else "y"))
      if (!is.null(part)) check_chunk_class(data$proto, part$proto, k, ks[1])
      in_chunk(k, {
        # A chunk's positions must be of the bounds' kind: for any but the
        # first, an error of its own rather than of the bounds.
        if (k > 1 && !(is.logical(starts) && all(is.na(starts)))) {
          bounds_proto <- as_time_or_number(starts)[0]
          if (position_kind(data$proto) != position_kind(bounds_proto)) {
            check_chunk_class(data$proto, bounds_proto, k)
          }
        }
        if (is.null(reach)) reach <- window_reach(starts, stops, bounds, data$proto)
      })
      chunk_part(points, data, k, reach, starts, stops, bounds, extreme, by, groups,
                 first = i == 1)
    })
    rm(points, data)
    part <- if (is.null(part)) one else join_parts(part, one, extreme, length(starts))
    rm(one)
    step()
  }
  part
}

# The windows as the positions of a chunk of the class of `proto` meet
# them: their open bounds as plain doubles (what a position must lie
# strictly between), the starts as given in those doubles, and whether
# both starts and stops ascend, with none missing.
window_reach <- function(starts, stops, bounds, proto) {
  given <- bounds_numbers(starts, proto, "starts")
  open <- open_bounds(given, bounds_numbers(stops, proto, "stops"), bounds)
  list(starts = open$starts, stops = open$stops, given = given,
       sorted = !anyNA(open$starts) && !anyNA(open$stops) &&
         !is.unsorted(open$starts) && !is.unsorted(open$stops))
}

# The windows that a position from `low` to `high` may lie in (a few more
# may come, never one fewer): for windows in order, those from the first
# whose stop is above `low` to the last whose start is below `high`, by two
# binary searches; else each window compared.
reached_windows <- function(reach, low, high) {
  if (!(low <= high)) return(integer(0))
  if (reach$sorted) {
    last <- findInterval(high, reach$starts, left.open = TRUE)
    first <- findInterval(low, reach$stops) + 1L
    return(if (first <= last) seq.int(first, last) else integer(0))
  }
  which(reach$starts < high & reach$stops > low)
}

# The lowest and highest finite position of a chunk's positions `x` (plain
# doubles; Inf and -Inf when it has none).
finite_range <- function(x) {
  range <- suppressWarnings(c(min(x, na.rm = TRUE), max(x, na.rm = TRUE)))
  if (all(is.finite(range)) || !any(is.finite(range)) && length(x) == 0) return(range)
  x <- x[is.finite(x)]
  if (length(x) == 0) return(c(Inf, -Inf))
  c(min(x), max(x))
}

# A chunk's part of the answer: only the windows its finite positions may
# lie in are answered (reached_windows()), and of their answers only those
# that held rows of a series, a peak or values all missing, are kept, as a
# segment: each one's window `w`, series `s` (its place among the chunk's
# series, in the order the chunk met them; none without `by` or with
# `groups`), the winner's `value`, `position` and `row` (NA for values all
# missing), and the span of windows from `lo` to `hi`. With `by`, the keys
# of the chunk's series (`series`, those of each one's first row) whether
# or not they hold a window; the rows, the positions' class, and for a run's
# first chunk its columns over no rows (`blank`) for the windows' frame.
chunk_part <- function(points, data, k, reach, starts, stops, bounds, extreme, by,
                       groups, first) {
  part <- list(rows = data$n, proto = data$proto, like = data$like,
               picked = data$picked, segments = list())
  if (first) part$blank <- no_rows(points)
  many <- !is.null(by) && is.null(groups)
  # Each row's series code and each series' first row: the record's, when
  # answering the windows has made its series, else found apart.
  series_of_chunk <- function() {
    if (!is.null(data$series)) return(list(code = data$series$code, first = data$series$first))
    coded <- series_code(lapply(data$keys, comparable_key))
    list(code = coded$code, first = first_rows(coded$code, coded$count))
  }
  range <- finite_range(data$x)
  at <- reached_windows(reach, range[1], range[2])
  if (length(at) == 0) {
    if (many) part$series <- lapply(data$keys, key_subset, series_of_chunk()$first)
    return(part)
  }
  pick <- function(x) if (length(x) == 1) x else x[at]
  # Without `groups`, each series answers every window: where the windows'
  # starts differ, only the windows that hold its rows are asked for, and
  # each is known by its start; else all, each known by its place.
  by_start <- many && anyDuplicated(reach$given[at]) == 0
  answer <- in_chunk(k, withCallingHandlers(
    points_windows(data, pick(starts), pick(stops), bounds, extreme,
                   groups = if (!is.null(groups)) window_groups(groups, at),
                   empty = if (by_start) "drop" else "keep"),
    tolvarin_warning_turned_round = function(w) invokeRestart("muffleWarning")))
  class(answer) <- "data.frame"
  if (many) {
    coded <- series_of_chunk()
    code <- coded$code
    firsts <- coded$first
    rm(coded)
    part$series <- lapply(data$keys, key_subset, firsts)
  }
  held <- which(unclass(answer$outcome) <= 2L)
  row <- answer$row[held]
  segment <- list(s = NULL, w = NULL, value = strip(answer$value[held]),
                  position = strip(answer$position[held]), row = row)
  count <- length(at)
  if (is.null(part$series)) {
    segment$w <- at[held]
  } else if (!by_start) {
    segment$w <- at[(held - 1L) %% count + 1L]
    segment$s <- (held - 1L) %/% count + 1L
  } else {
    segment$w <- at[match(strip(answer$start[held]), reach$given[at])]
    # A peak's series is its row's; a window of values all missing is
    # known by its keys.
    place <- integer(max(c(0L, code)))
    place[code[firsts]] <- seq_along(firsts)
    s <- place[code[row]]
    missing <- which(is.na(row))
    if (length(missing) > 0) {
      keys <- lapply(names(part$series), function(name) {
        stacked_key(list(part$series[[name]], key_subset(answer[[name]], held[missing])),
                    name, "chunks")
      })
      known <- series_code(keys)$code
      s[missing] <- match(known[length(firsts) + seq_along(missing)],
                          known[seq_along(firsts)])
    }
    segment$s <- s
  }
  if (length(held) > 0) {
    segment$lo <- min(segment$w)
    segment$hi <- max(segment$w)
    part$segments <- list(segment)
  }
  part
}

# The first row of each code (from 1 to `count`) that `code` holds, in row
# order: which(!duplicated(code)), without a table of the codes.
first_rows <- function(code, count) {
  n <- length(code)
  if (n == 0) return(integer(0))
  first <- integer(count)
  first[code[n:1]] <- n:1
  sort(first[first > 0L])
}

# The windows' keys in `groups`, for the windows `at`.
window_groups <- function(groups, at) {
  if (is.data.frame(groups)) return(new_data_frame(lapply(groups, key_subset, at)))
  if (length(groups) == 1) groups else key_subset(groups, at)
}

# The columns of `points` over no rows, with their classes.
no_rows <- function(points) {
  if (is.matrix(points)) return(points[0, , drop = FALSE])
  new_data_frame(lapply(points, key_subset, integer(0)))
}

# Two parts of the answer, of consecutive runs of rows (`b` after `a`), as
# one: `b`'s series put among `a`'s (new ones after them, in the order `b`
# met them), its rows counted after `a`'s, and of a series' window answered
# in both the peak of the larger value (with `extreme = "min"` the lower),
# `a`'s of equal ones, as the lower row wins in one call; a peak over values
# all missing. Only segments whose spans of windows meet are compared, and
# only in the windows where they meet.
join_parts <- function(a, b, extreme, count) {
  segments <- b$segments
  if (!is.null(a$series)) {
    place <- series_place(a$series, b$series, b$rows > 0)
    a$series <- place$series
    # (Series met in the same order keep their places.)
    if (!identical(place$at, seq_along(place$at))) {
      for (j in seq_along(segments)) segments[[j]]$s <- place$at[segments[[j]]$s]
    }
  }
  rows <- a$rows + b$rows
  for (j in seq_along(segments)) {
    segments[[j]]$row <- if (rows <= .Machine$integer.max) {
      segments[[j]]$row + as.integer(a$rows)
    } else {
      as.double(segments[[j]]$row) + a$rows
    }
  }
  a$rows <- rows
  cells <- (length(a$series[[1]]) + 1) * (count + 1)
  for (j in seq_along(segments)) {
    for (i in seq_along(a$segments)) {
      held <- a$segments[[i]]
      if (held$hi < segments[[j]]$lo || held$lo > segments[[j]]$hi) next
      met <- meet_segments(held, segments[[j]], extreme, count, cells)
      a$segments[[i]] <- met$a
      segments[[j]] <- met$b
    }
  }
  kept <- vapply(segments, function(x) length(x$w) > 0, TRUE)
  a$segments <- c(a$segments, segments[kept])
  a
}

# Segments `a` and `b` (`b` of later rows) where they answer the same
# series and window: `b`'s answer goes to `a` where it wins, and leaves
# `b`. A cell is known by its series and window as one exact double while
# `cells` (the series and windows, each one more) stays below 2^53, else by
# both as a string.
meet_segments <- function(a, b, extreme, count, cells) {
  lo <- max(a$lo, b$lo)
  hi <- min(a$hi, b$hi)
  ia <- which(a$w >= lo & a$w <= hi)
  ib <- which(b$w >= lo & b$w <= hi)
  if (length(ia) == 0 || length(ib) == 0) return(list(a = a, b = b))
  cell <- function(x, i) {
    if (is.null(x$s)) return(x$w[i])
    if (cells < 2^53) x$s[i] * (count + 1) + x$w[i] else paste(x$s[i], x$w[i])
  }
  at <- match(cell(b, ib), cell(a, ia))
  both <- which(!is.na(at))
  if (length(both) == 0) return(list(a = a, b = b))
  ja <- ia[at[both]]
  jb <- ib[both]
  va <- a$value[ja]
  vb <- b$value[jb]
  better <- if (extreme == "min") vb < va else vb > va
  wins <- !is.na(b$row[jb]) & (is.na(a$row[ja]) | better %in% TRUE)
  if (any(wins)) {
    to <- ja[wins]
    from <- jb[wins]
    a$value[to] <- b$value[from]
    a$position[to] <- b$position[from]
    if (is.double(b$row) && !is.double(a$row)) a$row <- as.double(a$row)
    a$row[to] <- b$row[from]
  }
  for (name in c("s", "w", "value", "position", "row")) {
    if (!is.null(b[[name]])) b[[name]] <- b[[name]][-jb]
  }
  list(a = a, b = b)
}

# The series of `b` among those of `a` (key columns of the first row of each
# series), compared as window_peaks(by =) compares keys: `series`, those of
# `a` and then the new ones of `b`, and `at`, the place of each of `b`'s.
# A factor key takes the levels of both, as rbind() of their rows would,
# when `b` holds rows (`rows`).
series_place <- function(a, b, rows) {
  names <- names(a)
  count <- length(a[[1]])
  keys <- lapply(names, function(name) stacked_key(list(a[[name]], b[[name]]), name, "chunks"))
  code <- series_code(keys)$code
  at <- match(code[count + seq_along(b[[1]])], code[seq_len(count)])
  new <- which(is.na(at))
  new <- new[!duplicated(code[count + new])]
  at[is.na(at)] <- count + match(code[count + which(is.na(at))], code[count + new])
  series <- lapply(names, function(name) {
    stacked_keys(a[[name]], b[[name]], new, rows)
  })
  names(series) <- names
  list(series = series, at = at)
}

# Keys `x` and after them those of `y` at `new`, in the class of `x`: a
# factor with the levels of both (of `y` only when `levels`), an
# integer64 by its bits, others as `[<-` puts one vector's elements in
# another.
stacked_keys <- function(x, y, new, levels) {
  if (is.factor(x) && is.factor(y)) {
    all <- if (levels) union(levels(x), levels(y)) else levels(x)
    all <- union(all, levels(y)[unique(as.integer(y)[new])])
    all <- all[!is.na(all)]
    codes <- c(match(levels(x), all)[as.integer(x)], match(levels(y), all)[as.integer(y)[new]])
    return(structure(codes, levels = all, class = class(x)))
  }
  if (is_integer64(x) || is_integer64(y)) {
    return(stacked_integer64(list(x, key_subset(y, new)), "by", "chunks"))
  }
  x[length(x) + seq_along(new)] <- key_subset(y, new)
  x
}

# The answer of all the rows from their part (`folded$part`, taken from
# `folded` and emptied column by column as the answer is built): every
# window (in every series, series in the order the rows met them, with
# `by`), or with `empty = "drop"` only those that held rows; the windows no
# chunk held rows in are "empty" (or "missing_bound"). The frame of the
# windows over no rows gives each column its class and each empty window
# its row; `shown`, when given, the windows' bounds as given (closed ones,
# which the chunks were asked for as open).
built_peaks <- function(folded, starts, stops, bounds, extreme, by, groups, empty, count,
                        shown = NULL) {
  part <- folded$part
  rm("part", envir = folded)
  blank <- withCallingHandlers(
    window_peaks(part$blank, starts, stops, bounds, extreme, columns = part$picked,
                 by = if (!is.null(groups)) by, groups = groups),
    tolvarin_warning_turned_round = function(w) invokeRestart("muffleWarning"))
  class(blank) <- "data.frame"
  segments <- part$segments
  series <- part$series
  whole <- part$rows <= .Machine$integer.max
  rm(part)
  proto <- blank$position[0]
  value_proto <- blank$value[0]
  bound <- function(name) {
    if (is.null(shown)) strip(blank[[name]])
    else rep_len(shown[[if (name == "start") "given_starts" else "given_stops"]], count)
  }
  windows <- if (is.null(series)) unclass(blank)[window_columns(blank)] else list()
  if (!is.null(shown) && is.null(series)) {
    windows$start <- classed(bound("start"), proto)
    windows$stop <- classed(bound("stop"), proto)
  }
  width <- if (is.null(series)) 1 else length(series[[1]])
  cells <- function(x) if (is.null(series)) x$w else (x$s - 1L) * count + x$w
  if (empty == "keep") {
    n <- width * count
    frame <- if (is.null(series)) windows else c(
      lapply(series, function(key) key_subset(key, rep(seq_len(width), each = count))),
      list(start = classed(rep.int(bound("start"), width), proto),
           stop = classed(rep.int(bound("stop"), width), proto)))
    value <- rep.int(NA_real_, n)
    position <- rep.int(NA_real_, n)
    row <- rep.int(if (whole) NA_integer_ else NA_real_, n)
    code <- rep.int(as.integer(blank$outcome), width)
    for (j in seq_along(segments)) {
      at <- cells(segments[[j]])
      value[at] <- segments[[j]]$value
      position[at] <- segments[[j]]$position
      row[at] <- segments[[j]]$row
      code[at] <- 1L + is.na(segments[[j]]$row)
      segments[j] <- list(NULL)
      let_go(length(at), full = TRUE)
    }
  } else {
    # The place of each pair in the answer (`places`, one vector a
    # segment), then each column put in its place from the segments, the
    # segments' own let go as it is.
    sizes <- vapply(segments, function(x) length(x$w), 1L)
    n <- sum(sizes)
    placed <- in_order_places(segments, sizes, width)
    if (!is.null(placed)) {
      segments <- placed$segments
      places <- placed$places
      counts <- placed$series
      rm(placed)
    } else {
      counts <- NULL
      at <- unlist(lapply(segments, cells), use.names = FALSE)
      if (!is.null(series) && width * count <= .Machine$integer.max) at <- as.integer(at)
      place <- integer(n)
      place[order(at, method = "radix")] <- seq_len(n)
      rm(at)
      ends <- cumsum(sizes)
      places <- lapply(seq_along(segments), function(j) place[ends[j] - sizes[j] + seq_len(sizes[j])])
      rm(place)
    }
    take <- function(name, kind) {
      x <- vector(kind, n)
      for (j in seq_along(segments)) {
        x[places[[j]]] <- segments[[j]][[name]]
        segments[[j]][name] <<- list(NULL)
      }
      x
    }
    if (is.null(series)) {
      window <- take("w", "integer")
      frame <- lapply(windows, key_subset, window)
    } else {
      # Placed segment by segment, the pairs come series by series.
      if (is.null(counts)) {
        s <- take("s", "integer")
        frame <- lapply(series, key_subset, s)
        rm(s)
      } else {
        for (j in seq_along(segments)) segments[[j]]["s"] <- list(NULL)
        # A plain key repeated as it stands; others by their rows.
        frame <- lapply(series, function(key) {
          if (is.atomic(key) && is.null(attributes(key))) rep.int(key, counts)
          else key_subset(key, rep.int(seq_len(width), counts))
        })
      }
      window <- take("w", "integer")
      frame$start <- classed(bound("start")[window], proto)
      frame$stop <- classed(bound("stop")[window], proto)
    }
    value <- take("value", "double")
    let_go(n, full = TRUE)
    position <- take("position", "double")
    row <- take("row", if (whole) "integer" else "double")
    rm(segments, places)
    code <- 1L + is.na(row)
  }
  mark_extreme(new_data_frame(c(frame, list(
    value = classed(value, value_proto), position = classed(position, proto),
    row = row, outcome = structure(code, levels = outcome_levels, class = "factor")))),
    extreme)
}

# The place in the answer of each pair of each segment (`places`), without
# ordering them all, where the segments come in the order of the answer:
# each segment's pairs in order of series and then window (a segment that is
# not is put in that order, in the `segments` given back), and the
# windows of each segment no later than those of the next (a window that
# two held, in one of them only, as the fold leaves it). Then a series' pairs
# in the answer are those of each segment in turn, and a pair's place is
# where its series starts in the answer, plus its series' pairs in the
# segments before, plus its place among its series' in its own segment.
# `series` gives the count of each series' pairs, which in the answer come
# series by series. NULL where the windows of the segments are out of
# order, or where the count of series times segments is far above the pairs.
in_order_places <- function(segments, sizes, width) {
  count <- length(segments)
  if (count == 0) return(list(segments = segments, places = list(), series = integer(width)))
  lo <- vapply(segments, function(x) x$lo, 1)
  hi <- vapply(segments, function(x) x$hi, 1)
  if (count > 1 && any(hi[-count] > lo[-1])) return(NULL)
  if (count * width > 4 * sum(sizes) + 1e6) return(NULL)
  of <- function(x) if (is.null(x$s)) rep.int(1L, length(x$w)) else x$s
  for (j in seq_len(count)) {
    x <- segments[[j]]
    if (!is.null(x$s) && is.unsorted(x$s)) {
      sorted <- order(x$s, x$w, method = "radix")
      for (name in c("s", "w", "value", "position", "row")) x[[name]] <- x[[name]][sorted]
      segments[[j]] <- x
    }
  }
  held <- lapply(segments, function(x) tabulate(of(x), width))
  totals <- Reduce(`+`, held)
  starts <- cumsum(c(0L, totals))[seq_len(width)]
  before <- integer(width)
  places <- vector("list", count)
  for (j in seq_len(count)) {
    own <- cumsum(c(0L, held[[j]]))[seq_len(width)]
    places[[j]] <- (starts + before - own)[of(segments[[j]])] + seq_len(sizes[j])
    before <- before + held[[j]]
  }
  list(segments = segments, places = places, series = totals)
}

# Plain doubles made of the class of `proto` (a zero-length vector of
# positions or values) in place, as restore() gives them, without a copy.
classed <- function(x, proto) {
  if (!is.null(attributes(proto))) attributes(x) <- attributes(proto)
  x
}

# The columns of a window_peaks() result that tell the window: its keys
# (with `groups`), start and stop.
window_columns <- function(frame) {
  setdiff(names(frame), c("value", "position", "row", "outcome"))
}
