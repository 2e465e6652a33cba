#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "input_error.h"

namespace pattlik_cli {
namespace {

std::string failure(const std::string &what, const std::string &path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

void write_all(int descriptor, const std::string &text, const std::string &path) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InputError(failure("write", path));
        written += static_cast<std::size_t>(n);
    }
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string scores_csv(const std::vector<double> &scores, const std::string &column) {
    std::string text = "draw," + column + "\n";
    char number[32];
    for (std::size_t r = 0; r < scores.size(); ++r) {
        const auto result = std::to_chars(number, number + sizeof number, scores[r]);
        text += std::to_string(r + 1) + ',' + std::string(number, result.ptr) + '\n';
    }
    return text;
}

PendingFile::PendingFile(const std::string &path) : path_(path), temporary_(path + ".XXXXXX") {
    descriptor_ = ::mkstemp(temporary_.data());
    if (descriptor_ < 0) throw InputError(failure("create a file next to", path));
}

PendingFile::~PendingFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void PendingFile::commit(const std::string &contents) {
    write_all(descriptor_, contents, path_);
    // mkstemp makes the file private; give it the mode a new file would get.
    if (::fchmod(descriptor_, creation_mode()) != 0 || ::close(descriptor_) != 0) {
        descriptor_ = -1;
        throw InputError(failure("write", path_));
    }
    descriptor_ = -1;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) throw InputError(failure("write", path_));
    temporary_.clear();
}

void write_stdout(const std::string &text) {
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text, "standard output");
}

}  // namespace pattlik_cli
