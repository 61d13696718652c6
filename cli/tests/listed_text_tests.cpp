// qbxnb-marks-cli as a process against a scripted peer that lists serials no crates file allows: what
// reaches the terminal is one line of printable characters each, --all sends nothing to a serial that
// --crate would refuse, and the JSON keeps every serial as it came. The same rows on both platforms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fake_server.h"
#include "program_run.h"

namespace {

using qbx::cli::test::Printed;

// What a terminal acts on, or what --crate refuses, between two crates it takes.
constexpr const char* kListed[] = {
    "NL\nINJ: ok",         // would print a second, forged line
    "CR\rGOOD-1: ok",      // would overwrite its own line
    "\x1b[2J\x1b[31mRED",  // would clear the screen
    "#SERVER_CONTROL",     // the server's own serial
    "\xCA\xD0-1",          // КР-1 in Windows-1251: a handle keeps the low bytes, another crate's serial
    "GOOD-1",
    "BS\\1",
};

// A peer that lists them and answers every crate as there; it records what each connection asked.
class HostileList : public testing::Test {
  protected:
    Printed Run(std::vector<std::string> args) {
        args.insert(args.end(), {"--server", peer_.Address()});
        return qbx::cli::test::RunProgram(args);
    }

    // The serial each mark command reached: that of the open before it.
    std::vector<std::string> Commanded() const {
        std::vector<std::string> reached;
        std::string opened;
        for (const qbx::proto::Request& request : peer_.Requests()) {
            if (request.kind == qbx::proto::Kind::Open) opened = qbx::proto::SerialText(request.serial);
            if (qbx::proto::MarkCommandOf(request.kind)) reached.push_back(opened);
        }
        return reached;
    }

    qbx::test::FakeServer peer_{[](qbx::test::Peer& peer, size_t) {
        if (!peer.AcceptOpen()) return;
        while (const std::optional<qbx::proto::Request> request = peer.Read()) {
            if (request->kind == qbx::proto::Kind::GetCrates) {
                qbx::proto::Reply list{request->kind, request->id, QBX_OK, {}, 0};
                for (const char* serial : kListed) list.crates.push_back(qbx::proto::SerialOf(serial));
                // The client holds this connection while it opens the crates: the peer leaves it.
                (void)peer.Send(list);
                return;
            }
            (void)peer.Send(qbx::test::ReplyBytes(*request, QBX_OK, QBX_CRATE_TYPE_NB_2));
        }
    }};
};

// No control character but the newline that ends each line.
void ExpectPrintableLines(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "byte " << int(byte) << " in:\n"
                                                                    << text;
    }
}

const std::string kLeftOut = "qbxnb-marks-cli: --all: the list's \"";
const std::string kNotASerial =
    "\": a serial is 1 to 16 printable ASCII characters; nothing was sent to it\n";

TEST_F(HostileList, TextIsEscapedAndAllSendsOnlyToWhatCrateTakes) {
    const Printed list = Run({"list"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out,
              "QBX-NB-2: NL\\nINJ: ok\n"
              "QBX-NB-2: CR\\rGOOD-1: ok\n"
              "QBX-NB-2: \\x1B[2J\\x1B[31mRED\n"
              "QBX-NB-2: #SERVER_CONTROL\n"
              "QBX-NB-2: КР-1\n"
              "QBX-NB-2: GOOD-1\n"
              "QBX-NB-2: BS\\\\1\n");
    EXPECT_EQ(list.err, "");
    ExpectPrintableLines(list.out);

    const Printed stop = Run({"stop", "--all"});
    EXPECT_EQ(stop.exit_code, 1);
    EXPECT_EQ(stop.out, "GOOD-1: ok\nBS\\\\1: ok\n");
    EXPECT_EQ(stop.err,
              kLeftOut + "NL\\nINJ: ok" + kNotASerial + kLeftOut + "CR\\rGOOD-1: ok" + kNotASerial +
                  kLeftOut + "\\x1B[2J\\x1B[31mRED" + kNotASerial + kLeftOut +
                  "#SERVER_CONTROL\" names the crate server itself, not a crate; nothing was sent to it\n" +
                  kLeftOut + "КР-1" + kNotASerial);
    ExpectPrintableLines(stop.err);
    EXPECT_EQ(Commanded(), (std::vector<std::string>{"GOOD-1", "BS\\1"}));
}

// A reader gets every serial back byte for byte, as the window would show it.
TEST_F(HostileList, JsonGivesTheSerialsBackAsListed) {
    const Printed list = Run({"list", "--json"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.err, "");
    std::vector<std::string> serials;
    for (const nlohmann::json& crate : nlohmann::json::parse(list.out)) serials.push_back(crate.at("serial"));
    EXPECT_EQ(serials, (std::vector<std::string>{"NL\nINJ: ok", "CR\rGOOD-1: ok", "\x1b[2J\x1b[31mRED",
                                                 "#SERVER_CONTROL", "КР-1", "GOOD-1", "BS\\1"}));
    EXPECT_EQ(list.out.find('\n'), list.out.size() - 1) << "not one line";

    const Printed stop = Run({"stop", "--all", "--json"});
    EXPECT_EQ(stop.exit_code, 1);
    EXPECT_EQ(nlohmann::json::parse(stop.out),
              nlohmann::json::parse(
                  R"([{"serial":"GOOD-1","command":"stop","mode":null,"code":0,"text":"Успешно"},)"
                  R"({"serial":"BS\\1","command":"stop","mode":null,"code":0,"text":"Успешно"}])"));
    EXPECT_EQ(std::count(stop.err.begin(), stop.err.end(), '\n'), 5) << stop.err;
    ExpectPrintableLines(stop.err);
    EXPECT_EQ(Commanded(), (std::vector<std::string>{"GOOD-1", "BS\\1"}));
}

}  // namespace
