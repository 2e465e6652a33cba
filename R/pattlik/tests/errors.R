# Arguments that do not fit are refused with an error of class pattlik_error
# on the user's call, naming the argument.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- as.matrix(airquality[, 1:4])
d <- pattlik_data(y)
mu <- colMeans(y, na.rm = TRUE)
s <- diag(apply(y, 2, var, na.rm = TRUE))
mus <- rbind(mu, mu)
pr <- pattlik_prior(mu, 0.1, 6, s)

# Each case: the call, the function it is reported on, a pattern of the message.
cases <- list(
  list(quote(pattlik_data(transform(airquality, Month = factor(Month)))), "pattlik_data",
       "^x: column 'Month' is a factor, not numeric"),
  list(quote(pattlik_data(data.frame(a = 1:2, b = c("u", "v")))), "pattlik_data",
       "^x: column 'b' is character"),
  list(quote(pattlik_data(matrix(letters[1:4], 2))), "pattlik_data", "^x: a character matrix"),
  list(quote(pattlik_data(1:5)), "pattlik_data", "^x: give a data frame or a numeric matrix"),
  list(quote(pattlik_data(replace(y, 155, -Inf))), "pattlik_data",
       "^x: row 2 of variable 'Solar.R' is -Inf; only NA or NaN"),
  list(quote(pattlik_data(matrix(NA_real_, 3, 2))), "pattlik_data", "^x: no row has an observed value"),
  list(quote(pattlik_data(y[, 0])), "pattlik_data", "^x: the matrix has no columns"),
  list(quote(pattlik_data(`colnames<-`(y, c("a", "b", "a", "c")))), "pattlik_data",
       "^x: variable name 'a' is used more than once"),
  list(quote(pattlik_data(`colnames<-`(y, c("a", "", "b", "c")))), "pattlik_data",
       "^x: variable 2 has no name"),
  list(quote(loglik(transform(airquality[, c(1, 5)], Month = factor(Month)), mu[1:2], s[1:2, 1:2])),
       "loglik", "^data: column 'Month' is a factor"),
  list(quote(loglik(d, mu[1:3], s)), "loglik", "^mu: one mean needs 4 values"),
  list(quote(loglik(d, "a", s)), "loglik", "^mu: must be numeric"),
  list(quote(loglik(d, mus[, 1:3], list(s, s))), "loglik", "^mu: a matrix of means needs 4 columns"),
  list(quote(loglik(d, mus, s)), "loglik", "^sigma: one 4 x 4 matrix for 2 means"),
  list(quote(loglik(d, mus, list(s))), "loglik", "^sigma: a list of 1 covariances for 2 means"),
  list(quote(loglik(d, mus, list(s, s[1:3, 1:3]))), "loglik",
       "^sigma\\[\\[2\\]\\]: must be a 4 x 4 numeric matrix, not 3 x 3"),
  list(quote(loglik(d, mus, array(s, c(4, 4, 3)))), "loglik", "^sigma: an array of 3 covariances for 2 means"),
  list(quote(loglik(d, mu, s[1:3, ])), "loglik", "^sigma: 3 x 4 does not fit 4 variables"),
  list(quote(loglik(d, mu, s, threads = 0)), "loglik", "^threads: give one whole number"),
  list(quote(loglik(d, mu, s, threads = 1.5)), "loglik", "^threads: give one whole number"),
  list(quote(loglik(d, mu, s, exact = NA)), "loglik", "^exact: give TRUE or FALSE"),
  list(quote(loglik(d, mu, s, constant = "yes")), "loglik", "^constant: give TRUE or FALSE"),
  list(quote(logpost(d, mu, s, list())), "logpost", "^prior: give a prior made by pattlik_prior"),
  list(quote(logpost(d, mu, s, pattlik_prior(mu[1:3], 1, 5, diag(3)))), "logpost",
       "^prior: over 3 variables, the data over 4"),
  # Improper priors, with the engine's message.
  list(quote(pattlik_prior(mu, 0.1, 3, s)), "pattlik_prior",
       "^prior refused: nu0 = 3 is not proper: it must exceed p - 1 = 3$"),
  list(quote(pattlik_prior(mu, -1, 6, s)), "pattlik_prior",
       "^prior refused: kappa0 = -1 is not proper: it must be finite and at least 0$"),
  list(quote(pattlik_prior(mu, NA_real_, 6, s)), "pattlik_prior", "^prior refused: kappa0 = nan"),
  list(quote(pattlik_prior(mu, 0.1, 6, replace(s, 6, -1))), "pattlik_prior",
       "^prior refused: lambda0 is not positive definite: its leading 2 by 2 block is not$"),
  list(quote(pattlik_prior(mu, 0.1, 6, replace(s, 5, Inf))), "pattlik_prior",
       "^prior refused: lambda0 holds inf, not finite$"),
  list(quote(pattlik_prior(replace(mu, 2, NA), 0.1, 6, s)), "pattlik_prior", "^mu0: value 2 is NA"),
  list(quote(pattlik_prior(mu, 0.1, 6, s[1:3, 1:3])), "pattlik_prior",
       "^lambda0: must be a 4 x 4 numeric matrix"),
  list(quote(pattlik_prior(mu, c(1, 2), 6, s)), "pattlik_prior", "^kappa0: give one number"),
  list(quote(loglik(unserialize(serialize(d, NULL)), mu, s)), "loglik",
       "^data: the prepared data are no longer held"))

for (case in cases) {
  check(paste("refused:", deparse1(case[[1]])), {
    e <- error_of(eval(case[[1]]))
    stopifnot(inherits(e, "pattlik_error"), grepl(case[[3]], conditionMessage(e)),
              identical(conditionCall(e)[[1]], as.name(case[[2]])))
  })
}

check("a prior saved and loaded again is given to the engine again", {
  again <- unserialize(serialize(pr, NULL))
  stopifnot(identical(logpost(d, mu, s, again), logpost(d, mu, s, pr)))
})
check("a logical column of NA only is a variable never observed", {
  x <- data.frame(a = c(1, 2, 3), b = NA)
  p <- patterns(pattlik_data(x))
  stopifnot(identical(p$observed, list("a")), p$rows == 3)
})
done()
