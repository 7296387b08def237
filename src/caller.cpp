#include "caller.h"

// sys.calls() in a function of its own gives that function's call last, so
// the last but one is the call of the function that made the .Call.
SEXP caller_call() {
  SEXP body = PROTECT(Rf_lang1(Rf_install("sys.calls")));
  SEXP make = PROTECT(Rf_lang3(Rf_install("function"), R_NilValue, body));
  SEXP look = PROTECT(Rf_lang1(PROTECT(Rf_eval(make, R_BaseEnv))));
  SEXP calls = PROTECT(Rf_eval(look, R_BaseEnv));
  SEXP call = R_NilValue;
  for (SEXP c = calls; c != R_NilValue && CDR(c) != R_NilValue; c = CDR(c)) call = CAR(c);
  UNPROTECT(5);
  return call;
}
