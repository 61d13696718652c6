// QBX_Open against a resolver that does not answer: this program defines getaddrinfo itself, and an
// executable's definition comes before the C library's for every shared library it loads, libqbxapi
// included. Its answer comes only when the test lets it (or after 5 s, so that a library that waits
// for it fails the test instead of hanging it).
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "environment.h"
#include "loopback_io.h"
#include "qbxapi.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::mutex resolver_mutex;
std::condition_variable resolver_changed;
int lookups = 0;
bool released = false;
bool answered = false;

}  // namespace

// Visible, as everything of ours is hidden by default: the dynamic linker must find it.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char*, const char*, const addrinfo*,
                                                                  addrinfo** found) {
    std::unique_lock lock(resolver_mutex);
    ++lookups;
    resolver_changed.notify_all();
    resolver_changed.wait_for(lock, 5s, [] { return released; });
    *found = nullptr;
    answered = true;
    resolver_changed.notify_all();
    return EAI_AGAIN;
}

namespace {

TEST(NameLookup, ANameServerThatDoesNotAnswerEndsTheOpenAtTheConnectTimeout) {
    qbx::test::SetEnvironment("QBXAPI_CONNECT_TIMEOUT_MS", "200");

    // A dotted address is never looked up.
    qbx::test::SetEnvironment("QBXAPI_SERVER", "127.0.0.1:" + std::to_string(qbx::test::UnusedPort()));
    TQbxHandle handle;
    QBX_Init(&handle);
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_SERVER_UNREACHABLE);

    // Should the system's resolver be asked after all, this name fails in it before any name server
    // could be: its first label is longer than 63 characters.
    qbx::test::SetEnvironment("QBXAPI_SERVER", std::string(64, 's') + ".lab:47811");
    const auto start = Clock::now();
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_SERVER_NAME_UNKNOWN);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s) << "the open waited for the resolver past its connect timeout";
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);

    // The abandoned lookup answers late, into nothing. On a slow machine (valgrind on two cores) its
    // thread may not even have asked yet when the open gives up.
    std::unique_lock lock(resolver_mutex);
    EXPECT_TRUE(resolver_changed.wait_for(lock, 5s, [] { return lookups > 0; }));
    EXPECT_EQ(lookups, 1);
    released = true;
    resolver_changed.notify_all();
    EXPECT_TRUE(resolver_changed.wait_for(lock, 5s, [] { return answered; }));
}

}  // namespace
