# Shared by the test scripts: a small runner and the plain row-by-row
# computation the package's scores are checked against.

failures <- character(0)

# Runs one check; expr holds stopifnot() calls.  Every check runs, and
# done() fails the script if any did not pass.
check <- function(name, expr) {
  ok <- tryCatch({ expr; TRUE }, error = function(e) {
    message("  ", conditionMessage(e))
    FALSE
  })
  cat(if (ok) "ok  " else "FAIL", name, "\n")
  if (!ok) failures <<- c(failures, name)
  invisible(ok)
}

done <- function() {
  if (length(failures)) stop(length(failures), " check(s) failed: ", paste(failures, collapse = "; "))
}

# The value of expr and the warnings it gave, muffled.
collect_warnings <- function(expr) {
  seen <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    seen[[length(seen) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

# The condition expr signals as an error, or NULL.
error_of <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)

ln10_single <- 2.3025851249694824

# log det S from the Cholesky factor.
exact_logdet <- function(s) 2 * sum(log(diag(chol(s))))

# The exports' rule: e * ln10_single + ln m for det S = m * 10^e, 1 <= m < 10.
# Near a power of ten, e is not well determined in double precision.
compat_logdet <- function(s) {
  l10 <- exact_logdet(s) / log(10)
  e <- floor(l10)
  if (min(l10 - e, e + 1 - l10) < 1e-9) stop("determinant too close to a power of ten")
  e * ln10_single + (l10 - e) * log(10)
}

# Log density of one observed part x under N(mean, s); with constant = FALSE
# the -m/2 ln(2 pi) term is left out.
dmvnorm_log <- function(x, mean, s, logdet, constant) {
  r <- x - mean
  quad <- sum(backsolve(chol(s), r, transpose = TRUE)^2)
  -0.5 * (logdet(s) + quad + if (constant) length(x) * log(2 * pi) else 0)
}

# The observed-data log-likelihood, row by row.
direct_loglik <- function(y, mu, s, exact = FALSE, constant = FALSE) {
  logdet <- if (exact) exact_logdet else compat_logdet
  total <- 0
  for (i in seq_len(nrow(y))) {
    obs <- which(!is.na(y[i, ]))
    if (length(obs) == 0L) next
    total <- total + dmvnorm_log(y[i, obs], mu[obs], s[obs, obs, drop = FALSE], logdet, constant)
  }
  total
}

# The prior term of logpost.
direct_logprior <- function(mu, s, mu0, kappa0, nu0, lambda0, exact = FALSE) {
  logdet <- if (exact) exact_logdet else compat_logdet
  d <- mu - mu0
  -0.5 * ((nu0 + length(mu) + 2) * logdet(s) + sum(diag(solve(s, lambda0 + kappa0 * outer(d, d)))))
}

relative_close <- function(got, want, tol = 1e-12) {
  all(is.finite(got)) && all(abs(got - want) <= tol * abs(want))
}

# Draws around the complete rows' moments of y, all positive definite.
make_draws <- function(y, m, seed) {
  set.seed(seed)
  complete <- y[stats::complete.cases(y), , drop = FALSE]
  p <- ncol(y)
  mu <- t(replicate(m, colMeans(complete) * stats::runif(p, 0.9, 1.1)))
  sigmas <- lapply(seq_len(m), function(r)
    stats::cov(complete) * stats::runif(1, 0.7, 1.4) + diag(stats::runif(p, 0.1, 3), p))
  list(mu = mu, sigmas = sigmas)
}
