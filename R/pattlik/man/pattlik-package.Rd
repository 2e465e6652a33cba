\name{pattlik-package}
\alias{pattlik-package}
\alias{pattlik}
\docType{package}
\title{Scores of Normal-Model Draws Against Data with Missing Values}
\description{
  Scores draws of the mean vector \eqn{\mu}{mu} and covariance matrix
  \eqn{\Sigma}{Sigma} of a \eqn{p}-variate normal model against data with
  missing values: by the observed-data log-likelihood (\code{\link{loglik}}),
  or by that plus a normal-inverse-Wishart log prior
  (\code{\link{logpost}}, with \code{\link{pattlik_prior}}), optionally
  with the scores' gradients. \code{\link{pattlik_fit}} gives the
  maximum-likelihood estimate with standard errors, and
  \code{\link{pattlik_impute}} the data completed under a draw.

  The data are prepared once by \code{\link{pattlik_data}}, grouped by
  missing-data pattern; each draw then costs one Cholesky factorisation per
  pattern, whatever the number of rows. Every draw is scored whatever the
  others give, with a status per draw.
}
\section{Installation}{
  The package links against the pattlik engine library,
  \file{libpattlik_engine.so}, and its header \file{pattlik_engine.h}. Its
  \file{configure} script looks for them in
  \itemize{
    \item the directories named by the environment variables
      \env{PATTLIK_INCLUDE} (the header) and \env{PATTLIK_LIB} (the library),
    \item else the \code{includedir} and \code{libdir} of pkg-config's
      \code{pattlik}, when it is installed,
    \item else \file{/usr/local/include} and \file{/usr/local/lib}.
  }
  The library's directory is recorded as a run-time path, so the installed
  package finds the engine without \env{LD_LIBRARY_PATH}. For a build tree:
  \preformatted{PATTLIK_INCLUDE=$PWD/include PATTLIK_LIB=$PWD/build R CMD INSTALL R/pattlik}
}
\seealso{
  \code{\link{pattlik_data}}, \code{\link{loglik}}, \code{\link{logpost}},
  \code{\link{pattlik_prior}}, \code{\link{patterns}}, \code{\link{pattlik_fit}},
  \code{\link{pattlik_impute}}.
}
\examples{
d <- pattlik_data(airquality[, 1:4])
mu <- colMeans(airquality[, 1:4], na.rm = TRUE)
sigma <- diag(sapply(airquality[, 1:4], var, na.rm = TRUE))
loglik(d, mu, sigma)
}
\keyword{package}
