\name{loglik}
\alias{loglik}
\title{Observed-Data Log-Likelihood of Normal-Model Draws}
\description{
  Scores each draw of the mean vector and covariance matrix of a
  multivariate normal model by the log-likelihood of the observed part of
  the data.
}
\usage{
loglik(data, mu, sigma, threads = 1, exact = FALSE, constant = FALSE,
       gradient = FALSE)
}
\arguments{
  \item{data}{prepared data (\code{\link{pattlik_data}}); a data frame or
    numeric matrix is prepared first, which for repeated calls is wasted
    work.}
  \item{mu}{the means: a numeric vector of length \eqn{p} for one draw, or
    an \eqn{M \times p}{M x p} matrix, draw \eqn{r} in row \eqn{r}.}
  \item{sigma}{the covariances: a \eqn{p \times p}{p x p} matrix (with one
    mean), a list of \eqn{M} such matrices, or a
    \eqn{p \times p \times M}{p x p x M} array.}
  \item{threads}{the number of threads the draws are split over. The scores
    are bit for bit the same for every number.}
  \item{exact}{\code{FALSE}: log-determinants by the rule of the library's
    exports, so that scores agree with theirs bit for bit; \code{TRUE}: the
    natural logarithm, from the Cholesky factor.}
  \item{constant}{\code{TRUE} adds the normalising constant
    \eqn{-\frac{1}{2}\ln(2\pi)\sum_k n_k m_k}{-0.5 ln(2 pi) sum_k n_k m_k}.}
  \item{gradient}{\code{TRUE} also gives each score's gradient with respect
    to the mean and the covariance (see Value), computed analytically from
    the same factorisations.}
}
\details{
  For a draw \eqn{(\mu, \Sigma)}{(mu, Sigma)} the score is
  \deqn{-\frac{1}{2} \sum_k \Big( n_k \log\det S_k + \sum_{i \in k}
        r_i' S_k^{-1} r_i \Big)}{-0.5 * sum_k ( n_k logdet S_k + sum_{rows i of k} r_i' S_k^-1 r_i )}
  over the missing-data patterns \eqn{k} of the data, with \eqn{n_k} rows
  and \eqn{m_k} observed variables, \eqn{S_k} the block of \eqn{\Sigma}{Sigma}
  over those variables and \eqn{r_i} the observed part of row \eqn{i} minus
  the same part of \eqn{\mu}{mu}. With \code{exact = FALSE} the
  log-determinant is \eqn{e \cdot 2.3025851249694824 + \ln m}{e * 2.3025851249694824 + ln m}
  for \eqn{\det S = m \cdot 10^e}{det S = m * 10^e}, \eqn{1 \le m < 10}{1 <= m < 10},
  as the library's exports compute it; with \code{exact = TRUE} and
  \code{constant = TRUE} the score is the true log density of the observed
  data.

  \emph{Names.} When \code{mu} has names (column names for a matrix) or
  \code{sigma} has dimnames, they must be the data's variable names: in
  another order they are put in the data's order; other names are an error.
  Without names, values are taken in the data's order. A covariance named
  on one side only is taken as named alike on the other.

  Only the upper triangle of each covariance, in the data's variable order,
  is read.

  \emph{Gradients.} With \code{gradient = TRUE}, for each pattern \eqn{k}
  (\eqn{S_k^{-1}}{S_k^-1} the inverse of its block, \eqn{s_k} the sum and
  \eqn{A_k} the cross-product of its rows' residuals about \eqn{\mu}{mu})
  the gradient gains \eqn{S_k^{-1} s_k}{S_k^-1 s_k} in the observed means
  and \eqn{-\frac{1}{2}(n_k S_k^{-1} - S_k^{-1} A_k S_k^{-1})}{-0.5 (n_k S_k^-1 - S_k^-1 A_k S_k^-1)}
  in the observed block of the covariance. The covariance's gradient
  \eqn{G} is the derivative with respect to the full symmetric matrix, each
  of its \eqn{p^2} elements taken as a variable of its own, so that
  \eqn{G} is symmetric and the change of the score is
  \eqn{\sum_{ij} G_{ij}\, d\Sigma_{ij}}{sum_ij G[i, j] dSigma[i, j]}. The
  derivative with respect to a free off-diagonal element
  \eqn{\Sigma_{ij} = \Sigma_{ji}}{Sigma[i, j] = Sigma[j, i]}, \eqn{i \ne j},
  is therefore \code{2 * G[i, j]}; on the diagonal it is \code{G[i, i]}.
  For \eqn{\Sigma = L L'}{Sigma = L L'} the derivative with respect to
  \eqn{L} is \eqn{2 G L}{2 G L}. Both log-determinant rules have the same
  gradient (the exports' rule differs from the natural logarithm by a step
  function of the determinant's decimal exponent), and the constant has
  none.
}
\value{
  A numeric vector of \eqn{M} scores (named by the row names of \code{mu},
  if any), with attribute \code{"status"}: a factor with levels
  \describe{
    \item{\code{ok}}{scored.}
    \item{\code{ill-conditioned}}{scored, but some covariance block has a
      reciprocal 1-norm condition number at most \eqn{2^{-52}}.}
    \item{\code{not-positive-definite}}{a covariance block is not positive
      definite: the score is \code{-Inf} (zero density).}
    \item{\code{nonfinite}}{the mean or the upper triangle of the covariance
      holds \code{NA}, \code{NaN} or an infinite value: the score is
      \code{NaN} (not \code{NA}), the engine's value, as the library's
      other interfaces give it.}
  }
  With \code{gradient = TRUE} the scores also have the attributes
  \describe{
    \item{\code{grad_mean}}{an \eqn{M \times p}{M x p} matrix: row \eqn{r}
      the derivatives of draw \eqn{r}'s score with respect to its means.}
    \item{\code{grad_cov}}{a \eqn{p \times p \times M}{p x p x M} array:
      \code{grad_cov[, , r]} the symmetric matrix \eqn{G} of draw \eqn{r},
      the derivative with respect to the full covariance (see Details: a free
      off-diagonal element's derivative is \code{2 * G[i, j]}).}
  }
  Both are in the data's variable order, whatever the order of the draws'
  names, with the variables' names as their (column, and row and column)
  names and the row names of \code{mu}, if any, naming the draws. A draw
  that is \code{not-positive-definite} or \code{nonfinite} has no
  gradient: its entries are \code{NaN}. With \code{gradient = FALSE} the
  scores carry the attribute \code{"status"} only.
  Every draw is scored whatever the others give. When some draws could not
  be scored a warning of class \code{"pattlik_bad_draws"} counts them,
  describes the first and carries their numbers in its field \code{draws}.
}
\seealso{
  \code{\link{logpost}} for the score with a prior, \code{\link{pattlik_data}}.
}
\examples{
d <- pattlik_data(airquality[, 1:4])
mu <- colMeans(airquality[, 1:4], na.rm = TRUE)
v <- sapply(airquality[, 1:4], var, na.rm = TRUE)
loglik(d, mu, diag(v))

# Three draws, the second not positive definite.
mus <- rbind(mu, mu * 1.1, mu * 0.9)
sigmas <- list(diag(v), -diag(v), diag(v) * 2)
s <- suppressWarnings(loglik(d, mus, sigmas))
data.frame(score = as.vector(s), status = attr(s, "status"))

# Names are matched against the data's variables.
loglik(d, rev(mu), diag(v))

# The gradient; the derivative in the free element Sigma[1, 2] is 2 G[1, 2].
g <- loglik(d, mu, diag(v), gradient = TRUE)
attr(g, "grad_mean")
2 * attr(g, "grad_cov")["Ozone", "Solar.R", 1]
}
