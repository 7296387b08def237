# The keys of many series, and each row's series from them.
#
# Keys compare as match() compares them: -0 and +0 are one key, NA is a key
# of its own, and of a double key NaN is another key than NA. A factor key
# compares by its levels, times and dates by the instants they stand for.
# Series come in the order of their keys' first appearance in `points`.

# The key columns of `points`, a POSIXlt column as the POSIXct it stands for.
series_keys <- function(points, by) {
  if (is.matrix(points)) return(lapply(by, function(j) points[, j]))
  lapply(by, function(j) as_time_or_number(.subset2(points, j)))
}

# A key as match() should compare it: times and dates as their numbers (their
# strings would drop fractions of a second), a factor as its codes; other
# vectors as they are.
key_form <- function(key) {
  if (is_time(key)) return(strip(key))
  key
}

# An integer64 (bit64) holds 64-bit integers in the bits of doubles, which
# as doubles compare wrongly: NA is stored as the bits of -0, and every
# negative integer as those of a NaN. It is compared as the integers it
# holds, by its two 32-bit halves, without bit64.
is_integer64 <- function(key) inherits(key, "integer64")

integer64_halves <- function(key) {
  bits <- unclass(key)
  attributes(bits) <- NULL
  halves <- readBin(writeBin(bits, raw()), "integer", n = 2 * length(bits))
  odd <- seq.int(1L, by = 2L, length.out = length(bits))
  list(halves[odd], halves[odd + 1L])
}

# Each row's key as a code from 1 to `count`. A factor's codes and a small
# range of integers are used as they come (NA as one code more); any other
# key is numbered by its distinct values (distinct_codes()).
key_codes <- function(key) {
  if (is_integer64(key)) return(combined_codes(lapply(integer64_halves(key), key_codes)))
  if (is.factor(key)) {
    code <- unclass(key)
    attributes(code) <- NULL
    return(with_missing_code(code, length(levels(key))))
  }
  if ((is.integer(key) || is.logical(key)) && is.null(oldClass(key))) {
    span <- suppressWarnings(c(min(key, na.rm = TRUE), max(key, na.rm = TRUE)))
    if (all(is.finite(span)) &&
        as.double(span[2]) - span[1] < max(length(key), 1024)) {
      code <- as.integer(key) - (as.integer(span[1]) - 1L)
      return(with_missing_code(code, as.integer(span[2]) - as.integer(span[1]) + 1L))
    }
  }
  distinct_codes(key_form(key))
}

# Each element of `key` (a plain vector, or a key as key_form() gives it)
# as a code from 1 to `count`, one for each distinct value as match()
# tells them, in no particular order. Over many elements the distinct
# values of every 16th are found first, and the elements they miss looked
# up again: a table of the distinct values alone is then searched, where
# unique() of all elements would hash every one of them. When the sample
# holds mostly distinct values, all elements are numbered at once.
distinct_codes <- function(key) {
  n <- length(key)
  if (n >= 65536) {
    every <- key[seq.int(1L, n, by = 16L)]
    sample <- unique(every)
    if (length(sample) <= length(every) / 2) {
      rm(every)
      code <- match(key, sample)
      missed <- which(is.na(code))
      count <- length(sample)
      if (length(missed) > 0) {
        rest <- key[missed]
        more <- unique(rest)
        code[missed] <- count + match(rest, more)
        count <- count + length(more)
      }
      return(list(code = code, count = count))
    }
  }
  distinct <- unique(key)
  list(code = match(key, distinct), count = length(distinct))
}

with_missing_code <- function(code, count) {
  if (anyNA(code)) {
    count <- count + 1L
    code[is.na(code)] <- count
  }
  list(code = code, count = count)
}

# One code for each combination of the codes of several keys (each a list of
# `code` and `count`). Two codes become one by the product of their counts
# while that stays small: no more than the rows (or 1024); above, the
# combinations that occur are numbered again (distinct_codes()), so that a
# count never exceeds the rows and the product,
# at most the square of that, is an exact double.
combined_codes <- function(codes) {
  result <- codes[[1]]
  for (more in codes[-1]) {
    combined <- (result$code - 1) * more$count + more$code
    product <- as.double(result$count) * more$count
    if (product <= max(length(combined), 1024)) {
      result <- list(code = as.integer(combined), count = as.integer(product))
    } else {
      result <- distinct_codes(combined)
    }
  }
  result
}

# One code per row for the combination of all key columns.
series_code <- function(keys) combined_codes(lapply(keys, key_codes))

# The series of the key columns `keys`: `count` of them, in order of first
# appearance; for each, its rows (in row order) from
# `order[start + 0:(size - 1)]` (`order` holds the rows in order of key
# code, each code's rows in row order: the radix order, which for codes
# that already ascend, as those of series one after another mostly do,
# costs a pass), and its first row. `code` is each row's key code and
# `index[code]` the series it is in. `runs` is TRUE when each series' rows
# are one run of consecutive rows: its first and last rows are its size
# apart.
series_of <- function(keys) {
  codes <- series_code(keys)
  code <- codes$code
  order <- order(code, method = "radix")
  size <- tabulate(code, codes$count)
  start <- cumsum(size) - size + 1
  used <- which(size > 0)
  first <- order[start[used]]
  runs <- all(order[start[used] + size[used] - 1] - first + 1 == size[used])
  appearance <- order(first)
  index <- integer(codes$count)
  index[used[appearance]] <- seq_along(appearance)
  list(order = order, start = start[used][appearance],
       size = size[used][appearance], first = first[appearance],
       code = code, index = index, count = length(appearance), runs = runs)
}

# The key columns of the result: the keys of the given rows, with their
# names and classes.
key_columns <- function(keys, names, rows) {
  columns <- lapply(keys, function(key) key_subset(key, rows))
  names(columns) <- names
  columns
}

# Elements of a key, in its class; an integer64 keeps its class whether or
# not bit64, whose `[` method keeps it, is loaded.
key_subset <- function(key, rows) {
  if (!is_integer64(key)) return(key[rows])
  part <- unclass(key)[rows]
  attributes(part) <- NULL
  attributes(part) <- attributes(key)[setdiff(names(attributes(key)), "names")]
  part
}

# The names of the `by` columns (for a matrix without column names, "by1",
# "by2", ...).
key_names <- function(points, by) {
  names <- colnames(points)[by]
  if (is.null(names)) names <- rep("", length(by))
  missing <- is.na(names) | !nzchar(names)
  names[missing] <- paste0("by", by[missing])
  names
}

# The series (an index into `series`, NA for a key that no row has) of each
# window's keys in `groups`. Each column's keys are numbered by the series'
# keys (a factor by its levels, an integer64 by its halves), and the numbers
# of all columns combined as the rows' are.
group_series <- function(columns, keys, series) {
  # A window for each row, in its row's series.
  if (length(keys) == 1 && identical(columns[[1]], keys[[1]])) {
    return(series$index[series$code])
  }
  mine <- list()
  theirs <- list()
  for (j in seq_along(keys)) {
    a <- key_subset(keys[[j]], series$first)
    b <- columns[[j]]
    # An integer64 key with keys of another class, which may only be NA.
    if (is_integer64(a) && !is_integer64(b)) b <- structure(rep(-0, length(b)), class = "integer64")
    if (is_integer64(a) && is_integer64(b)) {
      mine <- c(mine, integer64_halves(a))
      theirs <- c(theirs, integer64_halves(b))
      next
    }
    if (is_integer64(b)) b <- rep(NA, length(b))
    a <- key_form(a)
    b <- key_form(b)
    if (is.factor(a)) a <- as.character(a)
    if (is.factor(b)) b <- as.character(b)
    mine <- c(mine, list(a))
    theirs <- c(theirs, list(b))
  }
  count <- length(series$first)
  codes <- lapply(seq_along(mine), function(j) {
    distinct <- unique(mine[[j]])
    at <- match(c(mine[[j]], theirs[[j]]), distinct, nomatch = length(distinct) + 1L)
    list(code = at, count = length(distinct) + 1L)
  })
  code <- combined_codes(codes)$code
  match(code[count + seq_along(columns[[1]])], code[seq_len(count)])
}
