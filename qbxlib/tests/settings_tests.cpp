// The library's settings: which forms of QBXAPI_SERVER (and of a thread's own server) and of the
// timeouts are taken, and which are refused before anything is connected.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings.h"

namespace qbx::lib {
namespace {

// One row of the server table. An empty `endpoint` means the text must be refused. `name` becomes
// part of the test's name, so GoogleTest needs it unique within the table and made of letters,
// digits or underscores.
struct ServerCase {
    std::string name;
    std::string text;
    std::optional<Endpoint> endpoint;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ServerCase`; without it a failing row would be printed as raw bytes.
void PrintTo(const ServerCase& row, std::ostream* out) {
    *out << row.name;
}

class ServerSetting : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerSetting, IsParsedOrRefused) {
    // Comparing the optionals covers both outcomes: a refusal equals only an empty `endpoint`, and
    // an accepted text must match in host and port. The quotes in the message make a leading or
    // trailing space visible.
    EXPECT_EQ(ParseServer(GetParam().text), GetParam().endpoint) << '"' << GetParam().text << '"';
    // A thread's own server takes exactly what the variable takes.
    ThreadServer thread_server;
    // `Set` reports only whether it took the text, so it is held against the presence of an
    // endpoint, not its value.
    EXPECT_EQ(thread_server.Set(GetParam().text.c_str()), GetParam().endpoint.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ServerSetting,
    ::testing::Values(
        ServerCase{"Loopback", "127.0.0.1:47811", Endpoint{"127.0.0.1", 47811}},
        ServerCase{"LowestPort", "10.0.0.1:1", Endpoint{"10.0.0.1", 1}},
        ServerCase{"HighestPort", "10.0.0.1:65535", Endpoint{"10.0.0.1", 65535}},
        ServerCase{"HostName", "localhost:5000", Endpoint{"localhost", 5000}},
        ServerCase{"DottedHostName", "crates-1.lab.example:80", Endpoint{"crates-1.lab.example", 80}},
        ServerCase{"NoPort", "127.0.0.1", std::nullopt}, ServerCase{"EmptyPort", "127.0.0.1:", std::nullopt},
        ServerCase{"EmptyHost", ":47811", std::nullopt}, ServerCase{"PortZero", "127.0.0.1:0", std::nullopt},
        ServerCase{"PortTooHigh", "127.0.0.1:65536", std::nullopt},
        ServerCase{"PortHuge", "127.0.0.1:99999999999999", std::nullopt},
        ServerCase{"PortNegative", "127.0.0.1:-1", std::nullopt},
        ServerCase{"PortPlus", "127.0.0.1:+80", std::nullopt},
        ServerCase{"PortNotNumber", "127.0.0.1:http", std::nullopt},
        ServerCase{"TrailingSpace", "127.0.0.1:80 ", std::nullopt},
        ServerCase{"LeadingSpace", " 127.0.0.1:80", std::nullopt},
        ServerCase{"OctetOutOfRange", "10.0.0.256:80", std::nullopt},
        ServerCase{"ThreeOctets", "10.0.1:80", std::nullopt},
        ServerCase{"FiveOctets", "1.2.3.4.5:80", std::nullopt}, ServerCase{"IPv6", "[::1]:80", std::nullopt},
        ServerCase{"IPv6Bare", "::1:80", std::nullopt},
        ServerCase{"TwoPorts", "127.0.0.1:80:81", std::nullopt},
        ServerCase{"Underscore", "crate_server:80", std::nullopt},
        ServerCase{"EmptyLabel", "crates..lab:80", std::nullopt},
        ServerCase{"Url", "tcp://127.0.0.1:80", std::nullopt}),
    [](const ::testing::TestParamInfo<ServerCase>& row) { return row.param.name; });

// One row of the timeout table, in milliseconds; an empty `value` means the text must be refused.
struct TimeoutCase {
    std::string name;
    std::string text;
    std::optional<std::chrono::milliseconds> value;
};

void PrintTo(const TimeoutCase& row, std::ostream* out) {
    *out << row.name;
}

class TimeoutSetting : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutSetting, IsParsedOrRefused) {
    EXPECT_EQ(ParseTimeout(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

using std::chrono::milliseconds;
// The accepted range is 1 to 3,600,000 ms, both ends included. The overflow row is ten times 2^64,
// so it cannot fit in 64 bits and must be refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(Forms, TimeoutSetting,
                         ::testing::Values(TimeoutCase{"One", "1", milliseconds(1)},
                                           TimeoutCase{"Typical", "250", milliseconds(250)},
                                           TimeoutCase{"Hour", "3600000", milliseconds(3'600'000)},
                                           TimeoutCase{"OverAnHour", "3600001", std::nullopt},
                                           TimeoutCase{"Zero", "0", std::nullopt},
                                           TimeoutCase{"Negative", "-5", std::nullopt},
                                           TimeoutCase{"Fraction", "1.5", std::nullopt},
                                           TimeoutCase{"Unit", "200ms", std::nullopt},
                                           TimeoutCase{"Space", " 200", std::nullopt},
                                           TimeoutCase{"Overflow", "184467440737095516160", std::nullopt}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& row) { return row.param.name; });

TEST(ThreadServer, HoldsTheLongestServerWholeAndRefusesLongerOnes) {
    // 251 letters and ".b" make the host of 253, and ":65535" adds 6, so the text has 259
    // characters. The assertion below ties that sum to `kMaxServerText`.
    const std::string longest = std::string(251, 'a') + ".b:65535";  // a host of 253 characters
    ASSERT_EQ(longest.size(), kMaxServerText);
    ThreadServer thread_server;
    EXPECT_EQ(thread_server.Get(), nullptr);
    ASSERT_TRUE(thread_server.Set(longest.c_str()));
    EXPECT_EQ(std::string(thread_server.Get()), longest);

    // Refused, also when nothing but its length is wrong; what was held stays.
    EXPECT_FALSE(thread_server.Set(("a" + longest).c_str()));
    // Empty and null are refused here and leave the held server alone, whereas `LoadSettings`
    // reads both as "use the default". Only `Clear` empties the holder in this test.
    EXPECT_FALSE(thread_server.Set(""));
    EXPECT_FALSE(thread_server.Set(nullptr));
    EXPECT_EQ(std::string(thread_server.Get()), longest);

    // Ten characters replace 259, so any leftover tail of the longer text would show in the
    // comparison.
    ASSERT_TRUE(thread_server.Set("10.0.0.1:1"));
    EXPECT_EQ(std::string(thread_server.Get()), "10.0.0.1:1") << "a shorter text after a longer one";
    thread_server.Clear();
    EXPECT_EQ(thread_server.Get(), nullptr);
}

TEST(LoadSettings, UnsetAndEmptyMeanTheDefaults) {
    // The cast gives both list elements the type `const char*`; a bare `nullptr` beside "" would
    // leave the list's element type undeducible.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        auto settings = LoadSettings(unset, unset, unset);
        // Must be an ASSERT: the lines after it dereference the optional, which is undefined when
        // it is empty.
        ASSERT_TRUE(settings.has_value());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(settings->server, (Endpoint{"127.0.0.1", kDefaultPort}));
        EXPECT_EQ(settings->connect_timeout, milliseconds(1000));
        EXPECT_EQ(settings->reply_timeout, milliseconds(2000));
    }
}

// The two timeouts differ from each other and from the defaults, so swapped or ignored arguments
// would fail.
TEST(LoadSettings, TakesEachValueGiven) {
    auto settings = LoadSettings("10.1.2.3:4000", "150", "275");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->server, (Endpoint{"10.1.2.3", 4000}));
    EXPECT_EQ(settings->connect_timeout, milliseconds(150));
    EXPECT_EQ(settings->reply_timeout, milliseconds(275));
}

TEST(LoadSettings, LooksNoNameUp) {
    // Any well-formed name is a setting: whether a resolver knows it is found when connecting.
    auto settings = LoadSettings("no-such-host.invalid:4000", nullptr, nullptr);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->server, (Endpoint{"no-such-host.invalid", 4000}));
}

// Each call has one bad value and leaves the others unset, which is valid, so the refusal can come
// only from that value: a missing port, a word, a timeout below 1.
TEST(LoadSettings, RefusesWhenAnyValueIsBad) {
    EXPECT_FALSE(LoadSettings("127.0.0.1", nullptr, nullptr).has_value());
    EXPECT_FALSE(LoadSettings(nullptr, "fast", nullptr).has_value());
    EXPECT_FALSE(LoadSettings(nullptr, nullptr, "0").has_value());
}

}  // namespace
}  // namespace qbx::lib
