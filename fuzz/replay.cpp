// Runs the fuzz checks over stored inputs, without fuzzing: each argument is
// a file or a directory of files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_call.h"

namespace {

// With PATTLIK_FUZZ_VERBOSE set, each input's return value and first report line.
int replay(const std::filesystem::path &file, bool verbose) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pattlik_fuzz::FuzzCall call =
        pattlik_fuzz::decode(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    const pattlik_fuzz::Checked checked = pattlik_fuzz::run_and_check(call);
    if (verbose) {
        // A report opens with an empty line, CR LF, so the search starts at offset 2 to find the
        // end of the first real line. The leading CR LF stays in the text and puts the report
        // below the file name. With nothing printed the result is empty.
        std::string first = checked.printed.substr(0, checked.printed.find('\r', 2));
        std::fprintf(stderr, "%s: %d%s\n", file.filename().c_str(), checked.rc, first.c_str());
    }
    if (checked.fault.empty()) return 0;
    std::fprintf(stderr, "%s: %s; return %d; printed:\n%s\n", file.c_str(), checked.fault.c_str(),
                 checked.rc, checked.printed.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before the first replay, since the checks read reports from the file put behind
    // descriptor 1. Results go to standard error for the same reason.
    pattlik_fuzz::capture_reports();
    // Only the variable's presence counts; an empty value also turns this on.
    const bool verbose = std::getenv("PATTLIK_FUZZ_VERBOSE") != nullptr;
    int files = 0, failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &entry : std::filesystem::directory_iterator(argv[i]))
                if (entry.is_regular_file() && entry.path().filename() != "README")
                    paths.push_back(entry.path());
        } else {
            // A file named directly is replayed whatever its name, README included.
            paths.push_back(argv[i]);
        }
        for (const auto &path : paths) {
            ++files;
            failures += replay(path, verbose);
        }
    }
    std::fprintf(stderr, "%d inputs replayed, %d failed\n", files, failures);
    return failures == 0 && files > 0 ? 0 : 1;
}
