# pattlik from R: scores of normal-model parameter draws against data with
# NA for missing values, through dyn.load and .C.
#
#   source("R/pattlik.R"); pattlik_load("build/libpattlik.so")
#   pats <- pattlik_patterns(airquality[, 1:4])
#   scores <- pattlik_loglik(pats, mu, sigma)   # mu M x p, sigma p x p x M or a list

.pattlik <- new.env()

pattlik_load <- function(path = Sys.getenv("PATTLIK_LIBRARY")) {
  if (!nzchar(path)) stop("pattlik: give the library's path or set PATTLIK_LIBRARY")
  dll <- dyn.load(path)
  .pattlik$secdb <- getNativeSymbolInfo("secdb", dll)
  .pattlik$thrdb <- getNativeSymbolInfo("thrdb", dll)
  invisible(dll)
}

# Rows grouped by missing-data pattern in order of first appearance, rows
# kept in order within a pattern, all-missing rows dropped.
pattlik_patterns <- function(data) {
  y <- as.matrix(data)
  if (!is.numeric(y) && !all(is.na(y))) stop("pattlik: data must be numeric")
  storage.mode(y) <- "double"
  if (ncol(y) < 1) stop("pattlik: data needs at least one column")
  if (any(is.infinite(y))) stop("pattlik: observed values must be finite")
  seen <- !is.na(y)
  rows <- which(rowSums(seen) > 0)
  key <- vapply(rows, function(i) paste(as.integer(seen[i, ]), collapse = ""), "")
  keys <- unique(key)
  group <- match(key, keys)
  observed <- lapply(keys, function(k) which(strsplit(k, "")[[1]] == "1"))
  counts <- tabulate(group, length(keys))
  patvar <- matrix(0, length(keys), max(1, lengths(observed)))
  for (k in seq_along(observed)) patvar[k, seq_along(observed[[k]])] <- observed[[k]]
  order <- rows[order(group)]
  structure(list(ydata = y[order, , drop = FALSE], patrow = c(1, 1 + cumsum(counts)),
                 patnvar = as.double(lengths(observed)), patvar = patvar, order = order,
                 dropped = which(rowSums(seen) == 0), observed = observed, counts = counts,
                 nvars = ncol(y)),
            class = "pattlik_patterns")
}

.pattlik_as_patterns <- function(x) if (inherits(x, "pattlik_patterns")) x else pattlik_patterns(x)

.pattlik_finite <- function(x, name) {
  if (!is.numeric(x) || any(!is.finite(x))) stop("pattlik: ", name, " must be finite numbers")
}

# Draw matrix M x (p + p(p+1)/2): the mean, then the upper triangle of the
# covariance by columns.  sigma: p x p (mu a vector or 1 x p), p x p x M or a
# list.
.pattlik_draws <- function(mu, sigma, p) {
  if (is.list(sigma)) {
    if (!all(vapply(sigma, function(s) identical(dim(s), c(p, p)), TRUE)))
      stop("pattlik: every covariance must be ", p, " x ", p)
    sigma <- array(unlist(sigma), c(p, p, length(sigma)))
  }
  if (length(dim(sigma)) == 2 && (is.null(dim(mu)) || identical(dim(mu), c(1L, p)))) {
    sigma <- array(sigma, c(dim(sigma), 1))
    mu <- matrix(mu, 1)
  }
  m <- dim(sigma)[3]
  if (length(dim(sigma)) != 3 || !identical(dim(sigma), c(p, p, m)) ||
      !identical(dim(mu), c(m, p)))
    stop("pattlik: give mu of length ", p, " (or 1 x ", p, ") with a ", p, " x ", p,
         " sigma, or mu M x ", p, " with M covariances")
  upper <- upper.tri(diag(p), diag = TRUE)
  packed <- matrix(apply(sigma, 3, function(s) s[upper]), nrow = m, byrow = TRUE)
  .pattlik_finite(mu, "mu")
  .pattlik_finite(packed, "sigma (upper triangle)")
  draws <- cbind(mu, packed)
  storage.mode(draws) <- "double"
  draws
}

# .C prefills nothing and returns no status: the output starts as NA, and a
# draw the library abandoned keeps it.  A scored draw may be NaN, which
# is.na also flags, hence the test against is.nan.
.pattlik_first_unscored <- function(out) {
  which(is.na(out) & !is.nan(out))[1]
}

.pattlik_score <- function(name, pats, mu, sigma, extra) {
  if (is.null(.pattlik[[name]])) pattlik_load()
  draws <- .pattlik_draws(mu, sigma, pats$nvars)
  m <- nrow(draws)
  if (m == 0) return(numeric(0))
  args <- c(list(as.double(nrow(pats$ydata)), as.double(pats$nvars),
                 as.double(length(pats$patnvar)), as.double(m), 0, draws, pats$patrow,
                 pats$ydata, pats$patnvar, pats$patvar),
            extra, list(out = rep(NA_real_, m)))
  # .C hands an integer vector over as int*, which the library would read as
  # doubles past its end.
  if (!all(vapply(args, is.double, TRUE))) stop("pattlik: an argument is not stored as double")
  out <- do.call(.C, c(list(.pattlik[[name]]), args, NAOK = TRUE))$out
  first <- .pattlik_first_unscored(out)
  if (!is.na(first)) {
    stop(structure(class = c("pattlik_error", "error", "condition"), list(
      message = sprintf("pattlik: draw %d (1-based) was not scored; see the report on standard output",
                        first),
      call = sys.call(-1), draw = first, scores = out)))
  }
  out
}

# Observed-data log-likelihood of each draw, without the 2*pi constant.
pattlik_loglik <- function(data, mu, sigma) {
  .pattlik_score("secdb", .pattlik_as_patterns(data), mu, sigma, list())
}

# pattlik_loglik plus the log normal-inverse-Wishart prior density of each
# draw without constants.
pattlik_logpost <- function(data, mu, sigma, mu0, kappa0, nu0, lambda0) {
  pats <- .pattlik_as_patterns(data)
  p <- pats$nvars
  lambda0 <- as.matrix(lambda0)
  if (length(mu0) != p || !identical(dim(lambda0), c(p, p)) || length(kappa0) != 1 ||
      length(nu0) != 1)
    stop("pattlik: mu0 needs ", p, " values, lambda0 ", p, " x ", p, ", kappa0 and nu0 one")
  for (x in list(mu0, kappa0, nu0, lambda0)) .pattlik_finite(x, "the prior")
  extra <- lapply(list(mu0, kappa0, nu0, lambda0), as.double)
  .pattlik_score("thrdb", pats, mu, sigma, extra)
}
