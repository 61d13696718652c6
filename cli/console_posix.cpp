// Arguments and output as UTF-8, whatever the locale says: the tool's texts are Russian and its
// callers are scripts.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "utf8.h"

namespace qbx::cli {

namespace {

bool Write(std::FILE* stream, std::u16string_view text) {
    if (text.empty()) return true;
    const std::string bytes = EncodeUtf8(text);
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

}  // namespace

std::vector<std::u16string> CommandLineArguments(int argc, char* argv[]) {
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(DecodeUtf8(argv[i]));
    return args;
}

bool WriteStdout(std::u16string_view text, std::u16string& why) {
    if (Write(stdout, text)) return true;
    if (errno != 0) why = DecodeUtf8(std::strerror(errno));
    return false;
}
void WriteStderr(std::u16string_view text) {
    (void)Write(stderr, text);  // nowhere left to say that this failed
}

}  // namespace qbx::cli
