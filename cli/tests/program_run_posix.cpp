#include <gtest/gtest.h>

#include <utility>

#include "child_process.h"
#include "program_run.h"

namespace qbx::cli::test {

Printed RunProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QBXNB_MARKS_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    const qbx::test::SpawnedChild child = qbx::test::Spawn({.argv = argv});
    const auto deadline = qbx::test::Clock::now() + std::chrono::seconds(20);
    qbx::test::ChildOutput output = qbx::test::ReadUntilClosed(child.out, child.err, deadline);
    const qbx::test::ChildEnd end = qbx::test::ReapBy(child.pid, deadline);
    if (!output.complete || !end.in_time) ADD_FAILURE() << "the program did not end";
    return {end.status, std::move(output.out), std::move(output.err)};
}

}  // namespace qbx::cli::test
