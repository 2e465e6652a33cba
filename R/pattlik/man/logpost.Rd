\name{logpost}
\alias{logpost}
\title{Log-Posterior of Normal-Model Draws under a Normal-Inverse-Wishart Prior}
\description{
  Scores each draw by its observed-data log-likelihood (\code{\link{loglik}})
  plus the log density, up to a constant, of a normal-inverse-Wishart prior.
}
\usage{
logpost(data, mu, sigma, prior, threads = 1, exact = FALSE, constant = FALSE,
        gradient = FALSE)
}
\arguments{
  \item{data, mu, sigma}{as for \code{\link{loglik}}.}
  \item{prior}{a prior made by \code{\link{pattlik_prior}}, over the data's
    variables.}
  \item{threads, exact, constant}{as for \code{\link{loglik}}; \code{exact}
    applies to the prior term's log-determinant too, \code{constant} adds
    the likelihood's constant only.}
  \item{gradient}{\code{TRUE} also gives the gradients of the scores, prior
    term included, as \code{\link{loglik}} does.}
}
\details{
  The prior term of a draw \eqn{(\mu, \Sigma)}{(mu, Sigma)} is
  \deqn{-\frac{1}{2} \Big( (\nu_0 + p + 2) \log\det\Sigma
        + \mathrm{tr}\big(\Sigma^{-1} (\Lambda_0 + \kappa_0 d d')\big) \Big),
        \quad d = \mu - \mu_0.}{-0.5 * ( (nu0 + p + 2) logdet Sigma + tr( Sigma^-1 (lambda0 + kappa0 d d') ) ),   d = mu - mu0.}
  When the prior has variable names (from \code{names(mu0)} or
  \code{dimnames(lambda0)}) they must be the data's, in any order.
  A draw whose whole covariance is not positive definite has status
  \code{not-positive-definite} even when every pattern's block is.

  With \code{gradient = TRUE} the prior term adds
  \eqn{-\kappa_0 \Sigma^{-1} d}{-kappa0 Sigma^-1 d} to the mean's gradient
  and \eqn{-\frac{1}{2}\big((\nu_0 + p + 2)\Sigma^{-1} - \Sigma^{-1} B \Sigma^{-1}\big)}{-0.5 ((nu0 + p + 2) Sigma^-1 - Sigma^-1 B Sigma^-1)},
  \eqn{B = (\Lambda_0 + \Lambda_0')/2 + \kappa_0 d d'}{B = (lambda0 + lambda0')/2 + kappa0 d d'},
  to the covariance's; the covariance's gradient is, as for
  \code{\link{loglik}}, the derivative with respect to the full symmetric
  matrix, so that a free off-diagonal element's derivative is
  \code{2 * G[i, j]}.
}
\value{
  As for \code{\link{loglik}}: a numeric vector of scores with attribute
  \code{"status"} (and \code{"grad_mean"} and \code{"grad_cov"} with
  \code{gradient = TRUE}); \code{-Inf} for a draw that is not positive
  definite, \code{NaN} for one that is not finite.
}
\seealso{\code{\link{pattlik_prior}}, \code{\link{loglik}}.}
\examples{
d <- pattlik_data(airquality[, 1:4])
mu <- colMeans(airquality[, 1:4], na.rm = TRUE)
v <- sapply(airquality[, 1:4], var, na.rm = TRUE)
prior <- pattlik_prior(mu0 = mu, kappa0 = 0.1, nu0 = 6, lambda0 = diag(v))
logpost(d, mu, diag(v), prior)
attr(logpost(d, mu, diag(v), prior, gradient = TRUE), "grad_mean")
}
