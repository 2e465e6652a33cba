\name{pattlik_data}
\alias{pattlik_data}
\alias{print.pattlik_data}
\title{Prepare Data with Missing Values for Scoring}
\description{
  Groups the rows of a data set by missing-data pattern and prepares them
  once, in the engine, for any number of calls of \code{\link{loglik}},
  \code{\link{logpost}} and \code{\link{pattlik_fit}}, and keeps the rows
  for \code{\link{pattlik_impute}}.
}
\usage{
pattlik_data(x)

\method{print}{pattlik_data}(x, \dots)
}
\arguments{
  \item{x}{for \code{pattlik_data}, a data frame with numeric (integer or
    double) columns, or a numeric matrix, one row per observation and
    \code{NA} or \code{NaN} for a missing value. A logical column holding
    only \code{NA} is taken as a variable never observed. For \code{print},
    prepared data.}
  \item{\dots}{ignored.}
}
\details{
  Patterns are numbered in the order of their first row. Rows with nothing
  observed are skipped: they contribute nothing to any score.

  The variables keep their names: the data frame's names or the matrix's
  column names, else \code{V1}, \code{V2}, \ldots. Names of the means and
  dimnames of the covariances given to \code{\link{loglik}} are matched
  against them.

  Refused, with an error naming the argument: a column that is not numeric
  (named in the message), an infinite value (its row and variable are
  named), a variable without a name or with another's name when some are
  named, and data in which no row has an observed value.

  The prepared data are held by the engine, outside R's memory; they are
  freed when the object is garbage collected. An object saved and loaded
  again (\code{saveRDS}, \code{save}) no longer holds them and must be
  prepared again to be scored or fitted; it still imputes, from the rows it
  keeps.

  The rows are kept as given, not copied: a double matrix is the caller's
  own (R copies it only if either is changed), and a data frame is kept
  beside the double matrix made from it, so that
  \code{\link{pattlik_impute}} gives back the same kind of object.
}
\value{
  For \code{pattlik_data}, an object of class \code{"pattlik_data"}: a list
  with the engine's handle (\code{handle}), the variable names
  (\code{variables}), the number of rows scored (\code{rows}) and skipped
  (\code{skipped}), the bytes the engine holds (\code{bytes}), the table
  of patterns (\code{patterns}, see \code{\link{patterns}}), the rows as
  the double matrix the engine read (\code{values}, skipped rows included)
  and the data frame or matrix given (\code{source}).
  \code{print} shows the variables, rows, patterns and skipped rows and
  returns its argument invisibly.
}
\seealso{\code{\link{patterns}}, \code{\link{loglik}}, \code{\link{pattlik_fit}},
  \code{\link{pattlik_impute}}.}
\examples{
d <- pattlik_data(airquality[, 1:4])
d
patterns(d)

y <- as.matrix(airquality[1:10, 1:4])
y[3, ] <- NA   # a row with nothing observed is skipped
pattlik_data(y)

try(pattlik_data(data.frame(a = 1:3, b = letters[1:3])))
}
