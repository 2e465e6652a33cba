// Writing results: the scores CSV, and files that appear whole or not at all.
#ifndef PATTLIK_CLI_OUTPUT_H
#define PATTLIK_CLI_OUTPUT_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace pattlik_cli {

// An input of the run, which no output may overwrite.
struct InputFile {
    std::string option;  // "--data", for messages
    std::string path;
};

// An output destination, checked when made and written only by commit().
// A regular file, or a new one, is replaced whole: written under a temporary
// name next to it and renamed over it, keeping its permission bits; through
// a symbolic link its final target is the file replaced.  A FIFO or device is
// opened and written into, from the start (truncated, should it have become
// a regular file since the check).
class PendingFile {
public:
    // Throws InputError for a directory, a file that cannot be written or is
    // write-protected, a place where no file can be created, a path that
    // ends at one of the inputs, and a symbolic link the kernel's
    // protected_symlinks rule would not follow: one in a sticky
    // world-writable directory, owned neither by the directory's owner nor
    // by the user running the program.
    PendingFile(const std::string &option, const std::string &path,
                const std::vector<InputFile> &inputs);

    void commit(const std::string &contents) const;

private:
    void replace(const std::string &contents) const;
    void write_into(const std::string &contents) const;

    std::string path_;    // as given, for messages
    std::string target_;  // the file written, symbolic links followed
    bool stream_ = false;
    mode_t mode_ = 0;
};

// Writes all of text to standard output.
void write_stdout(const std::string &text);

// text as a CSV cell: quoted, its quotes doubled, wherever it holds a comma,
// a quote or a line break, or begins or ends with a space or tab.
std::string csv_cell(const std::string &text);

// The shortest text that reads back to the same double: "-inf" and "nan"
// for those values.
std::string shortest(double value);

}  // namespace pattlik_cli

#endif
