// The server's output lines: stdout as it is, stderr with the journal priority of each line when the
// server runs under systemd, so the journal tells its errors from its warnings.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "line_output.h"

namespace qbx::server {
namespace {

struct File {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
    std::string Text() const {
        std::rewind(file.get());
        std::string text;
        for (int c; (c = std::fgetc(file.get())) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
};

struct OutputCase {
    const char* name;
    bool journal_priorities;
    const char* expected_out;
    const char* expected_err;
};

class LineOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LineOutputTest, PrefixesOnlyStderrAndOnlyUnderSystemd) {
    const OutputCase& c = GetParam();
    File out, err;
    ASSERT_TRUE(out.file && err.file);
    {
        LineOutput output(fileno(out.file.get()), fileno(err.file.get()), c.journal_priorities);
        output.Out("qbx-crate-server listening on 127.0.0.1:1");
        output.Err("qbx-crate-server: cannot listen");
        output.Warn("reload failed, keeping the 2 crates loaded before");
    }  // written out by the time the output is gone
    EXPECT_EQ(out.Text(), c.expected_out);
    EXPECT_EQ(err.Text(), c.expected_err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineOutputTest,
    ::testing::Values(OutputCase{"Terminal", false, "qbx-crate-server listening on 127.0.0.1:1\n",
                                 "qbx-crate-server: cannot listen\n"
                                 "reload failed, keeping the 2 crates loaded before\n"},
                      OutputCase{"Journal", true, "qbx-crate-server listening on 127.0.0.1:1\n",
                                 "<3>qbx-crate-server: cannot listen\n"
                                 "<4>reload failed, keeping the 2 crates loaded before\n"}),
    [](const ::testing::TestParamInfo<OutputCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qbx::server
