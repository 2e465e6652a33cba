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

// The kernel's protected_symlinks rule, applied to the links this program
// follows itself: in a sticky world-writable directory, such as /tmp, only
// links owned by the directory's owner or by the follower are followed, so
// that another user cannot point our output at a file of ours.
void check_link_may_be_followed(const std::string &link, const struct stat &link_status,
                                const std::string &path) {
    const std::string directory = directory_of(link);
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0) return;  // the walk fails on it later
    const bool shared = (status.st_mode & S_ISVTX) && (status.st_mode & S_IWOTH);
    if (!shared || link_status.st_uid == status.st_uid || link_status.st_uid == ::geteuid()) return;
    throw InputError("cannot write " + path + ": the symbolic link " + link +
                     " is in a sticky world-writable directory and belongs to neither the "
                     "directory's owner nor you; it is not followed (the kernel's "
                     "protected_symlinks rule)");
}

// The path a chain of symbolic links ends at, which need not exist yet.
std::string final_target(const std::string &path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
        check_link_may_be_followed(target, status, path);
        const std::string link = link_text(target);
        target = !link.empty() && link.front() == '/' ? link : directory_of(target) + "/" + link;
    }
    errno = ELOOP;
    throw InputError(failure("follow the links of", path));
}

bool can_write(const std::string &path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The same file, whatever the links or names leading to it.
void check_not_an_input(const std::string &option, const std::string &path,
                        const struct stat &target, const std::vector<InputFile> &inputs) {
    for (const InputFile &input : inputs) {
        struct stat status;
        if (::stat(input.path.c_str(), &status) != 0) continue;  // its reader names the error
        if (status.st_dev == target.st_dev && status.st_ino == target.st_ino)
            throw InputError(option + " " + path + " is the file given to " + input.option + " (" +
                             input.path + "); an input is never overwritten");
    }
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

std::string shortest(double value) {
    char number[32];
    const auto result = std::to_chars(number, number + sizeof number, value);
    return std::string(number, result.ptr);
}

std::string csv_cell(const std::string &text) {
    // The reader trims spaces and tabs around a cell unless it is quoted.
    const bool padded = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                          text.back() == ' ' || text.back() == '\t');
    if (!padded && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string cell = "\"";
    for (char c : text) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
    return cell + "\"";
}

PendingFile::PendingFile(const std::string &option, const std::string &path,
                         const std::vector<InputFile> &inputs)
    : path_(path) {
    // Every link is checked on the way, though a FIFO or device is then
    // opened through the path itself: links such as /dev/stdout end in
    // names only the kernel resolves.
    target_ = final_target(path);
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            throw InputError("cannot write " + path + ": " + std::strerror(EISDIR));
        check_not_an_input(option, path, status, inputs);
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
    // O_TRUNC leaves a FIFO or a device as it is, but should a regular file
    // have taken the FIFO's place since the check, it is written from the
    // start and holds nothing else.
    Descriptor file(::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TRUNC));
    if (file.get() < 0) throw InputError(failure("open", path_));
    struct stat status;
    if (::fstat(file.get(), &status) != 0) throw InputError(failure("write", path_));
    if (S_ISREG(status.st_mode) && ::lseek(file.get(), 0, SEEK_SET) != 0)
        throw InputError(failure("write", path_));
    write_all(file.get(), contents, path_);
    if (S_ISREG(status.st_mode) && ::fsync(file.get()) != 0)
        throw InputError(failure("write", path_));
    if (!file.close()) throw InputError(failure("write", path_));
}

void write_stdout(const std::string &text) {
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text, "standard output");
}

}  // namespace pattlik_cli
