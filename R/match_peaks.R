#' Match peaks across series
#'
#' Puts the peaks of many series (spectra, runs, sensors) that lie close
#' together into groups, such as one compound's peaks at slightly different
#' masses in many spectra: each peak gets the number of its group and the
#' group's position. [peak_table()] then lays the matched peaks out as a
#' matrix of series by groups. Together they do what MALDIquant's
#' `binPeaks()` and `intensityMatrix()` do over a list of `MassPeaks`.
#'
#' @section The rule:
#' The peaks with a finite position are sorted by position (peaks at one
#' position in row order), and the gaps between neighbours measured. All of
#' them start as one candidate, and a candidate is a group when
#'
#' * every peak of it lies within `tolerance` of the mean `m` of its
#'   positions, the bound included: `abs(x - m) / abs(m) <= tolerance` with
#'   `relative = TRUE`, `abs(x - m) <= tolerance` with `relative = FALSE`
#'   (peaks that all share one position are always within); and
#' * with `method = "strict"`, no two of its peaks are of one series.
#'
#' A candidate that is not a group is cut at its largest gap (of equal
#' largest gaps, the first, at the lowest positions) into two candidates,
#' each judged in the same way, until all are groups. A single peak is
#' always a group. `m` is [mean()] of the positions in order, and with
#' `"strict"` it is the group's `group_position`. Groups are numbered in
#' position order. Peaks whose position is missing or infinite are in no
#' group: their `group` and `group_position` are `NA`.
#'
#' Without `by` all peaks are of one series, so that `"strict"` never puts
#' two in one group: each peak is a group of its own, and a warning says so.
#'
#' With `method = "relaxed"` a candidate is judged by the tolerance alone,
#' and a group may hold several peaks of one series. Each series is then
#' represented in the group by its peak of the largest value (for troughs,
#' a result of `find_peaks(extreme = "min")`, the lowest; of equal values
#' the lowest row; a missing value last), and `group_position` is the mean
#' of the representatives' positions, in order. That is the mean of all the
#' group's positions when no series has two. The other peaks stay in the
#' group, with its number and position; [peak_table()] gives each series'
#' representative.
#'
#' @section Beside MALDIquant:
#' This is the rule that `MALDIquant::binPeaks()` follows for the same
#' `method`, with `relative = TRUE` (its `tolerance` is the same share): run
#' beside it on the same peaks (rows series by series, each in position
#' order, as [find_peaks()] gives them), the groups are its bins,
#' `group_position` is the new mass it gives them, bit for bit, and
#' [peak_table()] is its `intensityMatrix()`. Its help leaves details open
#' that running it shows: a peak exactly at the tolerance is within (its
#' help writes `<`); of equal largest gaps it cuts the first; its mean is
#' [mean()] of the bin's masses in order; and of a sample's equal highest
#' peaks in a `"relaxed"` bin, the first (the lowest mass) is the highest.
#' Where the two differ:
#'
#' * `binPeaks()` always cuts the whole set of peaks at its largest gap
#'   first, judging only the two halves, so that peaks that all lie within
#'   the tolerance of their mean, a single compound, come out as two groups
#'   (and a single peak is an error). Here the whole set is judged as any
#'   candidate is: one compound's peaks are one group.
#' * With `"relaxed"`, `binPeaks()` moves the highest peak of each sample in
#'   a bin to the mean of those highest peaks, the `group_position` here,
#'   and leaves the lower ones at their own masses, where
#'   `intensityMatrix()` gives each a column of its own. Here they stay in
#'   the group, and [peak_table()] has no columns for them.
#' * The relative deviation is taken of `abs(m)`, where `binPeaks()`
#'   divides by `m`: the same for positive positions such as masses, and
#'   here a rule for negative ones too.
#' * `intensityMatrix()` makes one column of each mass, holding a sample's
#'   later peak where it has two at one mass. So two peaks of one series at
#'   one position, which `"strict"` puts in two groups there, are two
#'   columns of [peak_table()] and one of `intensityMatrix()`; and with
#'   `"relaxed"`, a lower peak that lies exactly at its group's position
#'   (as on a grid of masses) shares the group's column there, and may
#'   stand in it in place of the representative.
#'
#' @param peaks A data frame (base, tibble or data.table) of peaks with
#'   their positions and values, such as [find_peaks()] or
#'   [find_peaks_chunked()] return (with `by`, the key columns first), or any
#'   data frame with such columns. Positions may be numbers, POSIXct times,
#'   Dates or difftimes.
#' @param tolerance A single number of 0 or more: how far the peaks of a
#'   group may lie from its mean position. With `relative = TRUE` a share of
#'   that position (`5e-6` for 5 ppm); with `relative = FALSE` a distance in
#'   the positions' units (seconds for POSIXct times, days for Dates), or a
#'   difftime, converted to them. `Inf` groups by the series alone.
#' @param by `NULL` (all peaks of one series), or the names or numbers of
#'   the columns of `peaks` whose values tell one series from another, as for
#'   [find_peaks()]: keys of any kind (strings, factors, numbers,
#'   `bit64::integer64`, times) compared as [find_peaks()] compares them.
#' @param method `"strict"` (the default): no group holds two peaks of one
#'   series; or `"relaxed"`: a group may (see "The rule").
#' @param relative `TRUE` (the default) for a tolerance that is a share of
#'   the group's position, `FALSE` for one that is a distance. Positions that
#'   are POSIXct times or Dates need `FALSE`.
#' @param columns The positions' and the values' columns of `peaks`, by name
#'   or number; by default those named `position` and `value`, as
#'   [find_peaks()] names them.
#' @return `peaks`, in its class and row order, with the
#'   columns `group` (an integer) and `group_position` (in the positions'
#'   class) added at the end, or replaced where it has them. It carries the
#'   attribute `"matched"`, a list of `by` (the key columns' names),
#'   `columns` (the positions' and values' names), `method`, `tolerance` (a
#'   number, in the positions' units when absolute) and `relative`, which
#'   [peak_table()] reads; a subset of its rows keeps it, as does a data
#'   frame's `[` over rows. Any attribute `"extreme"` (troughs) is kept.
#' @seealso [peak_table()]; [find_peaks()], whose results with `by` are the
#'   usual input.
#' @export
#' @examples
#' # three spectra, two compounds near 100 and 200
#' peaks <- data.frame(
#'   spectrum = c("a", "a", "b", "b", "c"),
#'   position = c(100, 200, 100.1, 200.2, 99.95),
#'   value = c(5, 3, 6, 2, 4)
#' )
#' matched <- match_peaks(peaks, tolerance = 0.002, by = "spectrum")
#' matched
#' peak_table(matched)
#'
#' # 5 ppm is too tight for these: each peak is a group of its own
#' peak_table(match_peaks(peaks, tolerance = 5e-6, by = "spectrum"))
#'
#' # a second peak of spectrum "a" near 100: apart with "strict", in the
#' # group with "relaxed", where the table gives the larger
#' more <- rbind(peaks, data.frame(spectrum = "a", position = 100.05, value = 1))
#' peak_table(match_peaks(more, 0.002, by = "spectrum"))
#' peak_table(match_peaks(more, 0.002, by = "spectrum", method = "relaxed"))
#'
#' # an absolute tolerance, and the peaks of signals found first
#' x <- seq(0, 50, by = 0.1)
#' signals <- data.frame(
#'   run = rep(1:3, each = length(x)),
#'   time = rep(x, 3),
#'   level = c(exp(-(x - 10)^2), exp(-(x - 10.3)^2), exp(-(x - 9.8)^2)) +
#'     exp(-(x - 30)^2)
#' )
#' found <- find_peaks(signals, halfwidth = 2, min_prominence = 0.5, by = "run")
#' peak_table(match_peaks(found, 1, by = "run", relative = FALSE), "prominence")
match_peaks <- function(peaks, tolerance, by = NULL, method = c("strict", "relaxed"),
                        relative = TRUE, columns = c("position", "value")) {
  method <- check_choice(method, "method", c("strict", "relaxed"))
  if (!is.data.frame(peaks)) {
    stop_argument("peaks", "a data frame of peaks, such as find_peaks() returns",
                  describe(peaks))
  }
  picked <- pick_columns(peaks, columns, "peaks", columns_given = TRUE)
  position <- as_time_or_number(.subset2(peaks, picked[1]))
  check_column(position, "peaks", names(peaks), picked[1])
  check_column(.subset2(peaks, picked[2]), "peaks", names(peaks), picked[2])
  proto <- position[0]
  tolerance <- check_tolerance(tolerance, relative, proto)
  if (!is.null(by)) by <- series_columns(peaks, by, picked, arg = "peaks")
  x <- strip(position)
  count <- length(x)
  # the series of each row, numbered in order of first appearance
  series <- if (is.null(by) || count == 0) rep(1L, count) else {
    of <- series_of(series_keys(peaks, by))
    of$index[of$code]
  }
  kept <- which(is.finite(x))
  if (is.null(by) && method == "strict" && length(kept) > 1) {
    warn_tolvarin(paste(
      "Without `by` all peaks are of one series, and \"strict\" puts each in a group of",
      "its own; give the series' columns in `by`, or use `method = \"relaxed\"`."), "by")
  }
  rows <- kept[order(x[kept], method = "radix")]
  at <- x[rows]
  starts <- group_starts(at, if (method == "strict") series[rows], tolerance, relative)
  # each peak's group, in position order
  flags <- integer(length(rows))
  flags[starts] <- 1L
  group <- cumsum(flags)
  means <- if (length(at) == 0) double() else if (method == "strict") {
    run_means(at, starts, c(starts[-1] - 1L, length(at)))
  } else {
    extreme <- attr(peaks, "extreme")
    values <- strip(.subset2(peaks, picked[2]))[rows]
    relaxed_means(at, group, series[rows], values, rows, identical(extreme, "min"))
  }
  groups <- rep(NA_integer_, count)
  groups[rows] <- group
  positions <- rep(NA_real_, count)
  positions[rows] <- means[group]
  matched <- .subset(peaks)
  matched[["group"]] <- groups
  matched[["group_position"]] <- restore(positions, proto)
  result <- structure(matched, class = "data.frame",
                      row.names = attr(peaks, "row.names"))
  if (!is.null(attr(peaks, "extreme"))) attr(result, "extreme") <- attr(peaks, "extreme")
  attr(result, "matched") <- list(
    by = if (!is.null(by)) names(peaks)[by], columns = names(peaks)[picked],
    method = method, tolerance = tolerance, relative = relative)
  as_class_of(result, peaks)
}

# The first peak (in position order) of each group, as an index into `x`:
# the positions of the peaks in order, all finite, and `series` each peak's
# series (for "strict"; NULL for "relaxed").
#
# Two roads give them. Top down, as the rule reads: each level judges its
# candidates and cuts those that fail at their first largest gap, found by
# the batch. When the cuts run deep (equal gaps cut one peak off at a time)
# that costs a level a peak, and after `getOption("tolvarin.match_levels")`
# levels (by default 32, and one more for each 1000 peaks) the tree of all
# cuts is built instead, whose cost does not depend on the depth.
group_starts <- function(x, series, tolerance, relative) {
  n <- length(x)
  if (n <= 1) return(seq_len(n))
  sums <- cumsum(c(0, x - x[1]))
  repeats <- if (!is.null(series)) first_repeat(series)
  levels <- getOption("tolvarin.match_levels", 32 + n %/% 1000)
  starts <- top_down_starts(x, sums, repeats, tolerance, relative, levels)
  if (is.null(starts)) starts <- tree_starts(x, sums, repeats, tolerance, relative)
  starts
}

# The groups' first peaks, cutting top down for at most `levels` levels;
# NULL if that is not enough.
top_down_starts <- function(x, sums, repeats, tolerance, relative, levels) {
  n <- length(x)
  gaps <- cbind(as.double(seq_len(n - 1L)), x[-1] - x[-n])
  from <- 1L
  to <- n
  found <- list()
  level <- 0
  while (level < levels) {
    level <- level + 1
    pass <- candidates_pass(x, sums, repeats, from, to, tolerance, relative)
    found[[level]] <- from[pass]
    cut <- which(!pass)
    if (length(cut) == 0) return(sort(unlist(found), method = "radix"))
    # the first largest gap of each: the lowest row of equal largest values
    at <- as.integer(peak_pairs(gaps, from[cut] - 0.5, to[cut] - 0.5)[2, ])
    from <- c(from[cut], at + 1L)
    to <- c(at, to[cut])
  }
  NULL
}

# Whether each candidate, peaks from[k] to to[k], is a group (a single peak
# always is).
candidates_pass <- function(x, sums, repeats, from, to, tolerance, relative) {
  judged <- judge_candidates(x, sums, from, to, tolerance, relative)
  single <- from == to
  pass <- judged$pass | single
  unsure <- judged$unsure & !single
  if (!is.null(repeats)) {
    alone <- repeats[from] > to
    pass <- pass & alone
    unsure <- unsure & alone
  }
  doubt <- which(unsure)
  if (length(doubt) > 0) {
    pass[doubt] <- exactly_within(x, from[doubt], to[doubt], tolerance, relative)
  }
  pass
}

# The groups' first peaks from the tree of all cuts: gap i (between peaks i
# and i + 1) is cut in the candidate of peaks left[i] to right[i], where
# left[i] - 1 is the nearest gap before i at least as large and right[i] the
# nearest gap after it that is larger (of equal gaps the first is cut
# first). The groups are the candidates that pass while none that holds
# them does: passing candidates nest or lie apart, so those are the
# outermost. The peaks in no group of several are groups of one.
tree_starts <- function(x, sums, repeats, tolerance, relative) {
  n <- length(x)
  gap <- x[-1] - x[-n]
  before <- larger_before(gap)
  after <- larger_after(gap)
  left <- before + 1L
  right <- after
  judged <- judge_candidates(x, sums, left, right, tolerance, relative)
  pass <- judged$pass
  unsure <- judged$unsure
  if (!is.null(repeats)) {
    alone <- repeats[left] > right
    pass <- pass & alone
    unsure <- unsure & alone
  }
  # a candidate too near its bound to judge from the sums is judged exactly
  # once no larger candidate passes
  repeat {
    top <- outermost(left, right, pass | unsure, before, after)
    doubt <- top[unsure[top]]
    if (length(doubt) == 0) break
    pass[doubt] <- exactly_within(x, left[doubt], right[doubt], tolerance, relative)
    unsure[doubt] <- FALSE
  }
  top <- outermost(left, right, pass, before, after)
  covered <- cumsum(tabulate(left[top], n) - tabulate(right[top] + 1L, n)) > 0
  sort(c(left[top], which(!covered)), method = "radix")
}

# For each gap, the nearest gap before it at least as large (0 if none), by
# jumping: each gap's pointer only passes gaps smaller than itself, and a
# pointer to a smaller gap moves on to that gap's own pointer. The gaps are
# counted from 2 here, after an infinite one that stops every pointer.
larger_before <- function(gap) {
  sized <- c(Inf, gap)
  to <- c(1L, seq_along(gap))
  open <- which(sized[to] < sized)
  while (length(open) > 0) {
    further <- to[to[open]]
    to[open] <- further
    open <- open[sized[further] < sized[open]]
  }
  to[-1] - 1L
}

# For each gap, the nearest gap after it that is larger (one past the last
# if none), in the same way, with an infinite gap after the last, where
# every pointer stops (an infinite gap, of positions whose difference
# overflows, is no larger than it).
larger_after <- function(gap) {
  m <- length(gap)
  sized <- c(gap, Inf)
  to <- c(seq_len(m) + 1L, m + 1L)
  open <- which(sized[to] <= sized)
  open <- open[open <= m & to[open] <= m]
  while (length(open) > 0) {
    further <- to[to[open]]
    to[open] <- further
    open <- open[further <= m & sized[further] <= sized[open]]
  }
  to[-(m + 1L)]
}

# For each peak (in position order), the nearest among the next peaks of the
# series of the peaks from it on (n + 1 if none repeats): the peaks from i
# to j hold two of one series exactly when that is j or less.
first_repeat <- function(series) {
  n <- length(series)
  byseries <- order(series, method = "radix")
  same <- which(series[byseries[-1]] == series[byseries[-n]])
  following <- rep(n + 1L, n)
  following[byseries[same]] <- byseries[same + 1L]
  rev(cummin(rev(following)))
}

# Whether each candidate (peaks left to right of the positions `x`, in
# order) lies within the tolerance of its mean, judged from a mean taken
# over the running sums `sums` of x - x[1] (from 0); `unsure` where that
# mean's error bound leaves the answer open (or it is NaN), for
# exactly_within() to settle.
judge_candidates <- function(x, sums, left, right, tolerance, relative) {
  n <- length(x)
  size <- right - left + 1L
  upper <- sums[right + 1L]
  lower <- sums[left]
  mean <- x[1] + (upper - lower) / size
  deviation <- pmax(mean - x[left], x[right] - mean)
  # The running sums' rounding: each term and each sum within a unit of
  # rounding of the terms so far (all of 0 or more), plus what the
  # accumulator's own rounding adds over n terms; then the subtraction,
  # division and addition, and mean()'s own rounding. Four times that is
  # the bound taken on the mean, and twice what it makes of the deviation
  # the margin.
  unit <- 2^-53
  accumulator <- if (isTRUE(.Machine$sizeof.longdouble >= 16)) 2^-63 else unit
  error <- (4 * (2 * unit + n * accumulator) + 8 * unit) * (upper + lower) / size +
    8 * unit * abs(mean)
  if (relative) {
    magnitude <- abs(mean)
    share <- deviation / magnitude
    margin <- 2 * error * (1 + share) / magnitude + 16 * unit * share
  } else {
    share <- deviation
    margin <- 2 * error + 8 * unit * share
  }
  unsure <- abs(share - tolerance) <= margin
  pass <- share <= tolerance
  if (anyNA(unsure)) {
    unsure[is.na(unsure)] <- TRUE
    pass[is.na(pass)] <- FALSE
  }
  list(pass = pass, unsure = unsure)
}

# Whether each candidate lies within the tolerance of its mean, as the rule
# says: the mean by mean(), and the farthest peaks, at its ends, compared.
exactly_within <- function(x, left, right, tolerance, relative) {
  vapply(seq_along(left), function(k) {
    lowest <- x[left[k]]
    highest <- x[right[k]]
    if (lowest == highest) return(TRUE)
    mean <- finite_mean(x[left[k]:right[k]])
    deviation <- max(abs(lowest - mean), abs(highest - mean))
    if (relative) deviation / abs(mean) <= tolerance else deviation <= tolerance
  }, logical(1))
}

# Of the candidates `keep` (a flag for each), those inside no other. The
# candidates cut at the nearest larger gaps on either side (`before`,
# `after`) both hold this one, so it is not outermost if either is kept; of
# the others, in order of their first peak (and the longer first), the ones
# that reach past all before them.
outermost <- function(left, right, keep, before, after) {
  held <- c(FALSE, keep)[before + 1L] | c(keep, FALSE)[after]
  kept <- which(keep & !held)
  kept <- kept[order(left[kept], -right[kept], method = "radix")]
  reach <- right[kept]
  kept[reach > cummax(c(0L, reach[-length(reach)]))]
}

# mean() of x[first[k]] to x[last[k]] for each k.
run_means <- function(x, first, last) {
  means <- x[first]
  long <- which(last > first)
  means[long] <- vapply(long, function(k) finite_mean(x[first[k]:last[k]]), numeric(1))
  means
}

# mean() of finite positions. Where R sums in a wider accumulator, the mean
# of positions near the largest doubles is finite; where it sums in doubles
# (long double no wider than double), the sum may overflow, and the mean is
# then taken of the halves, exact but for the last bit of the smallest.
finite_mean <- function(v) {
  m <- mean(v)
  if (is.finite(m)) m else 2 * mean(v / 2)
}

# The groups' positions with "relaxed": for each group, the mean of the
# positions of its series' representatives, in order. `x`, `group`,
# `series`, `values` and `rows` are those of the peaks in position order.
relaxed_means <- function(x, group, series, values, rows, lowest) {
  chosen <- representatives(group, series, values, rows, lowest)
  chosen <- sort(chosen, method = "radix")
  at <- group[chosen]
  last <- c(which(at[-1] != at[-length(at)]), length(at))
  first <- c(1L, last[-length(last)] + 1L)
  # every group has a representative: the runs are the groups in order
  run_means(x[chosen], first, last)
}

# Of the peaks of each series in each group, the one of the largest value
# (the lowest with `lowest`), of equal values the lowest row, a missing value
# last: the index of each among the peaks given.
representatives <- function(group, series, values, rows, lowest) {
  rank <- order(group, series, if (lowest) values else -values, rows,
                method = "radix")
  cell <- (as.double(group) - 1) * max(series, 1L) + series
  rank[!duplicated(cell[rank])]
}

#' Tabulate matched peaks: series by groups
#'
#' Lays out the peaks that [match_peaks()] matched as a matrix with one row
#' per series and one column per group, as MALDIquant's `intensityMatrix()`
#' does for binned `MassPeaks`: the same numbers, in the same places, when
#' the groups are its bins (see "Beside MALDIquant" in [match_peaks()]).
#'
#' A series has at most one peak in a group with `method = "strict"`. With
#' `"relaxed"` it may have several, and the table gives its representative:
#' its peak of the largest value (for troughs, the lowest; of equal values
#' the lowest row; a missing value last), chosen among the rows `matched`
#' holds. That is the peak that `binPeaks()` moves to the group's position
#' and `intensityMatrix()` gives in the group's column; the lower ones it
#' leaves at their own masses, each in a column of its own, which the table
#' here does not have. Peaks in no group (a missing or infinite position)
#' are left out.
#'
#' @param matched A result of [match_peaks()], or a subset of its rows (which
#'   keeps its attribute `"matched"`).
#' @param value The name or number of the column of `matched` whose numbers
#'   the table holds: by default the values, or `"height"`, `"prominence"`
#'   or any other column of plain numbers.
#' @return A double matrix with one row per series of `matched` (in order
#'   of first appearance, named by its keys as [as.character()] writes them,
#'   times as [format()] does, the keys of several `by` columns joined by
#'   `"/"`; without `by` one row, not named) and one column per group that
#'   `matched` holds (in position order, named by the group's position, in
#'   the same way), with the number of each series' peak in the group, `NA`
#'   where it has none. It carries the attribute `"position"`, the groups'
#'   positions in the positions' class, as `intensityMatrix()` carries
#'   `"mass"`.
#' @seealso [match_peaks()], [find_peaks()].
#' @export
#' @examples
#' peaks <- data.frame(
#'   spectrum = c("a", "a", "b", "b", "c"),
#'   position = c(100, 200, 100.1, 200.2, 99.95),
#'   value = c(5, 3, 6, 2, 4),
#'   prominence = c(4, 2, 5, 1, 3)
#' )
#' matched <- match_peaks(peaks, tolerance = 0.002, by = "spectrum")
#' peak_table(matched)
#' peak_table(matched, "prominence")
#'
#' # the groups that at least two spectra share
#' shared <- matched[ave(matched$group, matched$group, FUN = length) >= 2, ]
#' peak_table(shared)
peak_table <- function(matched, value = "value") {
  info <- attr(matched, "matched")
  if (!is.data.frame(matched) || !is.list(info) || is.null(info$columns)) {
    stop_argument("matched", "a result of match_peaks(), whose attribute \"matched\" it keeps",
                  if (is.data.frame(matched)) "a data frame without it" else describe(matched))
  }
  needed <- c(info$by, info$columns, "group", "group_position")
  lacking <- setdiff(needed, names(matched))
  if (length(lacking) > 0) {
    stop_argument("matched", sprintf("a result of match_peaks() with its columns %s",
                                     paste0("\"", needed, "\"", collapse = ", ")),
                  sprintf("one without \"%s\"", lacking[1]))
  }
  column <- check_number_column(matched, value, "matched", "value")
  group <- .subset2(matched, "group")
  if (!is.integer(group) || !is.null(oldClass(group))) {
    stop_argument("matched", "a result of match_peaks(), whose column \"group\" holds integers",
                  sprintf("one whose \"group\" holds %s", describe(group)))
  }
  count <- length(group)
  by <- match(info$by, names(matched))
  if (length(by) > 0 && count > 0) {
    keys <- series_keys(matched, by)
    of <- series_of(keys)
    series <- of$index[of$code]
    rownames <- series_names(key_columns(keys, info$by, of$first))
  } else {
    series <- rep(1L, count)
    rownames <- NULL
  }
  series_count <- if (count == 0) 0L else max(series)
  rows <- which(!is.na(group))
  present <- sort(unique(group[rows]), method = "radix")
  where <- match(group[rows], present)
  table <- matrix(NA_real_, series_count, length(present))
  if (length(rows) > 0) {
    cell <- (where - 1) * series_count + series[rows]
    if (anyDuplicated(cell)) {
      values <- strip(as_time_or_number(.subset2(matched, info$columns[2])))
      chosen <- representatives(where, series[rows], values[rows], rows,
                                identical(attr(matched, "extreme"), "min"))
      rows <- rows[chosen]
      cell <- cell[chosen]
      where <- where[chosen]
    }
    table[cell] <- as.double(.subset2(matched, column)[rows])
  }
  positions <- .subset2(matched, "group_position")
  positions <- positions[rows[match(seq_along(present), where)]]
  dimnames(table) <- list(rownames, position_names(positions))
  attr(table, "position") <- positions
  table
}

# The names of the series: the keys of each (a list of key columns, one
# element a series), several joined by "/".
series_names <- function(keys) {
  text <- lapply(keys, function(key) {
    if (is_integer64(key)) {
      if (!requireNamespace("bit64", quietly = TRUE)) {
        stop_tolvarin("bit64 is needed to name the series by integer64 keys")
      }
      return(as.character(key))
    }
    if (is_time(key)) format(key) else as.character(key)
  })
  do.call(paste, c(unname(text), sep = "/"))
}

# The groups' positions as names: numbers as as.character() writes them,
# times as format() does.
position_names <- function(positions) {
  if (is_time(positions)) format(positions) else as.character(positions)
}
