# Prepared data: the engine's handle, the variable names and the pattern table.

.fail <- function(call, ...) {
  stop(errorCondition(paste0(...), class = "pattlik_error", call = call))
}

# Errors the C glue raises (on the user's call, naming the argument) get the
# package's condition class too.
.engine <- function(call, expr) {
  tryCatch(expr, error = function(e)
    stop(errorCondition(conditionMessage(e), class = "pattlik_error", call = call)))
}

.quote_names <- function(x, most = 5L) {
  shown <- paste0("'", x[seq_len(min(length(x), most))], "'", collapse = ", ")
  if (length(x) > most) paste0(shown, ", ...") else shown
}

.describe <- function(x) {
  if (is.factor(x)) "a factor"
  else if (is.character(x)) "character"
  else if (is.logical(x)) "logical"
  else if (is.complex(x)) "complex"
  else if (is.list(x)) "a list"
  else paste0("of class '", class(x)[1], "'")
}

# Every variable needs a usable name, since draws are matched by name.
.check_variable_names <- function(names, p, arg, call) {
  if (is.null(names)) return(paste0("V", seq_len(p)))
  names <- as.character(names)
  unnamed <- which(is.na(names) | names == "")
  if (length(unnamed))
    .fail(call, arg, ": variable ", unnamed[1], " has no name; name every column or none")
  twice <- names[duplicated(names)]
  if (length(twice))
    .fail(call, arg, ": variable name ", .quote_names(twice[1]), " is used more than once")
  names
}

# The data as a double matrix, rows by variables (the caller's own when it is
# one already: no copy), and the variable names.
# A logical column holding only NA (as read.csv gives for an empty column) is
# a variable with nothing observed.
.data_matrix <- function(x, arg, call) {
  if (is.data.frame(x)) {
    if (ncol(x) < 1) .fail(call, arg, ": the data frame has no columns")
    for (j in seq_along(x)) {
      column <- x[[j]]
      plain <- is.null(dim(column))
      if (!plain || !(is.numeric(column) || (is.logical(column) && all(is.na(column))))) {
        label <- if (nzchar(names(x)[j])) paste0("'", names(x)[j], "'") else j
        .fail(call, arg, ": column ", label, " is ",
              if (plain) .describe(column) else "a matrix", ", not numeric")
      }
    }
    y <- matrix(as.double(unlist(x, use.names = FALSE)), nrow(x), ncol(x))
    names <- names(x)
  } else if (is.matrix(x)) {
    if (!(is.numeric(x) || (is.logical(x) && all(is.na(x)))))
      .fail(call, arg, ": a ", typeof(x), " matrix; give a numeric matrix or a data frame")
    if (ncol(x) < 1) .fail(call, arg, ": the matrix has no columns")
    names <- colnames(x)
    y <- if (is.double(x)) x else matrix(as.double(x), nrow(x), ncol(x))
  } else {
    .fail(call, arg, ": give a data frame or a numeric matrix, not ", .describe(x))
  }
  list(values = y, variables = .check_variable_names(names, ncol(y), arg, call))
}

.prepare <- function(x, arg, call) {
  y <- .data_matrix(x, arg, call)
  variables <- y$variables
  handle <- .engine(call, .Call(C_data_from_rows, y$values, variables, arg, call))
  info <- .engine(call, .Call(C_data_info, handle, call))
  table <- data.frame(pattern = seq_along(info$rows), rows = info$rows)
  # A list column: each pattern's variable names, printed comma-separated.
  table$observed <- lapply(info$vars, function(v) variables[v])
  # The rows as given are kept for pattlik_impute: the double matrix the
  # engine read (the caller's own when it is one) and the object the caller
  # passed, whose kind and names the completed data take.  Neither is a copy.
  structure(list(handle = handle, variables = variables, rows = info$nrows,
                 skipped = info$skipped, bytes = info$bytes, patterns = table,
                 values = y$values, source = x),
            class = "pattlik_data")
}

pattlik_data <- function(x) {
  .prepare(x, "x", sys.call())
}

print.pattlik_data <- function(x, ...) {
  vars <- x$variables
  shown <- if (length(vars) > 8L) c(vars[1:8], "...") else vars
  cat("<pattlik_data>\n")
  cat(sprintf("variables: %d (%s)\n", length(vars), paste(shown, collapse = ", ")))
  cat(sprintf("rows:      %s scored, %s skipped (nothing observed)\n",
              format(x$rows), format(x$skipped)))
  cat(sprintf("patterns:  %d\n", nrow(x$patterns)))
  if (!.Call(C_handle_held, x$handle))
    cat("(the engine's handle is no longer held: prepare the data again to score)\n")
  invisible(x)
}

patterns <- function(data, ...) UseMethod("patterns")

patterns.pattlik_data <- function(data, ...) data$patterns

patterns.default <- function(data, ...) .prepare(data, "data", sys.call())$patterns
