# The maximum-likelihood estimate of the mean and covariance from the
# observed data, by the engine's EM.

# The engine numbers variables from 0 in its messages; the user knows them by
# name.  Each "variable i" or "variables i and j" gets the names instead.
.name_variables <- function(message, variables) {
  spans <- gregexpr("variables? [0-9]+( and [0-9]+)?", message)
  regmatches(message, spans) <- lapply(regmatches(message, spans), function(found) {
    vapply(found, function(one) {
      numbers <- gregexpr("[0-9]+", one)
      named <- paste0("'", variables[as.integer(regmatches(one, numbers)[[1]]) + 1L], "'")
      regmatches(one, numbers) <- list(named)
      one
    }, "", USE.NAMES = FALSE)
  })
  message
}

.count <- function(x, what, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1 || x != floor(x) ||
      x > .Machine$integer.max)
    .fail(call, what, ": give one whole number, at least 1")
  as.integer(x)
}

pattlik_fit <- function(data, tolerance = 1e-10, max_iterations = 10000L, threads = 1L) {
  call <- sys.call()
  if (!is.numeric(tolerance) || length(tolerance) != 1L || !is.finite(tolerance) ||
      tolerance <= 0)
    .fail(call, "tolerance: give one positive number")
  max_iterations <- .count(max_iterations, "max_iterations", call)
  threads <- .threads(threads, call)
  if (!inherits(data, "pattlik_data")) data <- .prepare(data, "data", call)
  res <- .engine(call, .Call(C_fit, data$handle, as.double(tolerance), max_iterations, threads,
                             call))
  variables <- data$variables
  if (!is.null(res$refused)) {
    why <- .name_variables(res$refused, variables)
    .fail(call, "data: ", if (!startsWith(why, "the estimate")) "the estimate is not identified: ",
          why)
  }
  square <- list(variables, variables)
  fit <- structure(list(mean = `names<-`(res$mean, variables),
                        cov = `dimnames<-`(res$cov, square),
                        se_mean = `names<-`(res$se_mean, variables),
                        se_cov = `dimnames<-`(res$se_cov, square),
                        loglik = res$loglik, iterations = res$iterations,
                        converged = res$converged, max_gradient = res$max_gradient),
                   class = "pattlik_fit")
  if (!fit$converged) {
    msg <- sprintf(paste("no convergence after %d %s (tolerance %s): the last iterate is",
                         "returned; its largest gradient element is %s"),
                   fit$iterations, if (fit$iterations == 1L) "iteration" else "iterations",
                   format(tolerance), format(fit$max_gradient, digits = 3))
    warning(warningCondition(msg, class = "pattlik_not_converged", call = call))
  }
  fit
}

print.pattlik_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("<pattlik_fit> maximum-likelihood estimate over", length(x$mean), "variables\n")
  cat(if (x$converged) "converged" else "NOT converged", " after ", x$iterations,
      if (x$iterations == 1L) " iteration\n" else " iterations\n", sep = "")
  cat("log-likelihood: ", format(x$loglik, digits = digits + 3L),
      ", largest gradient element: ", format(x$max_gradient, digits = 3L), "\n", sep = "")
  cat("\nmean (standard error):\n")
  print(rbind(mean = x$mean, se = x$se_mean), digits = digits, ...)
  cat("\ncovariance:\n")
  print(x$cov, digits = digits, ...)
  invisible(x)
}
