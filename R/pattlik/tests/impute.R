# The data completed under one draw: conditional means against the closed
# form, draws reproducible by seed and distributed as the conditional normal,
# and the same kind of object back as was given.
library(pattlik)
source(file.path("helpers", "reference.R"))

aq <- airquality[, 1:4]
y <- as.matrix(aq)
y[c(5, 40), ] <- NA   # rows with nothing observed
vars <- colnames(y)
d <- pattlik_data(y)
mu <- c(Ozone = 42, Solar.R = 185, Wind = 10, Temp = 78)
sigma <- matrix(c(1040, 940, -65, 210,
                  940, 8100, -17, 240,
                  -65, -17, 12.3, -15,
                  210, 240, -15, 89), 4, dimnames = list(vars, vars))

# Row by row: the missing part's mean given the observed part.
conditional_means <- function(y, mu, s) {
  for (i in seq_len(nrow(y))) {
    m <- which(is.na(y[i, ]))
    o <- which(!is.na(y[i, ]))
    if (!length(m)) next
    y[i, m] <- if (!length(o)) mu[m] else
      mu[m] + s[m, o, drop = FALSE] %*% solve(s[o, o, drop = FALSE], y[i, o] - mu[o])
  }
  y
}

missing <- is.na(y)
check("conditional means are the closed form; observed values are kept as they are", {
  got <- pattlik_impute(d, mu, sigma, conditional_mean = TRUE)
  want <- conditional_means(y, mu, sigma)
  stopifnot(is.matrix(got), identical(dimnames(got), dimnames(y)), !anyNA(got),
            identical(got[!missing], y[!missing]),
            all(abs(got[missing] - want[missing]) <= 1e-12 * abs(want[missing])),
            identical(unname(got[5, ]), unname(mu)))
})

first <- pattlik_impute(d, mu, sigma, seed = 42)
check("the same seed gives the same values, another seed others", {
  again <- pattlik_impute(d, mu, sigma, seed = 42)
  other <- pattlik_impute(d, mu, sigma, seed = 43)
  stopifnot(identical(again, first), !anyNA(first), identical(first[!missing], y[!missing]),
            all(other[missing] != first[missing]), identical(other[!missing], y[!missing]),
            identical(pattlik_impute(d, mu, sigma, seed = 2^53), pattlik_impute(d, mu, sigma, seed = 2^53)))
})
check("R's random number generator is neither used nor advanced", {
  set.seed(5)
  before <- .Random.seed
  again <- pattlik_impute(d, mu, sigma, seed = 42)
  stopifnot(identical(.Random.seed, before), identical(again, first))
})
check("means and covariances named in another order impute alike", {
  perm <- c(4, 2, 1, 3)
  stopifnot(identical(pattlik_impute(d, mu[perm], sigma[perm, perm], seed = 42), first))
})

check("a data frame comes back a data frame, with its names and row names", {
  framed <- aq[c(1:10, 25:30), ]
  got <- pattlik_impute(pattlik_data(framed), mu, sigma, seed = 1)
  stopifnot(is.data.frame(got), identical(names(got), names(framed)),
            identical(row.names(got), row.names(framed)), !anyNA(got),
            identical(got[!is.na(framed)], as.double(as.matrix(framed)[!is.na(framed)])),
            # the data frame straight away is prepared first, with the same result
            identical(pattlik_impute(framed, mu, sigma, seed = 1), got),
            identical(as.matrix(got), pattlik_impute(as.matrix(framed), mu, sigma, seed = 1)))
})
check("a matrix without names comes back without names", {
  got <- pattlik_impute(unname(y), unname(mu), unname(sigma), conditional_mean = TRUE)
  stopifnot(is.matrix(got), is.null(dimnames(got)), identical(dim(got), dim(y)))
})
check("prepared data saved and loaded again still impute", {
  stopifnot(identical(pattlik_impute(unserialize(serialize(d, NULL)), mu, sigma, seed = 42), first))
})

# Draws against their distribution: 3000 rows of one pattern, Solar.R and
# Temp missing given Ozone and Wind, whitened by the conditional moments.
check("draws follow the conditional normal", {
  n <- 3000
  rows <- matrix(rep(c(50, NA, 8, NA), each = n), n, 4, dimnames = list(NULL, vars))
  got <- pattlik_impute(rows, mu, sigma, seed = 7)
  o <- c(1, 3)
  m <- c(2, 4)
  b <- sigma[m, o] %*% solve(sigma[o, o])
  centre <- as.vector(mu[m] + b %*% (c(50, 8) - mu[o]))
  spread <- sigma[m, m] - b %*% sigma[o, m]
  white <- t(backsolve(chol(spread), t(got[, m]) - centre, transpose = TRUE))
  moments <- c(colMeans(white), cov(white) - diag(2))
  # well within five standard errors of 0
  stopifnot(all(abs(moments[1:2]) < 5 / sqrt(n)), all(abs(moments[3:6]) < 5 * sqrt(2 / n)))
})

refusals <- list(
  list(quote(pattlik_impute(d, mu, sigma)), "^seed: give one whole number"),
  list(quote(pattlik_impute(d, mu, sigma, seed = -1)), "^seed: give one whole number from 0 to 2\\^53"),
  list(quote(pattlik_impute(d, mu, sigma, seed = 1.5)), "^seed: give one whole number"),
  list(quote(pattlik_impute(d, mu, sigma, seed = "a")), "^seed: give one whole number"),
  list(quote(pattlik_impute(d, mu, sigma, seed = 1, conditional_mean = NA)),
       "^conditional_mean: give TRUE or FALSE"),
  list(quote(pattlik_impute(d, rbind(mu, mu), list(sigma, sigma), seed = 1)), "^mu: give one mean"),
  list(quote(pattlik_impute(d, replace(mu, 2, NA), sigma, seed = 1)),
       "^mu: the mean of 'Solar.R' is NA, not finite"),
  list(quote(pattlik_impute(d, mu, replace(sigma, 9, Inf), seed = 1)),
       "^sigma: the element for 'Ozone' and 'Wind' is Inf, not finite"),
  list(quote(pattlik_impute(d, mu, replace(sigma, 6, -1), seed = 1)),
       "^sigma: not positive definite: its leading 2 by 2 block is not$"),
  list(quote(pattlik_impute(d, setNames(mu, c(vars[1:3], "Month")), sigma, seed = 1)),
       "names\\(mu\\).*not in the data: 'Month'"))
for (case in refusals) {
  check(paste("refused:", deparse1(case[[1]])), {
    e <- error_of(eval(case[[1]]))
    stopifnot(inherits(e, "pattlik_error"), grepl(case[[2]], conditionMessage(e)),
              identical(conditionCall(e)[[1]], as.name("pattlik_impute")))
  })
}
check("only the upper triangle of sigma is read", {
  garbled <- sigma
  garbled[lower.tri(garbled)] <- NaN
  stopifnot(identical(pattlik_impute(d, mu, garbled, seed = 42), first))
})

done()
