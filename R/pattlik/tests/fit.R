# The maximum-likelihood estimate against a plain EM written here, its
# log-likelihood and standard errors against row-by-row computations, and
# the data that cannot identify it.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- as.matrix(airquality[, 1:4])
vars <- colnames(y)
p <- ncol(y)

# EM for the normal model, one row at a time: the E step completes each row
# by its conditional mean and adds the conditional covariance of what is
# missing; the M step takes the moments.  Run far past the package's
# tolerance.
plain_em <- function(y, iterations = 5000L, tolerance = 1e-14) {
  mu <- colMeans(y, na.rm = TRUE)
  s <- diag(apply(y, 2, function(v) mean((v - mean(v, na.rm = TRUE))^2, na.rm = TRUE)))
  rows <- which(rowSums(!is.na(y)) > 0)
  for (it in seq_len(iterations)) {
    t1 <- numeric(p)
    t2 <- matrix(0, p, p)
    for (i in rows) {
      o <- which(!is.na(y[i, ]))
      m <- which(is.na(y[i, ]))
      x <- y[i, ]
      extra <- matrix(0, p, p)
      if (length(m)) {
        b <- s[m, o, drop = FALSE] %*% solve(s[o, o, drop = FALSE])
        x[m] <- mu[m] + b %*% (y[i, o] - mu[o])
        extra[m, m] <- s[m, m, drop = FALSE] - b %*% s[o, m, drop = FALSE]
      }
      t1 <- t1 + x
      t2 <- t2 + outer(x, x) + extra
    }
    new_mu <- t1 / length(rows)
    new_s <- t2 / length(rows) - outer(new_mu, new_mu)
    change <- max(abs(c(new_mu - mu, new_s - s)) / (1 + abs(c(new_mu, new_s))))
    mu <- new_mu
    s <- new_s
    if (change < tolerance) break
  }
  list(mean = mu, cov = s, iterations = it)
}

# The gradient of the log-likelihood in the free parameters (the means, then
# the upper triangle by columns), row by row.
free_index <- which(upper.tri(diag(p), diag = TRUE))
direct_gradient <- function(theta) {
  mu <- theta[1:p]
  s <- matrix(0, p, p)
  s[free_index] <- theta[-(1:p)]
  s <- s + t(s) - diag(diag(s))
  g_mu <- numeric(p)
  g <- matrix(0, p, p)
  for (i in seq_len(nrow(y))) {
    o <- which(!is.na(y[i, ]))
    if (!length(o)) next
    inv <- solve(s[o, o, drop = FALSE])
    a <- inv %*% (y[i, o] - mu[o])
    g_mu[o] <- g_mu[o] + a
    g[o, o] <- g[o, o] - 0.5 * (inv - a %*% t(a))
  }
  c(g_mu, (g * (2 - diag(p)))[free_index])
}

fit <- pattlik_fit(pattlik_data(y))
em <- plain_em(y)

check("the plain EM converged", stopifnot(em$iterations < 5000L))
check("the estimate is the plain EM's to 1e-8", {
  stopifnot(fit$converged, all(abs(fit$mean - em$mean) <= 1e-8 * abs(em$mean)),
            all(abs(fit$cov - em$cov) <= 1e-8 * abs(em$cov)))
})
check("the log-likelihood is the row-by-row density at the estimate", {
  want <- direct_loglik(y, fit$mean, fit$cov, exact = TRUE, constant = TRUE)
  stopifnot(relative_close(fit$loglik, want))
})
check("standard errors from the observed information, by differences of the gradient", {
  theta <- c(fit$mean, fit$cov[free_index])
  h <- 1e-4 * (1 + abs(theta))
  hessian <- vapply(seq_along(theta), function(k) {
    e <- replace(numeric(length(theta)), k, h[k])
    (direct_gradient(theta + e) - direct_gradient(theta - e)) / (2 * h[k])
  }, numeric(length(theta)))
  se <- sqrt(diag(solve(-(hessian + t(hessian)) / 2)))
  se_cov <- matrix(0, p, p)
  se_cov[free_index] <- se[-(1:p)]
  se_cov <- se_cov + t(se_cov) - diag(diag(se_cov))
  stopifnot(all(abs(fit$se_mean - se[1:p]) <= 1e-6 * se[1:p]),
            all(abs(fit$se_cov - se_cov) <= 1e-6 * se_cov))
})
check("the largest gradient element is small at the estimate", {
  start <- c(colMeans(y, na.rm = TRUE), diag(apply(y, 2, var, na.rm = TRUE))[free_index])
  scale <- max(abs(direct_gradient(start)))
  stopifnot(fit$max_gradient >= 0, fit$max_gradient <= 1e-8 * scale,
            max(abs(direct_gradient(c(fit$mean, fit$cov[free_index])))) <= 1e-8 * scale)
})
check("the estimate is a list of class pattlik_fit, named by the variables", {
  stopifnot(inherits(fit, "pattlik_fit"),
            identical(names(fit), c("mean", "cov", "se_mean", "se_cov", "loglik", "iterations",
                                    "converged", "max_gradient")),
            identical(names(fit$mean), vars), identical(names(fit$se_mean), vars),
            identical(dimnames(fit$cov), list(vars, vars)),
            identical(dimnames(fit$se_cov), list(vars, vars)),
            is.integer(fit$iterations), isTRUE(fit$converged))
})
check("a data frame fits as the prepared data do, with any number of threads", {
  stopifnot(identical(pattlik_fit(airquality[, 1:4]), fit),
            identical(pattlik_fit(y, threads = 3), fit))
})
check("print shows convergence, the log-likelihood, the means and the covariance", {
  out <- capture.output(print(fit))
  stopifnot(any(grepl("^converged after [0-9]+ iterations?$", out)),
            any(grepl("log-likelihood: -2326\\.69", out)),
            any(grepl("^mean ", out)), any(grepl("^se ", out)),
            any(grepl("^covariance:", out)), any(grepl("^Solar.R ", out)))
})

check("no convergence: a warning and the last iterate, a consistent one", {
  got <- collect_warnings(pattlik_fit(y, max_iterations = 1))
  last <- got$value
  stopifnot(length(got$warnings) == 1, inherits(got$warnings[[1]], "pattlik_not_converged"),
            grepl("^no convergence after 1 iteration ", conditionMessage(got$warnings[[1]])),
            identical(conditionCall(got$warnings[[1]])[[1]], as.name("pattlik_fit")),
            isFALSE(last$converged), last$iterations == 1L,
            max(abs(last$cov - fit$cov) / abs(fit$cov)) > 1e-6,
            relative_close(last$loglik,
                           direct_loglik(y, last$mean, last$cov, exact = TRUE, constant = TRUE)),
            last$loglik < fit$loglik,
            # away from the estimate the largest gradient element is well determined
            relative_close(last$max_gradient,
                           max(abs(direct_gradient(c(last$mean, last$cov[free_index])))), 1e-8))
  stopifnot(any(grepl("^NOT converged after 1 iteration$", capture.output(print(last)))))
})

# Data that cannot identify the estimate: the message names the variables.
never <- airquality[, 1:4]
never$Temp <- NA
apart <- airquality[, 1:4]
apart$Temp[!is.na(apart$Ozone)] <- NA
constant_column <- airquality[, 1:4]
constant_column$Wind <- 10
copy <- airquality[complete.cases(airquality), 1:4]
copy$Temp <- 2 * copy$Wind + 1
refusals <- list(
  list(never, "^data: the estimate is not identified: variable 'Temp' is never observed$"),
  list(apart, "^data: the estimate is not identified: variables 'Ozone' and 'Temp' are never observed together$"),
  list(constant_column, "^data: the estimate of the covariance is singular: variable 'Wind' has no variance$"),
  list(copy, "^data: the estimate of the covariance is singular: variable 'Temp' is \\(nearly\\) a linear function"))
for (case in refusals) {
  check(paste("refused, naming the variables:", case[[2]]), {
    e <- error_of(pattlik_fit(case[[1]]))
    stopifnot(inherits(e, "pattlik_error"), grepl(case[[2]], conditionMessage(e)),
              identical(conditionCall(e)[[1]], as.name("pattlik_fit")))
  })
}
argument_cases <- list(
  list(quote(pattlik_fit(y, tolerance = 0)), "^tolerance: give one positive number"),
  list(quote(pattlik_fit(y, tolerance = NA_real_)), "^tolerance: give one positive number"),
  list(quote(pattlik_fit(y, max_iterations = 0)), "^max_iterations: give one whole number"),
  list(quote(pattlik_fit(y, threads = 2.5)), "^threads: give one whole number"))
for (case in argument_cases) {
  check(paste("refused:", deparse1(case[[1]])), {
    e <- error_of(eval(case[[1]]))
    stopifnot(inherits(e, "pattlik_error"), grepl(case[[2]], conditionMessage(e)))
  })
}

done()
