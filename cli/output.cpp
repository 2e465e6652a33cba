#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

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

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string link_text(const std::string &link) {
    std::vector<char> text(256);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) throw InputError(failure("follow the link", link));
        if (static_cast<std::size_t>(n) < text.size())
            return std::string(text.data(), static_cast<std::size_t>(n));
        text.resize(text.size() * 2);
    }
}

// The path a chain of symbolic links ends at, which need not exist yet.
std::string final_target(const std::string &path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
        const std::string link = link_text(target);
        target = !link.empty() && link.front() == '/' ? link : directory_of(target) + "/" + link;
    }
    errno = ELOOP;
    throw InputError(failure("follow the links of", path));
}

bool can_write(const std::string &path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Closed when it goes out of scope; close() reports the error a late write
// may only show then.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return descriptor_; }
    bool close() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return ::close(descriptor) == 0;
    }

private:
    int descriptor_;
};

// A temporary file removed again unless kept.
struct Temporary {
    std::string path;
    bool kept = false;
    ~Temporary() {
        if (!kept) ::unlink(path.c_str());
    }
};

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

PendingFile::PendingFile(const std::string &path) : path_(path) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            throw InputError("cannot write " + path + ": " + std::strerror(EISDIR));
        if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0)
            throw InputError("cannot write " + path + ": the file is write-protected");
        if (!can_write(path)) throw InputError(failure("write", path));
        stream_ = !S_ISREG(status.st_mode);
        mode_ = status.st_mode & 0777;
    } else if (errno == ENOENT) {
        mode_ = creation_mode();
    } else {
        throw InputError(failure("write", path));
    }
    if (stream_) return;
    target_ = final_target(path);
    // The temporary is made only by commit(), so that an interrupted run
    // leaves none behind; whether it can be made is known now.
    const std::string directory = directory_of(target_);
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw InputError(failure("create a file next to", path));
}

void PendingFile::commit(const std::string &contents) const {
    if (stream_)
        write_into(contents);
    else
        replace(contents);
}

void PendingFile::replace(const std::string &contents) const {
    Temporary temporary{target_ + ".XXXXXX"};
    Descriptor file(::mkstemp(temporary.path.data()));
    if (file.get() < 0) {
        temporary.kept = true;  // nothing was created
        throw InputError(failure("create a file next to", path_));
    }
    write_all(file.get(), contents, path_);
    // mkstemp makes the file private; give it the mode the file had or a new
    // one gets.
    if (::fchmod(file.get(), mode_) != 0 || ::fsync(file.get()) != 0 || !file.close())
        throw InputError(failure("write", path_));
    if (::rename(temporary.path.c_str(), target_.c_str()) != 0)
        throw InputError(failure("write", path_));
    temporary.kept = true;
}

void PendingFile::write_into(const std::string &contents) const {
    Descriptor file(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) throw InputError(failure("open", path_));
    write_all(file.get(), contents, path_);
    if (!file.close()) throw InputError(failure("write", path_));
}

void write_stdout(const std::string &text) {
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text, "standard output");
}

}  // namespace pattlik_cli
