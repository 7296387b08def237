#!/usr/bin/env bash
# Installs, from Debian's packages, R and the R packages (Rcpp, testthat,
# knitr, rmarkdown, data.table, bench, slider, tibble, MALDIquant, pracma,
# future, future.apply, future.batchtools, batchtools, bit64, xts, DBI,
# RSQLite, progressr, roxygen2, collapse) or
# programs (pandoc, qpdf, python3-scipy) named as arguments when they are
# missing.
set -euo pipefail

declare -A debian=([Rcpp]=r-cran-rcpp [testthat]=r-cran-testthat
                   [knitr]=r-cran-knitr [rmarkdown]=r-cran-rmarkdown
                   [data.table]=r-cran-data.table [bench]=r-cran-bench
                   [slider]=r-cran-slider [tibble]=r-cran-tibble
                   [MALDIquant]=r-cran-maldiquant [pracma]=r-cran-pracma
                   [future]=r-cran-future [future.apply]=r-cran-future.apply
                   [future.batchtools]=r-cran-future.batchtools
                   [batchtools]=r-cran-batchtools
                   [bit64]=r-cran-bit64 [xts]=r-cran-xts [DBI]=r-cran-dbi
                   [RSQLite]=r-cran-rsqlite [progressr]=r-cran-progressr
                   [roxygen2]=r-cran-roxygen2 [collapse]=r-cran-collapse)
# Programs are looked for on the PATH rather than among R's packages.
declare -A program=([pandoc]=pandoc [qpdf]=qpdf)
# Python modules of Debian's own python3, looked for by importing them.
declare -A python=([python3-scipy]=scipy)
missing=()
if ! command -v Rscript >/dev/null 2>&1 || ! command -v R >/dev/null 2>&1 ||
   [ ! -f /usr/share/R/include/R.h ]; then
  missing+=(r-base-dev)
fi
for pkg in "$@"; do
  if [ -v "program[$pkg]" ]; then
    command -v "$pkg" >/dev/null 2>&1 || missing+=("${program[$pkg]}")
  elif [ -v "python[$pkg]" ]; then
    /usr/bin/python3 -c "import ${python[$pkg]}" >/dev/null 2>&1 || missing+=("$pkg")
  elif [ ${#missing[@]} -gt 0 ] && [ "${missing[0]}" = r-base-dev ] ||
     ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("${debian[$pkg]}")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "tolvarin needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
