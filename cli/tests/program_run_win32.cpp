// The program beside this test's own executable (the Windows build puts every program in one folder),
// started with CreateProcessW and its two pipes read at once, so that neither can fill and stall it.
// Bounded: a program still running after 20 s is ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "program_run.h"

namespace qbx::cli::test {

namespace {

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(std::max(length, 0)));
    return wide;
}

// Quoted for CommandLineToArgvW: backslashes are doubled where a quote follows them.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

void ReadAll(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

Printed RunProgram(const std::vector<std::string>& args) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self, length);
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"qbxnb-marks-cli.exe";
    std::wstring line = Quoted(program);
    for (const std::string& arg : args) line += L" " + Quoted(Wide(arg));

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherited, 0) ||
        !CreatePipe(&err_read, &err_write, &inherited, 0)) {
        ADD_FAILURE() << "CreatePipe: " << GetLastError();
        return {};
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(out_write);
    CloseHandle(err_write);
    Printed printed;
    if (!started) {
        ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    } else {
        std::thread out_reader([&] { ReadAll(out_read, printed.out); });
        std::thread err_reader([&] { ReadAll(err_read, printed.err); });
        // Ended by force, its pipes close, and the readers with them.
        if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            ADD_FAILURE() << "the program did not end";
        }
        out_reader.join();
        err_reader.join();
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        printed.exit_code = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return printed;
}

}  // namespace qbx::cli::test
