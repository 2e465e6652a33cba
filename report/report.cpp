#include "report.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace pattlik {
namespace {

constexpr std::size_t first_line_budget = 59 - 3;
constexpr std::size_t continuation_width = 64;
const char *const line_prefix = " *** ";
const char *const continuation_prefix = " ***          ";

const char *type_name(ReportType type) {
    switch (type) {
        case ReportType::note:
            return "NOTE    ";
        case ReportType::alert:
            return "ALERT   ";
        case ReportType::warning:
            return "WARNING ";
        case ReportType::fatal:
            return "FATAL   ";
        case ReportType::terminal:
            return "TERMINAL";
    }
    return "UNKNOWN ";
}

// Length of the next piece of at most `limit` characters, broken at the last blank
// that fits; `keep_blank` tells whether that blank ends the piece or is left for the
// caller to skip.
std::size_t piece_length(const std::string &text, std::size_t from, std::size_t limit,
                         bool keep_blank) {
    std::size_t rest = text.size() - from;
    if (rest <= limit) return rest;
    std::size_t last = keep_blank ? limit - 1 : limit;
    for (std::size_t i = last + 1; i-- > 0;) {
        if (text[from + i] == ' ') {
            return keep_blank ? i + 1 : i;
        }
    }
    return limit;
}

}  // namespace

std::string format_real(double value) {
    // A NaN's sign bit carries no meaning, and the one x86 operations return has it set.
    if (std::isnan(value)) return "NAN";
    // to_chars ignores the locale: a report reads the same in every host.
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 15);
    std::string s(buf, result.ptr);
    if (!std::isfinite(value)) {
        for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    s[s.find('e')] = 'D';
    return s;
}

std::string expand_message(const std::string &tmpl, const ReportValues &values) {
    std::string out;
    for (std::size_t i = 0; i < tmpl.size();) {
        bool placeholder = tmpl.compare(i, 2, "%(") == 0 && i + 4 < tmpl.size() &&
                           std::isdigit(static_cast<unsigned char>(tmpl[i + 3]));
        std::size_t close = placeholder ? tmpl.find(')', i) : std::string::npos;
        if (close == std::string::npos) {
            out += tmpl[i++];
            continue;
        }
        char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(tmpl[i + 2])));
        std::size_t index = std::stoul(tmpl.substr(i + 3, close - i - 3));
        if (kind == 'I' && index >= 1 && index <= values.ints.size())
            out += std::to_string(values.ints[index - 1]);
        else if (kind == 'D' && index == 1)
            out += format_real(values.real);
        else
            out += tmpl.substr(i, close - i + 1);
        i = close + 1;
    }
    return out;
}

std::vector<std::string> report_lines(ReportType type, int code, const std::string &op,
                                      const std::string &message) {
    std::string head = " " + std::to_string(code) + " from " + op + ".  ";
    std::size_t budget = first_line_budget > head.size() ? first_line_budget - head.size() : 1;
    std::vector<std::string> lines;
    std::size_t len = piece_length(message, 0, budget, false);
    lines.push_back(std::string(line_prefix) + type_name(type) + " ERROR" + head +
                    message.substr(0, len));
    std::size_t pos = len;
    while (pos < message.size()) {
        if (message[pos] == ' ') ++pos;
        if (pos >= message.size()) break;
        len = piece_length(message, pos, continuation_width, true);
        lines.push_back(continuation_prefix + message.substr(pos, len));
        pos += len;
    }
    return lines;
}

std::string report_text(ReportType type, int code, const std::string &op,
                        const std::string &message) {
    std::string text = "\r\n";
    for (const std::string &line : report_lines(type, code, op, message)) text += line + "\r\n";
    return text;
}

namespace {

#ifdef _WIN32
void write_report(const std::string &text) {
    std::fflush(stdout);
    // Straight to the handle: a text-mode stream would turn CR LF into CR CR LF.
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        // A pipe may take less than the whole report at a time.
        const char *rest = text.data();
        DWORD left = static_cast<DWORD>(text.size()), written = 0;
        while (left > 0 && WriteFile(handle, rest, left, &written, nullptr) && written > 0)
            rest += written, left -= written;
        return;
    }
    // No handle (a GUI host that reopened stdout on a file, say): through the
    // stream, in binary mode for the write so that CR LF stays CR LF, and back
    // to the host's mode.  The stream's lock keeps other threads' reports and
    // the host's writes out of the binary stretch.
    _lock_file(stdout);
    const int fd = _fileno(stdout);
    const int host_mode = fd >= 0 ? _setmode(fd, _O_BINARY) : -1;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (host_mode != -1) _setmode(fd, host_mode);
    _unlock_file(stdout);
}
#else
// All of `text` to descriptor 1, past interruptions and a non-blocking
// descriptor that is full; any other failure drops the rest.
void write_all(const std::string &text) {
    const char *rest = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, rest, left);
        if (written > 0) {
            rest += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
        } else if (!(written < 0 && errno == EINTR)) {
            return;
        }
    }
}

bool sigpipe_pending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// A pipe without a reader must not end the host: SIGPIPE is blocked in this
// thread for the write, and one the write raised is taken before the mask is
// restored.  One the host already had pending is left to it.  The write goes
// to the descriptor, so a failure leaves nothing in the host's stdout stream.
void write_report(const std::string &text) {
    const int saved_errno = errno;
    sigset_t pipe_only, host_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &host_mask) == 0;
    const bool pending_before = masked && sigpipe_pending();
    std::fflush(stdout);
    write_all(text);
    if (masked) {
        if (!pending_before && sigpipe_pending()) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &host_mask, nullptr);
    }
    errno = saved_errno;
}
#endif

}  // namespace

void print_report(ReportType type, int code, const std::string &op, const std::string &message) {
    if (type < ReportType::warning) return;
    write_report(report_text(type, code, op, message));
}

}  // namespace pattlik
