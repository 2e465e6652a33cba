\name{pattlik_prior}
\alias{pattlik_prior}
\alias{print.pattlik_prior}
\title{A Normal-Inverse-Wishart Prior}
\description{
  Makes the normal-inverse-Wishart prior of \code{\link{logpost}},
  checked by the engine once: an improper prior is refused.
}
\usage{
pattlik_prior(mu0, kappa0, nu0, lambda0)

\method{print}{pattlik_prior}(x, \dots)
}
\arguments{
  \item{mu0}{the prior mean, a numeric vector of length \eqn{p}, finite.}
  \item{kappa0}{the scale of the mean term, one number, at least 0.}
  \item{nu0}{the degrees of freedom, one number greater than \eqn{p - 1}.}
  \item{lambda0}{the scale matrix, \eqn{p \times p}{p x p}, finite, with a
    positive definite upper triangle. Both triangles enter the trace term as
    given.}
  \item{x}{a prior.}
  \item{\dots}{ignored.}
}
\details{
  The prior's variable names are those of \code{mu0}, else the dimnames of
  \code{lambda0}; when both are given \code{lambda0} is put in
  \code{mu0}'s order. A prior with names can be used with data whose
  variables are the same in another order.

  A prior that is not proper is refused with the engine's message, e.g.
  \code{"prior refused: nu0 = 2 is not proper: it must exceed p - 1 = 3"}.
}
\value{
  An object of class \code{"pattlik_prior"}: a list with the engine's handle
  (\code{handle}), the variable names (\code{variables}, or \code{NULL}) and
  the values \code{mu0}, \code{kappa0}, \code{nu0} and \code{lambda0}. A
  prior saved and loaded again is given to the engine again when used.
}
\seealso{\code{\link{logpost}}.}
\examples{
mu0 <- c(Ozone = 40, Solar.R = 180, Wind = 10, Temp = 78)
prior <- pattlik_prior(mu0, kappa0 = 0.1, nu0 = 6, lambda0 = diag(c(1000, 8000, 12, 90)))
prior
try(pattlik_prior(mu0, kappa0 = 0.1, nu0 = 2, lambda0 = diag(4)))
}
