\name{pattlik_fit}
\alias{pattlik_fit}
\alias{print.pattlik_fit}
\title{Maximum-Likelihood Estimate of the Mean and Covariance}
\description{
  The maximum-likelihood estimate of the mean vector and covariance matrix
  of a multivariate normal model from the observed part of data with
  missing values (full-information maximum likelihood), with standard
  errors from the observed information.
}
\usage{
pattlik_fit(data, tolerance = 1e-10, max_iterations = 10000L, threads = 1L)

\method{print}{pattlik_fit}(x, digits = max(3L, getOption("digits") - 3L), \dots)
}
\arguments{
  \item{data}{prepared data (\code{\link{pattlik_data}}); a data frame or
    numeric matrix is prepared first.}
  \item{tolerance}{the convergence criterion, one positive number (see
    Details).}
  \item{max_iterations}{the most iterations, one whole number, at least 1.}
  \item{threads}{the number of threads the standard errors are computed
    with. The results are the same for every number.}
  \item{x}{an estimate.}
  \item{digits}{significant digits of the printed mean, standard errors and
    covariance.}
  \item{\dots}{passed to \code{print} for the mean and the covariance.}
}
\details{
  The estimate is found by EM on the per-pattern statistics, accelerated
  (SQUAREM), started at the observed means and variances. It has converged
  when, between iterations, the log-likelihood changes by at most
  \code{tolerance * (1 + |loglik|)} and every parameter by at most
  \code{tolerance * (1 + |value|)}.

  The standard errors are the square roots of the diagonal of the inverse
  of minus the Hessian of the log-likelihood in the mean and the free
  elements of the covariance (its upper triangle); \code{se_cov[i, j]} and
  \code{se_cov[j, i]} are both that of the free element
  \eqn{\Sigma_{ij}}{Sigma[i, j]}. Where that matrix is not positive
  definite they are \code{NaN}.

  When \code{max_iterations} is reached first, a warning of class
  \code{"pattlik_not_converged"} says so and the last iterate is returned,
  with \code{converged = FALSE}.

  Data that cannot identify the estimate are refused with an error of class
  \code{"pattlik_error"} naming the variables: a variable that no row
  observes, a pair of variables that no row observes together, a variable
  without variance, and one that is (nearly) a linear function of others,
  e.g. \code{"data: the estimate is not identified: variables 'Ozone' and
  'Temp' are never observed together"}.
}
\value{
  An object of class \code{"pattlik_fit"}: a list with
  \item{mean}{the estimate of the mean, named by the variables.}
  \item{cov}{the estimate of the covariance, \eqn{p \times p}{p x p}, both
    triangles, with the variables as dimnames.}
  \item{se_mean, se_cov}{their standard errors, in the same shapes.}
  \item{loglik}{the log-likelihood at the estimate: the true log density of
    the observed data, as \code{\link{loglik}} gives it with
    \code{exact = TRUE, constant = TRUE}.}
  \item{iterations}{the number of iterations done.}
  \item{converged}{\code{TRUE} when the criterion was met.}
  \item{max_gradient}{the largest absolute derivative of the log-likelihood
    at the estimate with respect to the mean and the free elements of the
    covariance; near 0 for an estimate that has converged.}
  \code{print} shows these and returns its argument invisibly.
}
\seealso{
  \code{\link{loglik}} (its \code{gradient = TRUE}), \code{\link{pattlik_impute}}.
}
\examples{
fit <- pattlik_fit(pattlik_data(airquality[, 1:4]))
fit
fit$se_mean

# The log-likelihood at the estimate.
loglik(airquality[, 1:4], fit$mean, fit$cov, exact = TRUE, constant = TRUE)

# A variable never observed cannot be estimated.
x <- airquality[, 1:4]
x$Temp <- NA
try(pattlik_fit(x))
}
