// The call that R's own warnings name for a warning raised in a .Call: that
// of the function that made the .Call, or NULL from the top level. A warning
// raised under unwind protection would otherwise name the protection's
// frame, which has no call.
#ifndef TOLVARIN_CALLER_H
#define TOLVARIN_CALLER_H

#include <Rinternals.h>

// Read from R's stack of calls; it evaluates R code, so it is called only
// where a warning is raised, inside the unwind protection around it. The
// result is unprotected.
SEXP caller_call();

#endif
