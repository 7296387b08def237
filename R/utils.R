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
