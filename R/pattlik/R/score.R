# Scores: one per draw, with the engine's status of each as a factor.

.status_levels <- c("ok", "ill-conditioned", "not-positive-definite", "nonfinite")

.threads <- function(threads, call) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
      threads != floor(threads) || threads > .Machine$integer.max)
    .fail(call, "threads: give one whole number, at least 1")
  as.integer(threads)
}

.flag <- function(x, what, call) {
  if (!isTRUE(x) && !isFALSE(x)) .fail(call, what, ": give TRUE or FALSE")
  x
}

.bad_draws_warning <- function(res, call) {
  bad <- which(res$status >= 2L)
  counts <- c(sum(res$status == 2L), sum(res$status == 3L))
  kinds <- paste(counts, c("not positive definite", "nonfinite"))[counts > 0]
  first <- bad[1]
  order <- res$order[first]
  why <- if (res$status[first] == 3L) {
    "its mean or covariance holds NA, NaN or an infinite value"
  } else if (res$pattern[first] == 0L) {
    sprintf("its covariance, in the prior term, is not positive definite (leading %d x %d block)",
            order, order)
  } else {
    sprintf("its block over pattern %d's variables is not positive definite (leading %d x %d block)",
            res$pattern[first], order, order)
  }
  msg <- sprintf("%d of %d draws could not be scored and score -Inf (%s); the first, draw %d: %s",
                 length(bad), length(res$status), paste(kinds, collapse = ", "), first, why)
  warning(warningCondition(msg, draws = bad, class = "pattlik_bad_draws", call = call))
}

.score_draws <- function(data, prior, mu, sigma, threads, exact, constant, call) {
  threads <- .threads(threads, call)
  exact <- .flag(exact, "exact", call)
  constant <- .flag(constant, "constant", call)
  if (!inherits(data, "pattlik_data")) data <- .prepare(data, "data", call)
  prior_handle <- if (is.null(prior)) NULL else .prior_handle(prior, data$variables, call)
  draws <- .draws(mu, sigma, data$variables, call)
  res <- .engine(call, .Call(C_score, data$handle, prior_handle, draws$mean, draws$cov, threads,
                             exact, constant, call))
  score <- res$score
  # A draw that cannot be scored has zero density, whatever made it so.
  score[res$status >= 2L] <- -Inf
  names(score) <- draws$names
  attr(score, "status") <- structure(res$status + 1L, levels = .status_levels, class = "factor")
  if (any(res$status >= 2L)) .bad_draws_warning(res, call)
  score
}

loglik <- function(data, mu, sigma, threads = 1, exact = FALSE, constant = FALSE) {
  .score_draws(data, NULL, mu, sigma, threads, exact, constant, sys.call())
}

logpost <- function(data, mu, sigma, prior, threads = 1, exact = FALSE, constant = FALSE) {
  call <- sys.call()
  if (!inherits(prior, "pattlik_prior")) .fail(call, "prior: give a prior made by pattlik_prior()")
  .score_draws(data, prior, mu, sigma, threads, exact, constant, call)
}
