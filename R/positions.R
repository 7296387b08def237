# Positions come as numbers, POSIXct times, Dates or difftimes. The R
# functions work on their plain doubles (seconds, days, the difftime's own
# units) and give results back in the positions' class, from a zero-length
# copy of the positions kept aside (`proto`).

# "POSIXct", "Date", "difftime" or "number".
position_kind <- function(x) {
  if (inherits(x, "POSIXct")) return("POSIXct")
  if (inherits(x, "Date")) return("Date")
  if (inherits(x, "difftime")) return("difftime")
  "number"
}

is_time <- function(x) position_kind(x) != "number"

# The units a kind's doubles count in, as difftime names them; NULL for
# numbers.
position_units <- function(proto) {
  switch(position_kind(proto),
         POSIXct = "secs", Date = "days", difftime = units(proto), number = NULL)
}

# A POSIXlt column or bound is taken as the POSIXct it stands for.
as_time_or_number <- function(x) {
  if (inherits(x, "POSIXlt")) as.POSIXct(x) else x
}

# Plain doubles, with every attribute (class, time zone, units) dropped.
strip <- function(x) {
  if (is.double(x) && is.null(attributes(x))) return(x)
  x <- as.double(unclass(x))
  attributes(x) <- NULL
  x
}

# Doubles given back in the class (and time zone, or units) of the positions.
restore <- function(x, proto) {
  switch(position_kind(proto),
         POSIXct = .POSIXct(x, tz = attr(proto, "tzone")),
         Date = .Date(x),
         difftime = .difftime(x, units(proto)),
         number = x)
}

# A length along the positions given back in their kind: a number for
# numbers, a difftime for times and dates. Lengths of difftimes are in their
# units and of Dates in days, as R's subtraction gives them; of POSIXct
# times, whose numbers are seconds, in the units that difftime() would
# choose for the `typical` lengths (by default all of them), the largest
# unit in which their median is at least 1, from seconds to days. The
# seconds are then divided by 60, 3600 or 86400 as difftime() divides them,
# which rounds: the lengths in seconds are what the caller compares.
restore_length <- function(x, proto, typical = x) {
  units <- position_units(proto)
  if (is.null(units)) return(x)
  if (position_kind(proto) == "POSIXct") {
    units <- readable_units(typical)
    if (units != "secs") x <- x / c(mins = 60, hours = 3600, days = 86400)[[units]]
  }
  .difftime(x, units)
}

# The units of lengths of seconds a reader would read: the largest of
# "secs", "mins", "hours" and "days" in which the median of those lengths
# that are finite and above 0 is at least 1 (seconds when there is none),
# by difftime()'s thresholds.
readable_units <- function(seconds) {
  seconds <- seconds[is.finite(seconds) & seconds > 0]
  if (length(seconds) == 0) return("secs")
  typical <- stats::median(seconds)
  if (typical < 60) "secs" else if (typical < 3600) "mins"
  else if (typical < 86400) "hours" else "days"
}

# A distance along the positions (a half-width), as a number in their units:
# a difftime is converted; a plain number is taken in those units as it is.
distance_number <- function(distance, proto, arg) {
  if (!inherits(distance, "difftime")) return(distance)
  units <- position_units(proto)
  if (is.null(units)) {
    stop_argument(arg, "a number for positions that are numbers", describe(distance))
  }
  strip(as.double(distance, units = units))
}

# Whether bounds are of the positions' kind.
same_kind <- function(bounds, proto) {
  position_kind(bounds) == position_kind(proto)
}

# What bounds for such positions must be, in words.
kind_of <- function(proto) {
  switch(position_kind(proto),
         POSIXct = "POSIXct times, as the positions are",
         Date = "Dates, as the positions are",
         difftime = "difftimes, as the positions are",
         number = "numbers, as the positions are")
}
