// A process that does what the window does on one click, with no toolkit loaded, so that its
// whole-process figures are the library's: `refresh` rebuilds the crate list, `command` sends start
// second marks to the selected crate (line 0 after a refresh, else none). An optional count repeats
// the click, for profiling. Where the server is comes from QBXAPI_SERVER, as for the program.
//
// Prints: elapsed_us=<the clicks' own time> lines=<list lines> reports=<error reports>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mark_control.h"
#include "trivial_window.h"

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "refresh") != 0 && std::strcmp(argv[1], "command") != 0)) {
        std::fprintf(stderr, "usage: %s refresh|command [count]\n", argv[0]);
        return 2;
    }
    const bool refresh = std::strcmp(argv[1], "refresh") == 0;
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;

    qbx::bench::TrivialWindow window;
    qbx::marks::MarkControl control(window);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        if (refresh) {
            control.RefreshCrateList();
        } else {
            control.StartSecondMarks();
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf(
        "elapsed_us=%lld lines=%d reports=%d\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
        window.CrateLineCount(), window.reports);
    return 0;
}
