# The package is installed into a library inside the repository, so nothing
# outside it is touched but the Debian packages that tools/setup.sh adds.
LIB := $(CURDIR)/.lib
OUT := $(CURDIR)/out
RSCRIPT := R_LIBS=$(LIB) Rscript
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/Makevars demo/*)

.PHONY: demo test check bench deps install clean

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

bench: install
	bash tools/setup.sh data.table bench
	$(RSCRIPT) bench/bench.R

deps:
	bash tools/setup.sh Rcpp testthat

install: $(LIB)/tolvarin/DESCRIPTION

$(LIB)/tolvarin/DESCRIPTION: $(SOURCES) | deps
	@mkdir -p $(LIB)
	R CMD INSTALL --no-test-load --library=$(LIB) .

clean:
	rm -rf $(LIB) $(OUT) src/*.o src/*.so
