# Draws in the engine's layout: means p x M (draw r in column r) and
# covariances p x p x M, both in the data's variable order.

# NULL when names are absent or already in the data's order, else the
# permutation that puts them in it; an error when they are other names.
.names_order <- function(names, variables, what, call) {
  if (is.null(names)) return(NULL)
  names <- as.character(names)
  if (identical(names, variables)) return(NULL)
  order <- match(variables, names)
  if (length(names) == length(variables) && !anyNA(order) && !anyDuplicated(names))
    return(order)
  extra <- setdiff(names, variables)
  missing <- setdiff(variables, names)
  why <- c(if (length(extra)) paste("not in the data:", .quote_names(extra)),
           if (length(missing)) paste("missing:", .quote_names(missing)),
           if (!length(extra) && !length(missing)) "a name is repeated")
  .fail(call, what, " do not match the data's variables (", paste(why, collapse = "; "), ")")
}

# Rows and columns of a covariance; a symmetric matrix named on one side only
# is named alike on the other.
.dim_orders <- function(dimnames, variables, what, call) {
  rows <- dimnames[[1]]
  cols <- dimnames[[2]]
  if (is.null(rows)) rows <- cols
  if (is.null(cols)) cols <- rows
  list(rows = .names_order(rows, variables, paste0("row names of ", what), call),
       cols = .names_order(cols, variables, paste0("column names of ", what), call))
}

.reorder <- function(s, orders) {
  if (!is.null(orders$rows)) s <- s[orders$rows, , drop = FALSE]
  if (!is.null(orders$cols)) s <- s[, orders$cols, drop = FALSE]
  s
}

.shape <- function(x) {
  d <- dim(x)
  if (is.null(d)) paste("a vector of length", length(x)) else paste(d, collapse = " x ")
}

.means <- function(mu, variables, call) {
  p <- length(variables)
  if (is.data.frame(mu)) mu <- as.matrix(mu)
  if (!is.numeric(mu)) .fail(call, "mu: must be numeric, not ", .describe(mu))
  d <- dim(mu)
  if (is.null(d)) {
    if (length(mu) != p)
      .fail(call, "mu: one mean needs ", p, " values, one per variable, not ", length(mu))
    order <- .names_order(names(mu), variables, "names(mu)", call)
    mean <- matrix(as.double(mu), p, 1L)
    draw_names <- NULL
  } else if (length(d) == 2L) {
    if (d[2] != p)
      .fail(call, "mu: a matrix of means needs ", p, " columns, one per variable, not ", d[2])
    order <- .names_order(colnames(mu), variables, "colnames(mu)", call)
    mean <- t(mu)
    draw_names <- rownames(mu)
    dimnames(mean) <- NULL
    storage.mode(mean) <- "double"
  } else {
    .fail(call, "mu: give a vector or an M x ", p, " matrix, not an array of ",
          length(d), " dimensions")
  }
  if (!is.null(order)) mean <- mean[order, , drop = FALSE]
  list(mean = mean, names = draw_names)
}

.covariances <- function(sigma, m, variables, call) {
  p <- length(variables)
  several <- paste0("give a list of ", m, " matrices or a ", p, " x ", p, " x ", m, " array")
  if (is.list(sigma) && !is.data.frame(sigma)) {
    if (length(sigma) != m)
      .fail(call, "sigma: a list of ", length(sigma), " covariances for ", m,
            if (m == 1L) " mean" else " means")
    mats <- vector("list", m)
    for (r in seq_len(m)) {
      s <- sigma[[r]]
      what <- paste0("sigma[[", r, "]]")
      if (!is.numeric(s) || length(dim(s)) != 2L || any(dim(s) != p))
        .fail(call, what, ": must be a ", p, " x ", p, " numeric matrix, not ",
              if (is.numeric(s)) .shape(s) else .describe(s))
      s <- .reorder(s, .dim_orders(dimnames(s), variables, what, call))
      mats[[r]] <- as.double(s)
    }
    return(array(as.double(unlist(mats, use.names = FALSE)), c(p, p, m)))
  }
  if (!is.numeric(sigma)) .fail(call, "sigma: must be numeric, not ", .describe(sigma))
  d <- dim(sigma)
  if (length(d) == 2L && all(d == p)) {
    if (m != 1L)
      .fail(call, "sigma: one ", p, " x ", p, " matrix for ", m, " means; ", several)
    s <- .reorder(sigma, .dim_orders(dimnames(sigma), variables, "sigma", call))
    return(array(as.double(s), c(p, p, 1L)))
  }
  if (length(d) == 3L && all(d[1:2] == p)) {
    if (d[3] != m)
      .fail(call, "sigma: an array of ", d[3], " covariances for ", m,
            if (m == 1L) " mean" else " means")
    orders <- .dim_orders(dimnames(sigma), variables, "sigma", call)
    if (!is.null(orders$rows)) sigma <- sigma[orders$rows, , , drop = FALSE]
    if (!is.null(orders$cols)) sigma <- sigma[, orders$cols, , drop = FALSE]
    if (!is.double(sigma)) storage.mode(sigma) <- "double"
    return(sigma)
  }
  .fail(call, "sigma: ", .shape(sigma), " does not fit ", p, " variables; give a ", p, " x ",
        p, " matrix for one mean, or ", several)
}

# Names of mu and sigma, when they put the variables in another order than
# the data's, must be on both: reordering one alone would pair each mean with
# another variable's covariance.
.mean_names <- function(mu) if (is.null(dim(mu))) names(mu) else colnames(mu)
.cov_names <- function(sigma) {
  if (is.list(sigma) && !is.data.frame(sigma))
    return(unique(unlist(lapply(sigma, function(s) dimnames(s)[[2]]))))
  d <- dimnames(sigma)
  if (is.null(d)) NULL else d[[2]]
}
.check_both_named <- function(mu, sigma, variables, call) {
  reorders <- function(n) !is.null(n) && !identical(as.character(n), variables)
  mean_names <- .mean_names(mu)
  cov_names <- .cov_names(sigma)
  if (reorders(mean_names) && is.null(cov_names))
    .fail(call, "names(mu) put the variables in another order than the data's, but sigma ",
          "has no dimnames to reorder it alike: name sigma too, or give both in the data's order")
  if (reorders(cov_names) && is.null(mean_names))
    .fail(call, "the dimnames of sigma put the variables in another order than the data's, but ",
          "mu has no names to reorder it alike: name mu too, or give both in the data's order")
}

.draws <- function(mu, sigma, variables, call) {
  means <- .means(mu, variables, call)
  cov <- .covariances(sigma, ncol(means$mean), variables, call)
  .check_both_named(mu, sigma, variables, call)
  list(mean = means$mean, cov = cov, names = means$names)
}
