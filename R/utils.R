# Small pieces that several families use.

# A data frame from a list of columns of one length, without the checks and
# copies of data.frame().
new_data_frame <- function(columns) {
  structure(columns, class = "data.frame",
            row.names = .set_row_names(length(columns[[1]])))
}

# A points matrix of no rows.
empty_rows <- function() matrix(0, 0, 2)

# Rows are counted as integers while they fit, as the functions count them.
row_offset <- function(offset) {
  if (offset <= .Machine$integer.max) as.integer(offset) else offset
}

# findInterval(v, x, left.open = left_open) for `x` known to ascend with no
# NA: for each of `v` how many of `x` lie at it or below (below it, with
# `left_open`), NA for an NA or NaN. findInterval() first asks is.unsorted()
# of all of `x`; for a few `v` beside the length of `x` each is found by
# halving instead, which reads about 30 of `x` for each.
sorted_places <- function(x, v, left_open = FALSE) {
  n <- length(x)
  if (length(v) > n / 1024) return(findInterval(v, x, left.open = left_open))
  # the count lies from lo to hi
  lo <- double(length(v))
  hi <- rep.int(as.double(n), length(v))
  repeat {
    active <- which(lo < hi)
    if (length(active) == 0) break
    mid <- floor((lo[active] + hi[active] + 1) / 2)
    below <- if (left_open) x[mid] < v[active] else x[mid] <= v[active]
    below[is.na(below)] <- FALSE
    lo[active[below]] <- mid[below]
    hi[active[!below]] <- mid[!below] - 1
  }
  lo <- as.integer(lo)
  lo[is.na(v)] <- NA_integer_
  lo
}

is_number_type <- function(x) {
  typeof(x) %in% c("double", "integer", "logical")
}

# `frame` in the class of the data frame `like` came in as: a data.table
# stays a data.table and a tibble a tibble, without either package being
# needed unless the input already is one (a data.table is made one by
# data.table itself, for its own use of the columns). A tibble's subclasses
# (grouped, rowwise) describe rows that `frame` does not have, so `frame`
# is a plain tibble; of any other data frame, and of anything else, `frame`
# is given as is.
as_class_of <- function(frame, like) {
  if (!is.data.frame(like)) return(frame)
  if (inherits(like, "data.table") && requireNamespace("data.table", quietly = TRUE)) {
    return(getExportedValue("data.table", "setDT")(frame)[])
  }
  if (inherits(like, "tbl_df")) {
    class(frame) <- c("tbl_df", "tbl", "data.frame")
  }
  frame
}

# Lets R take a pending user interrupt (or an expired time limit) here, for
# about a microsecond. The functions that work over long signals call it
# between their steps, each of which is bounded, since R's own looks come
# only every so many evaluations, which long vectors can put seconds apart.
allow_interrupt <- function() Sys.sleep(0)

# A collection of garbage once a long vector (of `n` elements) has been let
# go, so that its memory is used again for the next step rather than added
# to it, as R would collect it only later; a minor collection takes the
# vectors of the step just done, a full one those held longer. Then a look
# for an interrupt, as between any two steps.
let_go <- function(n, full = FALSE) {
  if (n > 4e6) invisible(gc(verbose = FALSE, full = full))
  allow_interrupt()
}
