# Scores against the row-by-row computation, for every option, and the
# forms of input that must score alike.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- as.matrix(airquality[, 1:4])
y[c(5, 40), ] <- NA  # rows with nothing observed are skipped
d <- pattlik_data(y)
m <- 5
draws <- make_draws(y, m, seed = 7)
mu <- draws$mu
sigmas <- draws$sigmas

# A second data set: six variables, many patterns, one with a single variable.
set.seed(11)
z <- matrix(rnorm(60 * 6), 60, 6) %*% chol(0.5 + diag(0.5, 6)) + rep(1:6, each = 60)
z[cbind(sample(60, 70, TRUE), sample(6, 70, TRUE))] <- NA
z[7, -3] <- NA
z_draws <- make_draws(z, 4, seed = 3)

prior <- list(mu0 = c(40, 180, 10, 78), kappa0 = 0.2, nu0 = 7,
              lambda0 = diag(c(1000, 8000, 12, 90)))
pr <- do.call(pattlik_prior, prior)

options_table <- expand.grid(exact = c(FALSE, TRUE), constant = c(FALSE, TRUE))
for (i in seq_len(nrow(options_table))) {
  exact <- options_table$exact[i]
  constant <- options_table$constant[i]
  label <- sprintf("exact = %s, constant = %s", exact, constant)
  want <- vapply(1:m, function(r) direct_loglik(y, mu[r, ], sigmas[[r]], exact, constant), 0)
  check(paste("loglik matches the row-by-row sum,", label), {
    got <- loglik(d, mu, sigmas, exact = exact, constant = constant)
    stopifnot(relative_close(as.vector(got), want), all(attr(got, "status") == "ok"))
  })
  check(paste("logpost adds the prior term,", label), {
    got <- logpost(d, mu, sigmas, pr, exact = exact, constant = constant)
    term <- vapply(1:m, function(r) with(prior, direct_logprior(mu[r, ], sigmas[[r]], mu0, kappa0,
                                                                 nu0, lambda0, exact)), 0)
    stopifnot(relative_close(as.vector(got), want + term))
  })
  check(paste("many patterns and a one-variable pattern,", label), {
    want_z <- vapply(1:4, function(r)
      direct_loglik(z, z_draws$mu[r, ], z_draws$sigmas[[r]], exact, constant), 0)
    got <- loglik(z, z_draws$mu, z_draws$sigmas, exact = exact, constant = constant)
    stopifnot(relative_close(as.vector(got), want_z))
  })
}

check("the exports' log-determinant differs from the natural one at the test's tolerance", {
  compat <- loglik(d, mu, sigmas)
  exact <- loglik(d, mu, sigmas, exact = TRUE)
  stopifnot(!relative_close(as.vector(compat), as.vector(exact)))
})

check("the constant is -0.5 ln(2 pi) per observed value", {
  with_constant <- loglik(d, mu, sigmas, exact = TRUE, constant = TRUE)
  without <- loglik(d, mu, sigmas, exact = TRUE)
  stopifnot(relative_close(as.vector(with_constant - without),
                           rep(-0.5 * log(2 * pi) * sum(!is.na(y)), m)))
})

same <- function(a, b) identical(as.vector(a), as.vector(b))
base <- loglik(d, mu, sigmas)
check("a list, an array, and one draw at a time score alike", {
  one_by_one <- vapply(1:m, function(r) as.vector(loglik(d, mu[r, ], sigmas[[r]])), 0)
  stopifnot(same(loglik(d, mu, simplify2array(sigmas)), base), same(one_by_one, base),
            same(loglik(d, mu[2, , drop = FALSE], sigmas[2]), base[2]))
})
check("raw data, a data frame and prepared data score alike", {
  stopifnot(same(loglik(y, mu, sigmas), base),
            same(loglik(as.data.frame(y), mu, sigmas), base))
})
check("the scores are the same for every thread count", {
  for (threads in c(2, 3, 8)) stopifnot(identical(loglik(d, mu, sigmas, threads = threads), base))
})
check("only the upper triangle is read", {
  garbled <- lapply(sigmas, function(s) { s[lower.tri(s)] <- NaN; s })
  stopifnot(identical(loglik(d, mu, garbled), base))
})
check("integer data, means and covariances score as their double values", {
  as_integer <- function(x) { x <- round(x); storage.mode(x) <- "integer"; x }
  yi <- as_integer(y)
  mui <- as_integer(mu)
  si <- lapply(sigmas, as_integer)
  want <- loglik(pattlik_data(yi * 1), mui * 1, lapply(si, function(s) s * 1))
  stopifnot(is.integer(yi), is.integer(mui), all(is.finite(want)),
            identical(loglik(pattlik_data(yi), mui, si), want))
})
check("row names of the means name the scores", {
  named <- mu
  rownames(named) <- paste0("draw", 1:m)
  stopifnot(identical(names(loglik(d, named, sigmas)), paste0("draw", 1:m)))
})
check("no draws give no scores", {
  none <- loglik(d, mu[0, , drop = FALSE], list())
  stopifnot(length(none) == 0, is.factor(attr(none, "status")))
})

done()
