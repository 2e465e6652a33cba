# A status per draw: bad draws in the middle of a batch score as the engine
# scores them (-Inf when not positive definite, NaN when not finite) with a
# warning that counts them, and leave the other draws' scores as they are.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- as.matrix(airquality[, 1:4])
d <- pattlik_data(y)
m <- 7
draws <- make_draws(y, m, seed = 5)
mu <- draws$mu
sigmas <- draws$sigmas

# Draw 3: Ozone and Solar.R perfectly anti-correlated beyond 1, a block that
# every pattern observing both sees; draw 5: an NA mean; draw 6: an
# ill-conditioned but positive definite covariance.
bad <- sigmas
bad[[3]][1, 2] <- bad[[3]][2, 1] <- -2 * sqrt(bad[[3]][1, 1] * bad[[3]][2, 2])
bad_mu <- mu
bad_mu[5, 2] <- NA
bad[[6]] <- diag(c(1, 1, 1, 1e-17))
want_status <- c("ok", "ok", "not-positive-definite", "ok", "nonfinite", "ill-conditioned", "ok")

got <- collect_warnings(loglik(d, bad_mu, bad))
s <- got$value
check("each draw has its status", {
  stopifnot(is.factor(attr(s, "status")),
            identical(levels(attr(s, "status")),
                      c("ok", "ill-conditioned", "not-positive-definite", "nonfinite")),
            identical(as.character(attr(s, "status")), want_status))
})
check("not positive definite scores -Inf; nonfinite scores NaN, not NA", {
  stopifnot(identical(as.vector(s[c(3, 5)]), c(-Inf, NaN)), is.nan(s[5]),
            all(is.finite(s[-c(3, 5)])))
})
check("the other draws score as they do alone", {
  for (r in c(1, 2, 4, 7))
    stopifnot(identical(as.vector(s[r]), as.vector(loglik(d, mu[r, ], sigmas[[r]]))))
  want6 <- direct_loglik(y, mu[6, ], bad[[6]], exact = TRUE)
  stopifnot(relative_close(as.vector(loglik(d, mu[6, ], bad[[6]], exact = TRUE)), want6, 1e-9))
})
check("one warning counts the bad draws and names the first", {
  stopifnot(length(got$warnings) == 1)
  w <- got$warnings[[1]]
  msg <- conditionMessage(w)
  stopifnot(inherits(w, "pattlik_bad_draws"), identical(w$draws, c(3L, 5L)),
            grepl("^2 of 7 draws", msg),
            grepl("1 not positive definite, scoring -Inf; 1 nonfinite, scoring NaN", msg),
            grepl("draw 3", msg), identical(conditionCall(w)[[1]], as.name("loglik")))
})
check("an ill-conditioned draw alone gives no warning", {
  alone <- collect_warnings(loglik(d, mu[6, ], bad[[6]]))
  stopifnot(length(alone$warnings) == 0, attr(alone$value, "status") == "ill-conditioned")
})
check("an infinite covariance value is nonfinite", {
  inf <- sigmas[[1]]
  inf[2, 4] <- Inf
  r <- collect_warnings(loglik(d, mu[1, ], inf))
  stopifnot(attr(r$value, "status") == "nonfinite", is.nan(r$value), length(r$warnings) == 1)
})
check("the same statuses with several threads", {
  threaded <- suppressWarnings(loglik(d, bad_mu, bad, threads = 3))
  stopifnot(identical(threaded, s))
})

# Data whose patterns observe {x1, x2} and {x3} only: the likelihood never
# factors the whole covariance, the prior term does.
w <- rbind(c(1, 2, NA), c(0.5, 1.5, NA), c(NA, NA, 3), c(2, 1, NA), c(NA, NA, 1))
colnames(w) <- c("x1", "x2", "x3")
dw <- pattlik_data(w)
sw <- matrix(c(1, 0.5, 2, 0.5, 1, 2, 2, 2, 1), 3)  # blocks fine, whole not positive definite
prior_w <- pattlik_prior(c(0, 0, 0), 1, 4, diag(3))
check("a covariance whose blocks are fine scores under loglik", {
  stopifnot(attr(loglik(dw, c(1, 1, 1), sw), "status") == "ok")
})
check("logpost finds it not positive definite in the prior term", {
  r <- collect_warnings(logpost(dw, c(1, 1, 1), sw, prior_w))
  stopifnot(attr(r$value, "status") == "not-positive-definite", r$value == -Inf,
            length(r$warnings) == 1, grepl("prior term", conditionMessage(r$warnings[[1]])))
})

done()
