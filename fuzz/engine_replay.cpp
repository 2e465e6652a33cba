// Runs the engine's fuzz check over stored inputs, without fuzzing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine_check.h"

// Takes directories only and does not descend into subdirectories; the directory iterator throws
// on an argument that is a plain file.
int main(int argc, char **argv) {
    int files = 0, failures = 0;
    for (int i = 1; i < argc; ++i)
        for (const auto &entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            const std::string fault = pattlik_fuzz::check_engine(
                reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
            ++files;
            if (!fault.empty()) {
                ++failures;
                std::fprintf(stderr, "%s: %s\n", entry.path().c_str(), fault.c_str());
            }
        }
    std::fprintf(stderr, "%d engine inputs replayed, %d failed\n", files, failures);
    // Replaying no input at all counts as failure, so an empty directory or a run without
    // arguments cannot pass as success.
    return failures == 0 && files > 0 ? 0 : 1;
}
