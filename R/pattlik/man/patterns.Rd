\name{patterns}
\alias{patterns}
\alias{patterns.pattlik_data}
\alias{patterns.default}
\title{Missing-Data Patterns of Prepared Data}
\description{
  The table of the missing-data patterns of prepared data: each pattern's
  number, its row count and the variables it observes.
}
\usage{
patterns(data, \dots)

\method{patterns}{pattlik_data}(data, \dots)

\method{patterns}{default}(data, \dots)
}
\arguments{
  \item{data}{prepared data (\code{\link{pattlik_data}}); otherwise a data
    frame or numeric matrix, prepared first.}
  \item{\dots}{ignored.}
}
\value{
  A data frame with one row per pattern, in the order of each pattern's
  first row in the data:
  \item{pattern}{the pattern's number, from 1.}
  \item{rows}{its number of rows.}
  \item{observed}{a list column: the names of the variables it observes, in
    the data's order.}
  Rows with nothing observed belong to no pattern.
}
\seealso{\code{\link{pattlik_data}}.}
\examples{
p <- patterns(pattlik_data(airquality[, 1:4]))
p
lengths(p$observed)   # variables observed per pattern
}
