// The check that a byte copy of a closed handle reaches nothing, written once for the library against
// a real crate server: the Linux library against a server of its own, and the Windows DLL under Wine
// against the Linux server beside it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qbx::test {

// The server's journal lines of the running test, each from "crate=" on (without its time stamp),
// once there is at least one or the wait for one is over.
using JournalOfTheTest = std::function<std::vector<std::string>()>;

// Needs a server with the crates NB2-0001 and B12-0001 and nothing journaled yet by this test.
void CheckAByteCopyOfAClosedHandleReachesNothing(const JournalOfTheTest& journal);

}  // namespace qbx::test
