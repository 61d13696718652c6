// Arguments and output as UTF-8, whatever the locale says: the tool's texts are Russian and its
// callers are scripts.
#include <cstdio>

#include "console.h"
#include "utf8.h"

namespace qbx::cli {

namespace {

void Write(std::FILE* stream, std::u16string_view text) {
    if (text.empty()) return;
    const std::string bytes = EncodeUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::vector<std::u16string> CommandLineArguments(int argc, char* argv[]) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(DecodeUtf8(argv[i]));
    return args;
}

void WriteStdout(std::u16string_view text) {
    Write(stdout, text);
}
void WriteStderr(std::u16string_view text) {
    Write(stderr, text);
}

}  // namespace qbx::cli
