/*
 * Runs body with descriptor 1 pointed at a temporary file, restores it and returns the text.
 * Flushing before each switch keeps buffered output on its own side.
 */
#include "support/capture.h"

#include <unistd.h>

#include <cstdio>

namespace pattlik_test {

std::string capture_stdout(const std::function<void()> &body) {
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    int saved = dup(1);
    dup2(fileno(sink), 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(sink);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) text.append(buf, n);
    std::fclose(sink);
    return text;
}

}  // namespace pattlik_test
