# Fails when a top-level name is defined in more than one file of R/ (or
# twice in one), since the file read last would silently win, or when a
# name of the package masks a function of base R.
files <- sort(list.files("R", pattern = "[.][Rr]$", full.names = TRUE))
defined <- do.call(rbind, lapply(files, function(file) {
  exprs <- parse(file, keep.source = FALSE)
  names <- unlist(lapply(exprs, function(e) {
    if (is.call(e) && as.character(e[[1]]) %in% c("<-", "=", "<<-") &&
        (is.name(e[[2]]) || is.character(e[[2]]))) as.character(e[[2]])
  }))
  if (length(names) == 0) return(NULL)
  data.frame(name = names, file = basename(file))
}))
problems <- character()
twice <- defined[defined$name %in% defined$name[duplicated(defined$name)], ]
for (name in unique(twice$name)) {
  problems <- c(problems, sprintf("`%s` is defined more than once: %s", name,
    paste(twice$file[twice$name == name], collapse = ", ")))
}
base_names <- ls(baseenv(), all.names = TRUE)
masking <- setdiff(intersect(defined$name, base_names), "_PACKAGE")
for (name in masking) {
  problems <- c(problems, sprintf("`%s` (%s) masks base R's function of that name",
    name, defined$file[defined$name == name][1]))
}
if (length(problems) > 0) {
  writeLines(problems)
  quit(status = 1)
}
cat(sprintf("%d top-level names in %d files: each defined once, none masking base R\n",
            nrow(defined), length(files)))
