# Compiler settings for `make scalar`: the module without its vector
# kernels, as on a processor without SSE2 or AVX2.
CPPFLAGS = -DTOLVARIN_SCALAR
