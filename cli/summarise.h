// Per-pattern statistics of CSV data read in chunks: memory bounded by the
// chunk and the patterns, whatever the number of rows.
#ifndef PATTLIK_CLI_SUMMARISE_H
#define PATTLIK_CLI_SUMMARISE_H

#include <string>
#include <vector>

#include "stats_file.h"

namespace pattlik_cli {

// The files are read one after the other as one data set; each has the
// same header.  Patterns are numbered in the order of their first row.
// Each chunk's rows of a pattern are summarised in two passes, and the
// chunk summaries merged pairwise (a pattern's k-th summary with others of
// the same weight), so that rounding grows with the logarithm of the chunk
// count.  Throws InputError as read_data does, for a header that differs
// from the first file's, and for values whose scatter a double cannot hold.
Stats summarise_files(const std::vector<std::string> &paths);

}  // namespace pattlik_cli

#endif
