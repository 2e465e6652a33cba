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

# res: the draws' statuses, and the pattern and order of the first bad one.
.bad_draws_warning <- function(res, call) {
  bad <- which(res$status >= 2L)
  counts <- c(sum(res$status == 2L), sum(res$status == 3L))
  kinds <- paste(counts, c("not positive definite, scoring -Inf", "nonfinite, scoring NaN"))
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
  msg <- sprintf("%d of %d draws could not be scored (%s); the first, draw %d: %s",
                 length(bad), length(res$status), paste(kinds[counts > 0], collapse = "; "),
                 first, why)
  warning(warningCondition(msg, draws = bad, class = "pattlik_bad_draws", call = call))
}

.score_draws <- function(data, prior, mu, sigma, threads, exact, constant, gradient, call) {
  threads <- .threads(threads, call)
  exact <- .flag(exact, "exact", call)
  constant <- .flag(constant, "constant", call)
  gradient <- .flag(gradient, "gradient", call)
  if (!inherits(data, "pattlik_data")) data <- .prepare(data, "data", call)
  prior_handle <- if (is.null(prior)) NULL else .prior_handle(prior, data$variables, call)
  draws <- .draws(mu, sigma, data$variables, call)
  engine <- if (gradient) C_gradient else C_score
  res <- .engine(call, .Call(engine, data$handle, prior_handle, draws$mean, draws$cov, threads,
                             exact, constant, call))
  # The engine's scores as they are: -Inf (zero density) for a covariance that
  # is not positive definite, NaN for a draw that is not finite, as the
  # engine's other callers give them.
  score <- res$score
  names(score) <- draws$names
  attr(score, "status") <- structure(res$status + 1L, levels = .status_levels, class = "factor")
  if (gradient) {
    m <- length(score)
    p <- length(data$variables)
    attr(score, "grad_mean") <- matrix(res$grad_mean, m, p, byrow = TRUE,
                                       dimnames = list(draws$names, data$variables))
    attr(score, "grad_cov") <- array(res$grad_cov, c(p, p, m),
                                     dimnames = list(data$variables, data$variables, draws$names))
  }
  if (any(res$status >= 2L)) {
    if (gradient) {
      # The gradient gives no detail of a draw; the first bad one is scored
      # again, alone, for the warning's description.
      first <- which(res$status >= 2L)[1]
      detail <- .engine(call, .Call(C_score, data$handle, prior_handle,
                                    draws$mean[, first, drop = FALSE],
                                    draws$cov[, , first, drop = FALSE], 1L, exact, constant, call))
      res$pattern <- res$order <- integer(length(score))
      res$pattern[first] <- detail$pattern
      res$order[first] <- detail$order
    }
    .bad_draws_warning(res, call)
  }
  score
}

loglik <- function(data, mu, sigma, threads = 1, exact = FALSE, constant = FALSE,
                   gradient = FALSE) {
  .score_draws(data, NULL, mu, sigma, threads, exact, constant, gradient, sys.call())
}

logpost <- function(data, mu, sigma, prior, threads = 1, exact = FALSE, constant = FALSE,
                    gradient = FALSE) {
  call <- sys.call()
  if (!inherits(prior, "pattlik_prior")) .fail(call, "prior: give a prior made by pattlik_prior()")
  .score_draws(data, prior, mu, sigma, threads, exact, constant, gradient, call)
}
