// Writing results: the scores CSV, and files that appear whole or not at all.
#ifndef PATTLIK_CLI_OUTPUT_H
#define PATTLIK_CLI_OUTPUT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace pattlik_cli {

// "draw,COLUMN" and one line per draw, each score in its shortest form that
// reads back to the same double.
std::string scores_csv(const std::vector<double> &scores, const std::string &column);

// An output destination, checked when made and written only by commit().
// A regular file, or a new one, is replaced whole: written under a temporary
// name next to it and renamed over it, keeping its permission bits; through
// a symbolic link its final target is the file replaced.  A FIFO or device is
// opened and written into.
class PendingFile {
public:
    // Throws InputError for a directory, a file that cannot be written or is
    // write-protected, or a place where no file can be created.
    explicit PendingFile(const std::string &path);

    void commit(const std::string &contents) const;

private:
    void replace(const std::string &contents) const;
    void write_into(const std::string &contents) const;

    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced, symbolic links followed
    bool stream_ = false;
    mode_t mode_ = 0;
};

// Writes all of text to standard output.
void write_stdout(const std::string &text);

}  // namespace pattlik_cli

#endif
