# Variable names: kept from the data, matched on the means, covariances and
# prior (reordered when permuted, refused when different), and the pattern
# table against a grouping done here.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- airquality[, 1:4]
vars <- names(y)
d <- pattlik_data(y)
draws <- make_draws(as.matrix(y), 3, seed = 9)
mu <- draws$mu
sigmas <- draws$sigmas
colnames(mu) <- vars
named <- lapply(sigmas, function(s) { dimnames(s) <- list(vars, vars); s })
base <- loglik(d, unname(mu), sigmas)
perm <- c(3, 1, 4, 2)
same <- function(a, b) identical(as.vector(a), as.vector(b))

check("the data keep their variable names; a matrix without them gets V1..Vp", {
  stopifnot(identical(d$variables, vars),
            identical(pattlik_data(unname(as.matrix(y)))$variables, paste0("V", 1:4)))
})

permuted_cases <- list(
  "a named mean vector" = function() loglik(d, mu[1, perm], sigmas[[1]]),
  "a matrix of means with column names" = function() loglik(d, mu[, perm], sigmas),
  "a covariance with dimnames" = function() loglik(d, mu[1, ], named[[1]][perm, perm]),
  "a list of covariances, each in its own order" = function()
    loglik(d, mu, list(named[[1]][perm, perm], named[[2]], named[[3]][rev(perm), rev(perm)])),
  "a p x p x M array with dimnames" = function()
    loglik(d, mu[, perm], simplify2array(named)[perm, perm, ]),
  "a covariance named on its rows only" = function() {
    s <- sigmas[[1]][perm, perm]
    rownames(s) <- vars[perm]
    loglik(d, mu[1, ], s)
  })
for (name in names(permuted_cases)) {
  check(paste("permuted names are put in the data's order:", name), {
    got <- permuted_cases[[name]]()
    want <- if (length(got) == 1) base[1] else base
    stopifnot(same(got, want))
  })
}

check("a prior with permuted names scores as the prior in the data's order", {
  mu0 <- c(40, 180, 10, 78)
  lambda0 <- diag(c(1000, 8000, 12, 90))
  lambda0[1, 2] <- lambda0[2, 1] <- 50
  in_order <- pattlik_prior(mu0, 0.2, 7, lambda0)
  named_mu0 <- setNames(mu0, vars)[perm]
  named_lambda0 <- lambda0[perm, perm]
  dimnames(named_lambda0) <- list(vars[perm], vars[perm])
  want <- logpost(d, mu, sigmas, in_order)
  stopifnot(same(logpost(d, mu, sigmas, pattlik_prior(named_mu0, 0.2, 7, named_lambda0)), want),
            same(logpost(d, mu, sigmas, pattlik_prior(unname(mu0), 0.2, 7,
                                                       `dimnames<-`(lambda0, list(vars, vars)))),
                 want),
            # lambda0 put in mu0's order when their names are ordered differently
            same(logpost(d, mu, sigmas,
                         pattlik_prior(setNames(mu0, vars), 0.2, 7, named_lambda0)), want))
})

wrong <- setNames(mu[1, ], c("Ozone", "Solar.R", "Wind", "Month"))
mismatch_cases <- list(
  list(function() loglik(d, wrong, sigmas[[1]]), "names\\(mu\\).*not in the data: 'Month'.*missing: 'Temp'"),
  list(function() loglik(d, `colnames<-`(mu, c(vars[1:3], vars[1])), sigmas), "colnames\\(mu\\).*missing: 'Temp'"),
  list(function() loglik(d, mu[1, ], `dimnames<-`(sigmas[[1]], list(names(wrong), names(wrong)))),
       "row names of sigma.*'Month'"),
  list(function() loglik(d, mu, list(named[[1]], `dimnames<-`(sigmas[[2]], list(NULL, names(wrong))), named[[3]])),
       "sigma\\[\\[2\\]\\].*'Month'"),
  list(function() logpost(d, mu, sigmas, pattlik_prior(setNames(c(1, 2, 3, 4), names(wrong)), 1, 5, diag(4))),
       "prior's variable names.*'Month'"))
for (case in mismatch_cases) {
  check(paste("names that differ from the data's are refused:", case[[2]]), {
    e <- error_of(case[[1]]())
    stopifnot(inherits(e, "pattlik_error"), grepl(case[[2]], conditionMessage(e)))
  })
}

# Patterns grouped here: in order of first appearance, rows counted, all-missing
# rows left out.
small <- data.frame(a = c(1, NA, 4, 7, NA, 1, NA), b = c(NA, NA, 5, NA, 2, 2, NA),
                    c = c(3, NA, 6, 9, NA, 3, NA))
check("the pattern table", {
  seen <- !is.na(as.matrix(small))
  used <- rowSums(seen) > 0
  keys <- apply(seen[used, , drop = FALSE] + 0L, 1, paste, collapse = "")
  first <- unique(keys)
  want_rows <- as.vector(table(factor(keys, levels = first)))
  want_observed <- lapply(first, function(k) names(small)[strsplit(k, "")[[1]] == "1"])
  got <- patterns(pattlik_data(small))
  stopifnot(is.data.frame(got), identical(names(got), c("pattern", "rows", "observed")),
            identical(got$pattern, seq_along(first)), identical(got$rows, want_rows),
            identical(got$observed, want_observed),
            identical(patterns(small), got))
})
check("print shows variables, rows, patterns and skipped rows", {
  out <- capture.output(print(pattlik_data(small)))
  stopifnot(any(grepl("variables: 3 \\(a, b, c\\)", out)),
            any(grepl("rows: +5 scored, 2 skipped", out)), any(grepl("patterns: +3", out)))
})


check("names on only one of mu and sigma that reorder are refused", {
  aq <- airquality[, 1:4]
  mu <- colMeans(aq, na.rm = TRUE)
  S <- diag(sapply(aq, var, na.rm = TRUE))
  d2 <- pattlik_data(aq[, 4:1])
  right <- loglik(d2, unname(mu[4:1]), S[4:1, 4:1])
  stopifnot(inherits(tryCatch(loglik(d2, mu, S), error = identity), "pattlik_error"))
  Sn <- S
  dimnames(Sn) <- list(names(mu), names(mu))
  stopifnot(inherits(tryCatch(loglik(d2, unname(mu), Sn), error = identity), "pattlik_error"))
  stopifnot(identical(as.vector(loglik(d2, mu, Sn)), as.vector(right)))
})

done()
