// Windows hands the arguments over as UTF-16 whatever the code page, so they are taken from there
// rather than from argv. A console gets its text as UTF-16 too; a pipe or a file gets UTF-8, as on
// the other platforms.
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>

#include "console.h"
#include "utf8.h"

namespace qbx::cli {

namespace {

bool Write(DWORD which, std::u16string_view text) {
    if (text.empty()) return true;
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        return WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    const std::string bytes = EncodeUtf8(text);
    return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

}  // namespace

std::vector<std::u16string> CommandLineArguments(int, char*[]) {
    std::vector<std::u16string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(wide[i]));
    LocalFree(wide);
    return args;
}

bool WriteStdout(std::u16string_view text, std::u16string& /*why*/) {
    return Write(STD_OUTPUT_HANDLE, text);
}
void WriteStderr(std::u16string_view text) {
    (void)Write(STD_ERROR_HANDLE, text);  // nowhere left to say that this failed
}

}  // namespace qbx::cli
