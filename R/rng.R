# Makes the calling function leave the random-number state as it found it.
#
# Each routine opens R's random-number scope, as a compiled routine that may
# draw must, though none of ours draws: the scope reads the generator's state
# on entry and writes it back on exit. In a session that has drawn no random
# number yet there is no `.Random.seed`, so the scope seeds the generator
# and leaves a `.Random.seed` behind. That is a change of state no number
# was drawn for, and `future` warns of it in every worker ("UNRELIABLE
# VALUE"). So a `.Random.seed` that was absent is removed again when the
# caller exits, on error too; one that was there was written back unchanged
# and is left as it is.
#
# Called first thing in the caller rather than wrapped around its `.Call()`:
# a call evaluated inside a wrapper would make the wrapper, not the exported
# function, the call that the routines' warnings name.
keep_random_state <- function(frame = parent.frame()) {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    return(invisible())
  }
  do.call(on.exit, list(quote(drop_random_seed()), add = TRUE), envir = frame)
  invisible()
}

drop_random_seed <- function() {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
