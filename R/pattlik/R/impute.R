# The data completed under one draw: missing values drawn from their
# conditional normal given each row's observed values, or set to its mean.

.seed <- function(seed, call) {
  # Whole numbers that a double holds exactly.
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed < 0 || seed > 2^53 ||
      seed != floor(seed))
    .fail(call, "seed: give one whole number from 0 to 2^53")
  as.double(seed)
}

pattlik_impute <- function(data, mu, sigma, seed, conditional_mean = FALSE) {
  call <- sys.call()
  conditional_mean <- .flag(conditional_mean, "conditional_mean", call)
  # Conditional means draw nothing: the seed may be left out.
  if (missing(seed)) {
    if (!conditional_mean)
      .fail(call, "seed: give one whole number from 0 to 2^53 for the draws")
    seed <- 0
  }
  seed <- .seed(seed, call)
  if (!inherits(data, "pattlik_data")) data <- .prepare(data, "data", call)
  variables <- data$variables
  p <- length(variables)
  if (is.null(data$values))
    .fail(call, "data: prepared by an older version of the package, without its rows; ",
          "prepare them again with pattlik_data()")
  draws <- .draws(mu, sigma, variables, call)
  if (ncol(draws$mean) != 1L)
    .fail(call, "mu: give one mean, a vector of ", p, " values, not ", ncol(draws$mean))
  mean <- as.vector(draws$mean)
  cov <- matrix(draws$cov, p, p)
  bad <- which(!is.finite(mean))
  if (length(bad))
    .fail(call, "mu: the mean of '", variables[bad[1]], "' is ", mean[bad[1]], ", not finite")
  upper <- upper.tri(cov, diag = TRUE)
  bad <- which(upper & !is.finite(cov), arr.ind = TRUE)
  if (length(bad))
    .fail(call, "sigma: the element for '", variables[bad[1, 1]], "' and '",
          variables[bad[1, 2]], "' is ", cov[bad[1, 1], bad[1, 2]], ", not finite")
  filled <- .engine(call, .Call(C_impute, data$values, mean, cov, seed, conditional_mean, call))

  # The same kind of object as was prepared, rows in their order.
  source <- data$source
  if (is.data.frame(source)) {
    for (j in seq_len(p)) source[[j]] <- filled[, j]
    return(source)
  }
  dimnames(filled) <- dimnames(source)
  filled
}
