# The normal-inverse-Wishart prior: its values, kept so that it can be given
# to the engine again in another variable order (or after being saved), and
# the engine's handle, made at once so that the engine checks it is proper.

pattlik_prior <- function(mu0, kappa0, nu0, lambda0) {
  call <- sys.call()
  if (!is.numeric(mu0) || length(dim(mu0)) > 1L || length(mu0) < 1L)
    .fail(call, "mu0: give a numeric vector, one value per variable")
  p <- length(mu0)
  bad <- which(!is.finite(mu0))
  if (length(bad)) .fail(call, "mu0: value ", bad[1], " is ", mu0[bad[1]], ", not finite")
  if (!is.numeric(kappa0) || length(kappa0) != 1L) .fail(call, "kappa0: give one number")
  if (!is.numeric(nu0) || length(nu0) != 1L) .fail(call, "nu0: give one number")
  if (is.numeric(lambda0) && is.null(dim(lambda0)) && length(lambda0) == 1L && p == 1L)
    lambda0 <- matrix(lambda0, 1L, 1L)
  if (!is.numeric(lambda0) || length(dim(lambda0)) != 2L || any(dim(lambda0) != p))
    .fail(call, "lambda0: must be a ", p, " x ", p, " numeric matrix (mu0 has ", p,
          " values), not ", if (is.numeric(lambda0)) .shape(lambda0) else .describe(lambda0))

  # Names from mu0, else from lambda0; lambda0 follows mu0's order.
  variables <- names(mu0)
  lambda_names <- dimnames(lambda0)
  if (is.null(variables)) variables <- lambda_names[[1]]
  if (is.null(variables)) variables <- lambda_names[[2]]
  if (!is.null(variables)) {
    variables <- .check_variable_names(variables, p, "mu0", call)
    lambda0 <- .reorder(lambda0, .dim_orders(lambda_names, variables, "lambda0", call))
  }
  values <- list(mu0 = as.double(mu0), kappa0 = as.double(kappa0), nu0 = as.double(nu0),
                 lambda0 = matrix(as.double(lambda0), p, p))
  handle <- .engine(call, .Call(C_prior_create, values$mu0, values$kappa0, values$nu0,
                                values$lambda0, call))
  structure(c(list(handle = handle, variables = variables), values), class = "pattlik_prior")
}

# The engine's prior in the data's variable order.
.prior_handle <- function(prior, variables, call) {
  p <- length(prior$mu0)
  if (p != length(variables))
    .fail(call, "prior: over ", p, " variables, the data over ", length(variables))
  order <- .names_order(prior$variables, variables, "the prior's variable names", call)
  if (is.null(order) && .Call(C_handle_held, prior$handle)) return(prior$handle)
  if (is.null(order)) order <- seq_len(p)
  .engine(call, .Call(C_prior_create, prior$mu0[order], prior$kappa0, prior$nu0,
                      prior$lambda0[order, order, drop = FALSE], call))
}

print.pattlik_prior <- function(x, ...) {
  p <- length(x$mu0)
  cat("<pattlik_prior>\n")
  cat(sprintf("variables: %d%s\n", p, if (is.null(x$variables)) "" else
              paste0(" (", paste(x$variables[seq_len(min(p, 8L))], collapse = ", "),
                     if (p > 8L) ", ..." else "", ")")))
  cat(sprintf("kappa0 = %s, nu0 = %s\n", format(x$kappa0), format(x$nu0)))
  invisible(x)
}
