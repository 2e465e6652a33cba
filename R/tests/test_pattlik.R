# Checks the R wrapper against a row-by-row computation of the same scores.
# Usage: Rscript R/tests/test_pattlik.R R/pattlik.R [library path]
args <- commandArgs(trailingOnly = TRUE)
source(args[1])
pattlik_load(if (length(args) > 1) args[2] else Sys.getenv("PATTLIK_LIBRARY"))

ln10_single <- 2.3025851249694824
failures <- 0
test <- function(name, expr) {
  ok <- tryCatch(isTRUE(expr), error = function(e) { message("  ", conditionMessage(e)); FALSE })
  cat(if (ok) "ok  " else "FAIL", name, "\n")
  if (!ok) failures <<- failures + 1
}

# The library's log-determinant, e * ln10_single + ln m for det = m * 10^e.
library_logdet <- function(s) {
  l10 <- as.numeric(determinant(s)$modulus) / log(10)
  if (abs(l10 - round(l10)) < 1e-6) stop("determinant too close to a power of ten")
  floor(l10) * ln10_single + (l10 - floor(l10)) * log(10)
}

direct_loglik <- function(y, mu, s, logdet = library_logdet) {
  total <- 0
  for (i in seq_len(nrow(y))) {
    obs <- which(!is.na(y[i, ]))
    if (length(obs) == 0) next
    r <- y[i, obs] - mu[obs]
    total <- total - 0.5 * (logdet(s[obs, obs, drop = FALSE]) +
                            sum(r * solve(s[obs, obs, drop = FALSE], r)))
  }
  total
}

direct_logprior <- function(mu, s, mu0, kappa0, nu0, lambda0) {
  d <- mu - mu0
  -0.5 * ((nu0 + length(mu) + 2) * library_logdet(s) +
          sum(diag(solve(s, lambda0 + kappa0 * outer(d, d)))))
}

close <- function(got, want) all(abs(got - want) <= 1e-12 * abs(want) + 1e-9)

y <- as.matrix(airquality[, 1:4])
y[c(5, 40), ] <- NA  # all-missing rows are dropped
set.seed(7)
complete <- y[complete.cases(y), ]
m <- 5
mu <- t(replicate(m, colMeans(complete) * runif(4, 0.9, 1.1)))
sigmas <- lapply(1:m, function(r) cov(complete) * runif(1, 0.7, 1.4) + diag(runif(4, 0, 3)))
want <- vapply(1:m, function(r) direct_loglik(y, mu[r, ], sigmas[[r]]), 0)

test("loglik of a list of covariances matches the row-by-row sum",
     close(pattlik_loglik(y, mu, sigmas), want))
test("a p x p x M array gives the same scores as the list",
     identical(pattlik_loglik(y, mu, simplify2array(sigmas)), pattlik_loglik(y, mu, sigmas)))
test("one draw with a vector mean and a matrix",
     identical(pattlik_loglik(y, mu[3, ], sigmas[[3]]), pattlik_loglik(y, mu, sigmas)[3]))
test("one draw with a 1 x p mean and a matrix",
     identical(pattlik_loglik(y, mu[3, , drop = FALSE], sigmas[[3]]),
               pattlik_loglik(y, mu, sigmas)[3]))
test("a data frame and reused patterns score alike",
     identical(pattlik_loglik(pattlik_patterns(airquality[, 1:4]), mu, sigmas),
               pattlik_loglik(as.matrix(airquality[, 1:4]), mu, sigmas)))
test("the ln 10 rounding is visible at the test's tolerance", {
  exact_logdet <- function(s) as.numeric(determinant(s)$modulus)
  exact <- vapply(1:m, function(r) direct_loglik(y, mu[r, ], sigmas[[r]], exact_logdet), 0)
  !close(pattlik_loglik(y, mu, sigmas), exact)
})

mu0 <- c(40, 180, 10, 78)
lambda0 <- diag(c(1000, 8000, 12, 90))
test("logpost adds the prior", {
  got <- pattlik_logpost(y, mu, sigmas, mu0, 0.2, 7, lambda0)
  close(got, want + vapply(1:m, function(r)
    direct_logprior(mu[r, ], sigmas[[r]], mu0, 0.2, 7, lambda0), 0))
})

# .C hands integer vectors over as int*, which the library would read as
# doubles: integer arguments must score exactly as their double values.
as_integer <- function(x) { x <- round(x); storage.mode(x) <- "integer"; x }
as_double <- function(x) { storage.mode(x) <- "double"; x }
yi <- as_integer(y)
mui <- as_integer(mu)
sigmasi <- lapply(sigmas, as_integer)
integer_cases <- list(
  list("one draw", function(f) pattlik_loglik(f(yi), f(c(42L, 186L, 10L, 78L)),
                                              f(diag(c(1000L, 8000L, 12L, 90L))))),
  list("a list of covariances", function(f) pattlik_loglik(f(yi), f(mui), lapply(sigmasi, f))),
  list("a p x p x M array", function(f) pattlik_loglik(f(yi), f(mui), f(simplify2array(sigmasi)))),
  list("logpost with an integer prior", function(f)
    pattlik_logpost(f(yi), f(mui), lapply(sigmasi, f), f(c(40L, 180L, 10L, 78L)), f(1L), f(7L),
                    f(diag(c(1000L, 8000L, 12L, 90L))))))
for (case in integer_cases) {
  test(paste("integer values score as doubles:", case[[1]]), {
    want <- case[[2]](as_double)
    all(is.finite(want)) && identical(case[[2]](identity), want)
  })
}

n <- NA
small <- rbind(c(1, n, 3), c(n, n, n), c(4, 5, 6), c(7, n, 9), c(n, 2, n), c(1, 2, 3))
pats <- pattlik_patterns(small)
test("patterns in order of first appearance, stable, all-missing rows dropped",
     identical(pats$order, c(1L, 4L, 3L, 6L, 5L)) && identical(pats$dropped, 2L) &&
     identical(pats$counts, c(2L, 2L, 1L)) && identical(pats$patrow, c(1, 3, 5, 6)) &&
     identical(pats$patvar, rbind(c(1, 3, 0), c(1, 2, 3), c(2, 0, 0))))

bad <- sigmas
bad[[3]] <- matrix(c(1, 2, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), 4)
test("an abandoned call names the first draw left unscored, 1-based", {
  e <- tryCatch(pattlik_loglik(y, mu, bad), pattlik_error = function(e) e)
  inherits(e, "pattlik_error") && e$draw == 3 && grepl("draw 3 ", conditionMessage(e)) &&
    all(is.finite(e$scores[1:2])) && all(is.na(e$scores[3:m]))
})
test("logpost raises the same error", {
  e <- tryCatch(pattlik_logpost(y, mu, bad, mu0, 0.2, 7, lambda0), pattlik_error = function(e) e)
  inherits(e, "pattlik_error") && e$draw == 3
})
test("a scored NaN is not taken for an unscored draw",
     identical(.pattlik_first_unscored(c(-1, NaN, NA, NA)), 3L) &&
     is.na(.pattlik_first_unscored(c(-1, NaN))))

refused <- function(expr) inherits(tryCatch(expr, error = function(e) e), "error")
test("arguments that do not fit are refused", all(c(
  refused(pattlik_loglik(y, mu[1:4, ], sigmas)),
  refused(pattlik_loglik(y, mu[1, ], sigmas)),
  refused(pattlik_loglik(y, mu[1:2, ], sigmas[[1]])),
  refused(pattlik_loglik(y, t(mu[1, ]), sigmas[[1]][1:3, 1:3])),
  refused(pattlik_loglik(y, mu, lapply(sigmas, function(s) s[1:3, 1:3]))),
  refused(pattlik_loglik(y, replace(mu, 2, NA), sigmas)),
  refused(pattlik_loglik(y, mu[1, ], replace(sigmas[[1]], 5, Inf))),
  refused(pattlik_loglik(replace(y, 3, Inf), mu, sigmas)),
  refused(pattlik_loglik(matrix("a", 2, 4), mu, sigmas)),
  refused(pattlik_logpost(y, mu, sigmas, mu0[1:3], 0.2, 7, lambda0)),
  refused(pattlik_logpost(y, mu, sigmas, mu0, NA, 7, lambda0)))))
test("the lower triangle is not read", {
  garbled <- lapply(sigmas, function(s) { s[lower.tri(s)] <- 1e6; s })
  identical(pattlik_loglik(y, mu, garbled), pattlik_loglik(y, mu, sigmas))
})

if (failures > 0) quit(status = 1)
