# Compiler settings for `make ways`: a quick build with the defines that
# pin a way (-DTOLVARIN_WAY) or cap the scratch memory a batch may hold
# (-DTOLVARIN_SCRATCH_LIMIT), passed in WAY_DEFINES.
CPPFLAGS = $(WAY_DEFINES)
CXXFLAGS = -O2
