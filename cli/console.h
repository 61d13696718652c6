// The program's edges that differ by platform: how the arguments arrive and how text reaches the
// terminal. Everything else of the tool is the same on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qbx::cli {

// The arguments after the program's name, as UTF-16.
std::vector<std::u16string> CommandLineArguments(int argc, char* argv[]);

// Write all of `text` and flush it; false when it could not all be written, with `why` saying why.
[[nodiscard]] bool WriteStdout(std::u16string_view text, std::u16string& why);
void WriteStderr(std::u16string_view text);

// Reads the arguments, runs them and prints the outcome; returns the exit status. The whole of main.
int ConsoleMain(int argc, char* argv[]);

}  // namespace qbx::cli
