# Gradients of loglik and logpost against finite differences of the scores,
# with the convention that a free off-diagonal element's derivative is
# 2 G[i, j]; and what gradient = TRUE leaves as it was.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- as.matrix(airquality[, 1:4])
d <- pattlik_data(y)
draws <- make_draws(y, 3, seed = 17)

# Six variables, many patterns, one of them a single variable.
set.seed(11)
z <- matrix(rnorm(60 * 6), 60, 6) %*% chol(0.5 + diag(0.5, 6)) + rep(1:6, each = 60)
z[cbind(sample(60, 70, TRUE), sample(6, 70, TRUE))] <- NA
z[7, -3] <- NA
dz <- pattlik_data(z)
z_draws <- make_draws(z, 2, seed = 3)
z_prior <- pattlik_prior(1:6, 0.5, 9, diag(2, 6) + 0.3)

# Fourth-order central differences of the score in each free parameter: the
# means, the diagonal, and each off-diagonal pair moved together.
finite_differences <- function(score, mu, s) {
  p <- length(mu)
  step <- function(bump, h) (8 * (bump(h) - bump(-h)) - (bump(2 * h) - bump(-2 * h))) / (12 * h)
  g_mean <- vapply(seq_len(p), function(j) step(function(t) {
    m <- mu
    m[j] <- m[j] + t
    score(m, s)
  }, 1e-3 * sqrt(s[j, j])), 0)
  g_cov <- matrix(NA_real_, p, p)
  for (j in seq_len(p)) for (i in seq_len(j)) {
    g_cov[i, j] <- g_cov[j, i] <- step(function(t) {
      v <- s
      v[i, j] <- v[i, j] + t
      if (i != j) v[j, i] <- v[j, i] + t
      score(mu, v)
    }, 1e-3 * sqrt(s[i, i] * s[j, j]))
  }
  list(mean = g_mean, cov = g_cov)
}

# The derivative in each free element: G[i, i] on the diagonal, 2 G[i, j] off it.
free_derivative <- function(g) g * (2 - diag(nrow(g)))

cases <- list(
  list(name = "loglik, airquality, three draws in one call", data = d, mu = draws$mu,
       sigmas = draws$sigmas, score = function(data, mu, s, ...) loglik(data, mu, s, ...)),
  list(name = "logpost, six variables and many patterns", data = dz, mu = z_draws$mu,
       sigmas = z_draws$sigmas,
       score = function(data, mu, s, ...) logpost(data, mu, s, z_prior, ...)))

for (case in cases) {
  # The natural log-determinant, so that the score is smooth where it is
  # differenced; the exports' rule has the same gradient (checked below).
  got <- case$score(case$data, case$mu, case$sigmas, exact = TRUE, gradient = TRUE)
  g_mean <- attr(got, "grad_mean")
  g_cov <- attr(got, "grad_cov")
  check(paste("gradients match finite differences:", case$name), {
    for (r in seq_len(nrow(case$mu))) {
      fd <- finite_differences(function(m, s) as.vector(case$score(case$data, m, s, exact = TRUE)),
                               case$mu[r, ], case$sigmas[[r]])
      stopifnot(all(abs(g_mean[r, ] - fd$mean) < 1e-6 * abs(fd$mean)),
                all(abs(free_derivative(g_cov[, , r]) - fd$cov) < 1e-6 * abs(fd$cov)),
                isSymmetric(unname(g_cov[, , r])))
    }
  })
  check(paste("the scores and statuses are those without gradients:", case$name), {
    plain <- case$score(case$data, case$mu, case$sigmas, exact = TRUE)
    stopifnot(identical(as.vector(got), as.vector(plain)),
              identical(attr(got, "status"), attr(plain, "status")))
  })
  check(paste("the exports' log-determinant and the constant leave the gradient as it is:",
              case$name), {
    other <- case$score(case$data, case$mu, case$sigmas, constant = TRUE, gradient = TRUE)
    stopifnot(identical(attr(other, "grad_mean"), g_mean), identical(attr(other, "grad_cov"), g_cov))
  })
}

vars <- colnames(y)
named_mu <- draws$mu
rownames(named_mu) <- c("a", "b", "c")
colnames(named_mu) <- vars
g <- loglik(d, named_mu, draws$sigmas, gradient = TRUE)
check("gradient = FALSE keeps the scores' shape: no gradient attributes", {
  stopifnot(identical(names(attributes(loglik(d, named_mu, draws$sigmas))), c("names", "status")))
})
check("grad_mean is M x p and grad_cov p x p x M, named by draws and variables", {
  stopifnot(identical(dim(attr(g, "grad_mean")), c(3L, 4L)),
            identical(dimnames(attr(g, "grad_mean")), list(c("a", "b", "c"), vars)),
            identical(dim(attr(g, "grad_cov")), c(4L, 4L, 3L)),
            identical(dimnames(attr(g, "grad_cov")), list(vars, vars, c("a", "b", "c"))))
  one <- loglik(d, draws$mu[1, ], draws$sigmas[[1]], gradient = TRUE)
  stopifnot(identical(dim(attr(one, "grad_mean")), c(1L, 4L)),
            identical(dim(attr(one, "grad_cov")), c(4L, 4L, 1L)))
})
check("draws named in another order give gradients in the data's order", {
  perm <- c(3, 1, 4, 2)
  s_perm <- lapply(draws$sigmas, function(s) `dimnames<-`(s, list(vars, vars))[perm, perm])
  permuted <- loglik(d, named_mu[, perm], s_perm, gradient = TRUE)
  stopifnot(identical(attr(permuted, "grad_mean"), attr(g, "grad_mean")),
            identical(attr(permuted, "grad_cov"), attr(g, "grad_cov")))
})
check("the gradients are the same for every thread count", {
  stopifnot(identical(loglik(d, named_mu, draws$sigmas, threads = 3, gradient = TRUE), g))
})

check("a draw that cannot be scored has NaN gradients and the same warning", {
  bad_mu <- draws$mu
  bad_mu[3, 3] <- NA
  bad <- draws$sigmas
  # First the one whose description takes the pattern and block from the engine.
  bad[[2]][1, 2] <- bad[[2]][2, 1] <- -2 * sqrt(bad[[2]][1, 1] * bad[[2]][2, 2])
  with_gradient <- collect_warnings(loglik(d, bad_mu, bad, gradient = TRUE))
  without <- collect_warnings(loglik(d, bad_mu, bad))
  s <- with_gradient$value
  stopifnot(identical(as.vector(s), as.vector(without$value)),
            identical(as.character(attr(s, "status")), c("ok", "not-positive-definite", "nonfinite")),
            all(is.nan(attr(s, "grad_mean")[2:3, ])), all(is.nan(attr(s, "grad_cov")[, , 2:3])),
            identical(attr(s, "grad_mean")[1, ], attr(g, "grad_mean")[1, ]),
            length(with_gradient$warnings) == 1,
            identical(conditionMessage(with_gradient$warnings[[1]]),
                      conditionMessage(without$warnings[[1]])),
            grepl("pattern [0-9]+'s variables", conditionMessage(without$warnings[[1]])))
})
check("gradient must be TRUE or FALSE", {
  e <- error_of(loglik(d, draws$mu[1, ], draws$sigmas[[1]], gradient = NA))
  stopifnot(inherits(e, "pattlik_error"), grepl("^gradient: give TRUE or FALSE", conditionMessage(e)))
})

done()
