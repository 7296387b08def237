#' Peaks of windows over rows that come in chunks, as a data frame
#'
#' Answers the same windows over each chunk of rows with [window_peaks()]
#' and combines the results with [peakvalues_combine()]: the result is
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
#' engines and workers' errors are as for [peakvalues_chunked()]. A chunk
#' that is a data.table or a tibble gives a result of its class.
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
#'   holding at most one chunk and two results at once; or a function called
#'   as `engine(X, FUN, ...)`, as [lapply()] is, such as
#'   [parallel::mclapply()] or `future.apply::future_lapply()`, which then
#'   runs `read` too, in the workers.
#' @param by,groups As for [window_peaks()]: the key columns that tell one
#'   series from another in each chunk, and each window's series.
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
#' # Two sensors, their rows in chunks in any order.
#' sensors <- data.frame(sensor = c("south", "north", "north", "south", "north"),
#'                       time = readings$time, temperature = c(2, -3.5, -2, 4.5, -4))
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
                                 by = NULL, groups = NULL) {
  windows <- window_arguments(starts, stops, bounds, missing(stops), missing(bounds))
  starts <- windows$starts
  stops <- windows$stops
  bounds <- windows$bounds
  extreme <- check_extreme(extreme)
  check_chunks(chunks, read, engine)
  if (is.null(by) && !is.null(groups)) {
    stop_argument("groups", "NULL without `by`", describe(groups))
  }
  if (!is.null(groups)) {
    check_group_count(groups, if (length(starts) == 1) length(stops) else length(starts))
  }
  columns_given <- !missing(columns)
  if (length(chunks) == 0) {
    return(no_chunks_peaks(starts, stops, bounds, extreme, by, groups))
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
                                 columns_given, read, engine, by, groups)
  peaks <- result$peaks
  if (!is.null(closed) && nrow(peaks) > 0) {
    # With `by`, each series repeats the windows.
    peaks$start <- restore(rep_len(closed$given_starts, nrow(peaks)), peaks$start[0])
    peaks$stop <- restore(rep_len(closed$given_stops, nrow(peaks)), peaks$stop[0])
  }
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
no_chunks_peaks <- function(starts, stops, bounds, extreme, by, groups) {
  none <- list(position = as_time_or_number(starts)[0], value = double(0))
  if (is.null(by)) {
    return(window_peaks(new_data_frame(none), starts, stops, bounds, extreme))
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
               columns = c("position", "value"), by = by, groups = groups)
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
                                 columns_given, read, engine, by, groups) {
  if (!is.null(engine)) {
    results <- on_engine(engine, chunks, chunk_window_peaks, read = read,
                         starts = starts, stops = stops, bounds = bounds,
                         extreme = extreme, columns = columns, columns_given = columns_given,
                         by = by, groups = groups,
                         must = "results of window_peaks() and their rows",
                         valid = function(x) is.list(x) && is.data.frame(x$peaks))
    for (k in seq_along(results)) {
      check_chunk_class(results[[k]]$proto, results[[1]]$proto, k)
    }
    peaks <- peakvalues_combine(lapply(results, `[[`, "peaks"),
                                rows = vapply(results, `[[`, 1, "rows"))
    return(list(peaks = peaks, like = results[[1]]$like, proto = results[[1]]$proto))
  }
  step <- progress_steps(length(chunks))
  combined <- NULL
  for (k in seq_along(chunks)) {
    result <- chunk_window_peaks(chunks[[k]], k, read, starts, stops, bounds,
                                 extreme, columns, columns_given, by, groups)
    step()
    if (is.null(combined)) {
      combined <- result
      next
    }
    check_chunk_class(result$proto, combined$proto, k)
    combined$peaks <- peakvalues_combine(combined$peaks, result$peaks,
                                         rows = c(combined$rows, result$rows))
    combined$rows <- combined$rows + result$rows
  }
  combined
}

# One chunk's window_peaks(), its number of rows, its positions' class and
# the class of the frame it came in as. At the top of the namespace, so
# that a worker is sent the chunk it answers and no other. The warning for
# windows all turned round is the caller's to give, once for all chunks.
chunk_window_peaks <- function(chunk, k, read, starts, stops, bounds, extreme,
                               columns, columns_given, by = NULL, groups = NULL) {
  points <- read_chunk(chunk, k, read)
  data <- chunk_points(points, k, columns, columns_given, by,
                       need = c("x", if (is.null(by)) "values" else "y"))
  peaks <- in_chunk(k, {
    # The first chunk's positions must be of the bounds' kind, and so must
    # the others': for them, an error of their own rather than of the
    # bounds.
    if (k > 1 && !(is.logical(starts) && all(is.na(starts)))) {
      bounds_proto <- as_time_or_number(starts)[0]
      if (position_kind(data$proto) != position_kind(bounds_proto)) {
        check_chunk_class(data$proto, bounds_proto, k)
      }
    }
    withCallingHandlers(
      points_windows(data, starts, stops, bounds, extreme, groups),
      tolvarin_warning_turned_round = function(w) invokeRestart("muffleWarning"))
  })
  class(peaks) <- "data.frame"
  list(peaks = peaks, rows = nrow(points), proto = data$proto,
       like = frame_class(points))
}
