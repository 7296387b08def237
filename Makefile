# The package is installed into a library inside the repository, so nothing
# outside it is touched but the Debian packages that tools/setup.sh adds.
LIB := $(CURDIR)/.lib
OUT := $(CURDIR)/out
RSCRIPT := R_LIBS=$(LIB) Rscript
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R man/*.Rd src/*.cpp src/*.h \
  src/Makevars demo/* vignettes/*)

.PHONY: demo test check check-cran sanitize scalar valgrind ways fuzz bench deps install clean

demo: install
	@mkdir -p $(OUT)
	$(RSCRIPT) -e 'tolvarin_demo_png <- "$(OUT)/peaks.png"' \
	  -e 'source(system.file("demo", "peaks.R", package = "tolvarin"))'

test: install
	$(RSCRIPT) tools/run-tests.R

check: deps
	rm -rf $(OUT)/check && mkdir -p $(OUT)/check
	cd $(OUT)/check && R CMD build $(CURDIR) && \
	  _R_CHECK_SYSTEM_CLOCK_=0 R CMD check --no-manual tolvarin_*.tar.gz && \
	  ! grep -q "^Status:.*\(ERROR\|WARNING\)" tolvarin.Rcheck/00check.log

# The package built with ASan and UBSan; R itself is not instrumented, so the
# sanitizers' runtimes are preloaded into it. Any report ends the run.
SAN_LIB := $(CURDIR)/.lib-sanitize
SAN_PRELOAD = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)
SAN_ENV = LD_PRELOAD="$(SAN_PRELOAD)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

sanitize: deps
	@mkdir -p $(SAN_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk \
	  R CMD INSTALL --preclean --no-test-load --library=$(SAN_LIB) .
	@rm -f src/*.o src/*.so
	$(SAN_ENV) R_LIBS=$(SAN_LIB) Rscript tools/run-tests.R

# The test suite against a build without the vector kernels, so that the
# plain loops are proven on a processor that has the vector instructions.
SCALAR_LIB := $(CURDIR)/.lib-scalar

scalar: deps
	@mkdir -p $(SCALAR_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/scalar.mk \
	  R CMD INSTALL --preclean --no-test-load --library=$(SCALAR_LIB) .
	@rm -f src/*.o src/*.so
	R_LIBS=$(SCALAR_LIB) Rscript tools/run-tests.R

# The test suite under valgrind's memcheck: any invalid access, or a definite
# leak, fails the run.
valgrind: install
	command -v valgrind >/dev/null || \
	  { apt-get update -q && apt-get install -y -q --no-install-recommends valgrind; }
	R_LIBS=$(LIB) R -d "valgrind --error-exitcode=1 --leak-check=full \
	  --errors-for-leak-kinds=definite --suppressions=$(CURDIR)/tools/valgrind.supp" \
	  --vanilla --no-echo -f tools/run-tests.R

# Each way proven on its own: a quick build with the way pinned for every
# batch (1 scan, 2 one pass, 3 the sorted rows, 4 pieces of rows, 5 blocks
# of windows), the ways' tests and a short fuzz run against each (the scan
# pinned runs the scan's tests, as the others' sizes would take it hours);
# then a build whose batches may hold no more than 2 MiB of scratch memory
# at once, so that the ways give way to those that need less.
WAY_LIB := $(CURDIR)/.lib-way
WAY_TESTS := ^(choice|onepass|sorted|sweep)$$
SCAN_TESTS := ^scan$$
WAY_INSTALL = MAKEFLAGS=-j$$(nproc) R_MAKEVARS_USER=$(CURDIR)/tools/ways.mk \
  R CMD INSTALL --preclean --no-test-load --library=$(WAY_LIB) . >/dev/null && rm -f src/*.o src/*.so

ways: deps
	@mkdir -p $(WAY_LIB)
	for way in 1 2 3 4 5; do \
	  echo "== the way pinned to $$way"; \
	  tests='$(WAY_TESTS)'; [ $$way = 1 ] && tests='$(SCAN_TESTS)'; \
	  WAY_DEFINES=-DTOLVARIN_WAY=$$way $(WAY_INSTALL) && \
	  R_LIBS=$(WAY_LIB) Rscript tools/run-tests.R "$$tests" && \
	  R_LIBS=$(WAY_LIB) Rscript tools/fuzz.R $(or $(CALLS),1000) || exit 1; \
	done
	@echo "== scratch memory capped at 2 MiB"
	WAY_DEFINES=-DTOLVARIN_SCRATCH_LIMIT=2097152 $(WAY_INSTALL)
	R_LIBS=$(WAY_LIB) Rscript tools/run-tests.R '$(WAY_TESTS)'

fuzz: install
	$(RSCRIPT) tools/fuzz.R $(or $(CALLS),10000)

# R CMD check --as-cran with its network checks off (no network here) and
# without the PDF manual (no LaTeX); anything but "Status: OK" fails. With a
# vignette it also wants qpdf, to check that no PDF could be smaller.
check-cran: deps
	bash tools/setup.sh qpdf
	rm -rf $(OUT)/check-cran && mkdir -p $(OUT)/check-cran
	cd $(OUT)/check-cran && R CMD build $(CURDIR) && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0 \
	  R CMD check --as-cran --no-manual tolvarin_*.tar.gz && \
	  grep -q "^Status: OK" tolvarin.Rcheck/00check.log

bench: install
	bash tools/setup.sh data.table bench slider MALDIquant pracma future future.apply xts collapse python3-scipy
	QUICK=$(QUICK) $(RSCRIPT) bench/bench.R
	QUICK=$(QUICK) $(RSCRIPT) bench/ways.R
	QUICK=$(QUICK) $(RSCRIPT) bench/peaks.R
	QUICK=$(QUICK) $(RSCRIPT) bench/scipy.R
	QUICK=$(QUICK) $(RSCRIPT) bench/chunks.R
	QUICK=$(QUICK) $(RSCRIPT) bench/peers.R
	QUICK=$(QUICK) $(RSCRIPT) bench/calendar.R
	QUICK=$(QUICK) $(RSCRIPT) bench/series.R
	QUICK=$(QUICK) $(RSCRIPT) bench/maldi.R
	QUICK=$(QUICK) $(RSCRIPT) bench/layouts.R
	QUICK=$(QUICK) $(RSCRIPT) bench/match.R
	QUICK=$(QUICK) $(RSCRIPT) bench/distance.R
	$(RSCRIPT) bench/passes.R
	QUICK=$(QUICK) $(RSCRIPT) bench/memory.R

deps:
	bash tools/setup.sh Rcpp testthat knitr rmarkdown pandoc tibble data.table future future.apply \
	  future.batchtools bit64 DBI RSQLite progressr

install: $(LIB)/tolvarin/DESCRIPTION

# R CMD INSTALL of the sources leaves the vignette out, so the tarball that
# R CMD build makes, with the vignette built, is what gets installed.
$(LIB)/tolvarin/DESCRIPTION: $(SOURCES) | deps
	@mkdir -p $(LIB)
	rm -rf $(OUT)/build && mkdir -p $(OUT)/build
	cd $(OUT)/build && R CMD build $(CURDIR)
	R CMD INSTALL --preclean --no-test-load --library=$(LIB) $(OUT)/build/tolvarin_*.tar.gz

clean:
	rm -rf $(LIB) $(SAN_LIB) $(SCALAR_LIB) $(WAY_LIB) $(OUT) src/*.o src/*.so
