\name{pattlik_impute}
\alias{pattlik_impute}
\title{Complete Data with Missing Values Under a Normal Model}
\description{
  The data with each row's missing values drawn from their conditional
  normal distribution given the row's observed values, under one draw of
  the mean and covariance, or set to their conditional means.
}
\usage{
pattlik_impute(data, mu, sigma, seed, conditional_mean = FALSE)
}
\arguments{
  \item{data}{prepared data (\code{\link{pattlik_data}}), which keep the rows
    as given; a data frame or numeric matrix is prepared first.}
  \item{mu}{the mean, a numeric vector of length \eqn{p}, finite.}
  \item{sigma}{the covariance, a \eqn{p \times p}{p x p} matrix; its upper
    triangle is read, and must be finite and positive definite.}
  \item{seed}{the seed of the draws: one whole number from 0 to
    \eqn{2^{53}}{2^53}. Not needed with \code{conditional_mean = TRUE}.}
  \item{conditional_mean}{\code{TRUE} sets the missing values to their
    conditional means instead of drawing them.}
}
\details{
  For a row with observed variables \eqn{o} and missing ones \eqn{m}, the
  missing values are drawn from
  \deqn{N\big(\mu_m + \Sigma_{mo}\Sigma_{oo}^{-1}(y_o - \mu_o),\;
        \Sigma_{mm} - \Sigma_{mo}\Sigma_{oo}^{-1}\Sigma_{om}\big)}{N( mu_m + Sigma_mo Sigma_oo^-1 (y_o - mu_o),  Sigma_mm - Sigma_mo Sigma_oo^-1 Sigma_om )}
  (or set to that mean); a row with nothing observed is drawn from
  \eqn{N(\mu, \Sigma)}{N(mu, Sigma)} (or set to \eqn{\mu}{mu}). Observed
  values are copied as they are.

  The draws are made by the engine's own generator: the same seed gives the
  same values, on any machine and whatever its number of threads; R's
  random number generator is neither used nor advanced.

  Names of \code{mu} and dimnames of \code{sigma} are matched against the
  data's variables as for \code{\link{loglik}}.
}
\value{
  The data completed, rows in their original order (rows with nothing
  observed included), as the kind of object prepared: a data frame with its
  names and row names, its columns now double, or a double matrix with the
  matrix's dimnames.
}
\seealso{\code{\link{pattlik_fit}} for an estimate to impute under,
  \code{\link{pattlik_data}}.}
\examples{
d <- pattlik_data(airquality[, 1:4])
fit <- pattlik_fit(d)
completed <- pattlik_impute(d, fit$mean, fit$cov, seed = 1)
head(completed)
head(pattlik_impute(d, fit$mean, fit$cov, conditional_mean = TRUE))
identical(completed, pattlik_impute(d, fit$mean, fit$cov, seed = 1))
}
