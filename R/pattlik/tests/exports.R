# On airquality (columns 1:4) the package's default scores are those of the
# library's exports, secdb and thrdb: checked bit for bit through .C when
# PATTLIK_LIBRARY names the exports' library, and always against the
# row-by-row computation to 1e-12 relative.
library(pattlik)
source(file.path("helpers", "reference.R"))

y <- as.matrix(airquality[, 1:4])
d <- pattlik_data(airquality[, 1:4])
m <- 6
draws <- make_draws(y, m, seed = 21)
mu <- draws$mu
sigmas <- draws$sigmas
mu0 <- c(40, 180, 10, 78)
kappa0 <- 0.3
nu0 <- 8
lambda0 <- diag(c(1000, 8000, 12, 90))
lambda0[3, 4] <- lambda0[4, 3] <- -5
pr <- pattlik_prior(mu0, kappa0, nu0, lambda0)
got_loglik <- loglik(d, mu, sigmas)
got_logpost <- logpost(d, mu, sigmas, pr)

check("loglik equals the row-by-row computation with the exports' log-determinant", {
  want <- vapply(1:m, function(r) direct_loglik(y, mu[r, ], sigmas[[r]]), 0)
  stopifnot(relative_close(as.vector(got_loglik), want))
})
check("logpost equals the row-by-row computation plus the prior term", {
  want <- vapply(1:m, function(r) direct_loglik(y, mu[r, ], sigmas[[r]]) +
    direct_logprior(mu[r, ], sigmas[[r]], mu0, kappa0, nu0, lambda0), 0)
  stopifnot(relative_close(as.vector(got_logpost), want))
})

# The exports' layout: rows grouped by pattern in order of first appearance,
# all as doubles; draws M x (p + p(p+1)/2), the mean then the packed upper
# triangle.
exports_call <- function(y, mu, sigmas) {
  seen <- !is.na(y)
  used <- which(rowSums(seen) > 0)
  keys <- apply(seen[used, , drop = FALSE] + 0L, 1, paste, collapse = "")
  first <- unique(keys)
  group <- match(keys, first)
  observed <- lapply(first, function(k) which(strsplit(k, "")[[1]] == "1"))
  patvar <- matrix(0, length(first), max(lengths(observed)))
  for (k in seq_along(observed)) patvar[k, seq_along(observed[[k]])] <- observed[[k]]
  rows <- used[order(group)]
  upper <- upper.tri(diag(ncol(y)), diag = TRUE)
  packed <- t(vapply(sigmas, function(s) s[upper], numeric(sum(upper))))
  list(as.double(length(rows)), as.double(ncol(y)), as.double(length(first)),
       as.double(nrow(mu)), 0, cbind(mu, packed) + 0, c(1, 1 + cumsum(tabulate(group))),
       y[rows, , drop = FALSE] + 0, as.double(lengths(observed)), patvar)
}

library_path <- Sys.getenv("PATTLIK_LIBRARY")
if (nzchar(library_path) && file.exists(library_path)) {
  dll <- dyn.load(library_path)
  args <- exports_call(y, mu, sigmas)
  check("loglik is bit for bit secdb's", {
    out <- do.call(.C, c(list(getNativeSymbolInfo("secdb", dll)), args,
                         list(loglik = rep(NA_real_, m)), NAOK = TRUE))$loglik
    stopifnot(all(is.finite(out)), identical(as.vector(got_loglik), out))
  })
  check("logpost is bit for bit thrdb's", {
    prior_args <- list(as.double(mu0), as.double(kappa0), as.double(nu0), lambda0 + 0)
    out <- do.call(.C, c(list(getNativeSymbolInfo("thrdb", dll)), args, prior_args,
                         list(logpost = rep(NA_real_, m)), NAOK = TRUE))$logpost
    stopifnot(all(is.finite(out)), identical(as.vector(got_logpost), out))
  })
  dyn.unload(library_path)
} else {
  cat("skip bit-for-bit comparison with secdb and thrdb: PATTLIK_LIBRARY does not name the",
      "exports' library\n")
}

done()
