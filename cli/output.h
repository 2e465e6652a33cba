// Writing results: the scores CSV, and files that appear whole or not at all.
#ifndef PATTLIK_CLI_OUTPUT_H
#define PATTLIK_CLI_OUTPUT_H

#include <string>
#include <vector>

namespace pattlik_cli {

// "draw,COLUMN" and one line per draw, each score in its shortest form that
// reads back to the same double.
std::string scores_csv(const std::vector<double> &scores, const std::string &column);

// A file written under a temporary name next to its destination and renamed
// over it by commit(); dropped unless committed.
class PendingFile {
public:
    explicit PendingFile(const std::string &path);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    void commit(const std::string &contents);

private:
    std::string path_;
    std::string temporary_;
    int descriptor_ = -1;
};

// Writes all of text to standard output.
void write_stdout(const std::string &text);

}  // namespace pattlik_cli

#endif
