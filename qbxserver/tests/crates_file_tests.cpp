/*
 * Tests how the text of a crates file becomes either a list of crate settings or one error
 * message. Two tests hand good text to ParseCratesFile and compare the list that comes back. A
 * table of BadFile rows then drives one parameterised test: a row brings a text to refuse and the
 * fragments its message must contain, while the rules common to the table, on prefix, characters
 * and length, sit in the test body. The last test goes through LoadCratesFile, with paths that
 * yield no text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crates_file.h"

namespace qbx::server {
namespace {

using ::testing::HasSubstr;

// The accepted values sit right at the edges of what the table below refuses: a serial of 16
// characters against 17, types 0 and 255 against -1 and 256, a delay of 60000 against 60001. "A
// b~" holds the space and the tilde, the first and last printable ASCII characters.
TEST(CratesFile, ReadsCratesInFileOrderWithFaults) {
    const auto result = ParseCratesFile(R"({"crates": [
        {"serial": "NB2-0001", "type": 31},
        {"serial": "0123456789ABCDEF", "type": 0, "faults": {"open_fails": true, "info_fails": true,
            "commands_rejected": true, "reply_delay_ms": 60000, "drop_connection": true}},
        {"serial": "A b~", "type": 255, "faults": {}}
    ]})",
                                        "crates.json");
    // The message is evaluated only when the assertion fails, so std::get asks for the error just
    // when there is no list to compare.
    ASSERT_TRUE(std::holds_alternative<std::vector<CrateConfig>>(result))
        << std::get<CratesFileError>(result).message;
    // Filled by position, so reordering the fields of CrateConfig or of its faults breaks this
    // list; the delay is the fourth fault. The first crate has no "faults" key and the third an
    // empty object: both must equal the defaults.
    const std::vector<CrateConfig> expected{
        {"NB2-0001", 31, {}},
        {"0123456789ABCDEF", 0, {true, true, true, 60000, true}},
        {"A b~", 255, {}},
    };
    EXPECT_EQ(std::get<std::vector<CrateConfig>>(result), expected);
}

TEST(CratesFile, EmptyListIsAServerWithoutCrates) {
    // An empty list is valid, while leaving "crates" out is an error, as the row CratesMissing
    // checks.
    const auto result = ParseCratesFile(R"({"crates": []})", "crates.json");
    ASSERT_TRUE(std::holds_alternative<std::vector<CrateConfig>>(result));
    EXPECT_TRUE(std::get<std::vector<CrateConfig>>(result).empty());
}

std::string SeventeenCrates() {
    std::string text = "{\"crates\": [\n";
    for (int i = 0; i < 17; ++i) {
        // The last crate, i = 16, gets no comma: with one, the text would be a syntax error and
        // the row would no longer test the count.
        text += "  {\"serial\": \"S" + std::to_string(i) + "\", \"type\": 31}" + (i < 16 ? ",\n" : "\n");
    }
    return text + "]}\n";
}

struct BadFile {
    // Ends the name of the generated test, as in
    // Table/CratesFileRefuses.WithAMessageNamingWhereAndWhat/SerialEmpty, so GoogleTest needs it
    // unique in the table and made of letters, digits and underscores.
    const char* name;
    // A std::string, since a text may hold a zero byte: ZeroByteAfterTheDocument gives its length
    // as 27, which is 14 for the first object, 1 for the newline, 1 for the zero byte and 11 for
    // the rest. Without the length the string would end before the zero.
    std::string text;
    std::vector<std::string> message_parts;  // each must appear in the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadFile. The text is left out because some rows carry over a megabyte.
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class CratesFileRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(CratesFileRefuses, WithAMessageNamingWhereAndWhat) {
    const auto result = ParseCratesFile(GetParam().text, "demo.json");
    ASSERT_TRUE(std::holds_alternative<CratesFileError>(result)) << "the file was accepted";
    const std::string& message = std::get<CratesFileError>(result).message;
    EXPECT_THAT(message, ::testing::StartsWith("demo.json: "));
    // One line of plain text: what the file says is never written to the output as it stands.
    EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
        << "one line of printable ASCII: " << message;
    EXPECT_LT(message.size(), 400u) << "what is echoed of the file is capped";
    // The parts are searched for one by one, so their order in the message is not checked. A row
    // that needs two pieces side by side writes them as one part, as KeyGivenTwice does with its
    // line and field.
    for (const auto& part : GetParam().message_parts) EXPECT_THAT(message, HasSubstr(part));
}

// The crate under test sits on line 3 in most rows, so the line number is checked, not only the field.
INSTANTIATE_TEST_SUITE_P(
    Table, CratesFileRefuses,
    ::testing::Values(
        BadFile{"SerialTooLong",
                "{\"crates\": [\n {\"serial\": \"A\", \"type\": 1},\n {\"serial\": \"0123456789ABCDEFG\", "
                "\"type\": 1}\n]}",
                {"line 3, field ", "crates[1].serial", "1 to 16 printable ASCII"}},
        BadFile{"SerialEmpty",
                "{\"crates\": [\n\n {\"serial\": \"\", \"type\": 1}\n]}",
                {"line 3, field ", "crates[0].serial", "1 to 16"}},
        BadFile{"SerialNotPrintable",
                "{\"crates\": [\n\n {\"serial\": \"A\\tB\", \"type\": 1}\n]}",
                {"line 3, field ", "crates[0].serial", "printable ASCII"}},
        BadFile{"SerialNotAscii",
                "{\"crates\": [\n\n {\"serial\": \"\xD0\x9A-1\", \"type\": 1}\n]}",
                {"line 3, field ", "crates[0].serial", "printable ASCII"}},
        BadFile{"SerialNotAString",
                "{\"crates\": [\n\n {\"serial\": 12, \"type\": 1}\n]}",
                {"line 3, field ", "crates[0].serial"}},
        BadFile{"SerialDuplicate",
                "{\"crates\": [\n {\"serial\": \"NB2-1\", \"type\": 31},\n {\"serial\": \"NB2-1\", \"type\": "
                "30}\n]}",
                {"line 3, field ", "crates[1].serial", "duplicate serial \"NB2-1\""}},
        BadFile{"SerialOfTheServer",
                "{\"crates\": [\n\n {\"serial\": \"#SERVER_CONTROL\", \"type\": 1}\n]}",
                {"line 3, field ", "crates[0].serial", "#SERVER_CONTROL"}},
        BadFile{"SerialMissing",
                "{\"crates\": [\n\n {\"type\": 1}\n]}",
                {"line 3, field ", "crates[0]", "\"serial\" is missing"}},
        BadFile{"TypeOverRange",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 256}\n]}",
                {"line 3, field ", "crates[0].type", "0 to 255"}},
        BadFile{"TypeNegative",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": -1}\n]}",
                {"line 3, field ", "crates[0].type"}},
        BadFile{"TypeFractional",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 31.5}\n]}",
                {"line 3, field ", "crates[0].type"}},
        BadFile{"TypeAsString",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": \"31\"}\n]}",
                {"line 3, field ", "crates[0].type"}},
        BadFile{"TypeMissing",
                "{\"crates\": [\n\n {\"serial\": \"A\"}\n]}",
                {"line 3, field ", "crates[0]", "\"type\" is missing"}},
        BadFile{"UnknownCrateKey",
                "{\"crates\": [\n {\"serial\": \"A\", \"type\": 1,\n  \"model\": \"x\"}\n]}",
                {"line 3, field ", "crates[0].model", "unknown key"}},
        BadFile{"UnknownFault",
                "{\"crates\": [\n {\"serial\": \"A\", \"type\": 1, \"faults\": {\n  \"slow\": true}}\n]}",
                {"line 3, field ", "crates[0].faults.slow", "unknown key"}},
        BadFile{"UnknownTopLevelKey",
                "{\"crates\": [],\n\n \"port\": 1}",
                {"line 3, field ", "port", "unknown key"}},
        BadFile{"FaultNotABool",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 1, \"faults\": {\"open_fails\": 1}}\n]}",
                {"line 3, field ", "crates[0].faults.open_fails", "true or false"}},
        BadFile{"DelayOverRange",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 1, \"faults\": {\"reply_delay_ms\": "
                "60001}}\n]}",
                {"line 3, field ", "crates[0].faults.reply_delay_ms", "0 to 60000"}},
        BadFile{"FaultsNotAnObject",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 1, \"faults\": true}\n]}",
                {"line 3, field ", "crates[0].faults", "object"}},
        BadFile{"CrateNotAnObject",
                "{\"crates\": [\n {\"serial\": \"A\", \"type\": 1},\n \"B\"\n]}",
                {"line 3, field ", "crates[1]"}},
        BadFile{
            "OverSixteenCrates", SeventeenCrates(), {"line 18, field ", "crates[16]", "17", "at most 16"}},
        BadFile{"CratesMissing", "{}", {"\"crates\" is missing"}},
        BadFile{"CratesNotAnArray", "{\n \"crates\": {}}", {"line 2, field ", "crates", "array"}},
        BadFile{"NotAnObject", "[1, 2]", {"{\"crates\": [...]}"}},
        BadFile{"SyntaxErrorWithLineAndColumn",
                "{\"crates\": [\n {\"serial\": \"A\", \"type\": 1,}\n]}",
                {"line 2, field crates[0]", "JSON syntax error at column 28"}},
        BadFile{"EmptyFile", "", {"line 1, field (top level): ", "JSON syntax error at column 1"}},
        BadFile{"NumberNoDoubleHolds",
                "{\"crates\": [{\"serial\": \"A\", \"type\": 1e999}]}",
                {"line 1, field crates[0].type: ", "number overflow"}},
        // The parser keeps the last of two equal keys; a crate must not be half one thing, half another.
        BadFile{"KeyGivenTwice",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 1, \"serial\": \"B\"}\n]}",
                {"line 3, field crates[0].serial: ", "given twice"}},
        BadFile{"FaultGivenTwice",
                "{\"crates\": [\n\n {\"serial\": \"A\", \"type\": 1, \"faults\": {\"open_fails\": true, "
                "\"open_fails\": false}}\n]}",
                {"line 3, field crates[0].faults.open_fails: ", "given twice"}},
        // The parser would stop at the zero byte and take the document before it.
        BadFile{"ZeroByteAfterTheDocument",
                std::string("{\"crates\": []}\n\0{\"more\": 1}", 27),
                {"line 2, field (top level): ", "zero byte"}},
        // Echoes are capped: a huge token must not become a huge line (the table checks the length).
        BadFile{"HugeUnknownKey",
                "{\"crates\": [],\n \"" + std::string(1 << 20, 'k') + "\": 1}",
                {"line 2, field kkkk", "...: unknown key"}},
        BadFile{"HugeStringInASyntaxError",
                "{\"crates\": [\n {\"serial\": \"" + std::string(1 << 20, 's') + "\" \"type\": 1}]}",
                {"line 2, field crates[0].serial: ", "JSON syntax error"}},
        // A key may spell out a newline; echoed as it decodes, its second half would be a line of the
        // file's own in the server's output, one that reads like the ready line.
        BadFile{
            "NewlineInAnUnknownKey",
            R"({"crates": [{"serial": "A1", "type": 31, "evil\nqbx-crate-server listening on 10.0.0.1:1": 1}]})",
            {R"(line 1, field crates[0].evil\nqbx-crate-server listening on 10.0.0.1:1: unknown key)"}},
        BadFile{"ControlAndNonAsciiInTheFieldOfASyntaxError",
                "{\"crates\": [{\"serial\": \"A\", \"type\": 1, \"faults\": {\"op\\t\\\\\xC3\xA9\": tr}}]}",
                {R"(field crates[0].faults.op\t\\\xC3\xA9: JSON syntax error)"}},
        BadFile{"NonAsciiInTheParsersExcerpt",
                "{\"crates\": [\xD7\x01]}",
                {"line 1, field crates: JSON syntax error at column 13: ", "\\xD7"}},
        // Escapes count against the cap and are never cut in two.
        BadFile{"HugeKeyOfControlCharacters",
                [] {
                    std::string key = "a";
                    for (int i = 0; i < 100; ++i) key += "\\u0001";
                    return "{\"crates\": [],\n \"" + key + "\": 1}";
                }(),
                {[] {
                    std::string echo = "line 2, field a";
                    // The echo expected of the key is the "a" and eleven whole escapes, 1 + 11 * 4
                    // = 45 characters, and the three dots make it 48.
                    for (int i = 0; i < 11; ++i) echo += "\\x01";
                    return echo + "...: unknown key";
                }()}}),
    [](const auto& row) { return std::string(row.param.name); });

// These paths fail before there is a text to parse, so the messages carry no line or field.
// /dev/zero can be opened but reading it never reaches an end, so the kind of file has to be
// settled before its content is read to the end.
TEST(CratesFile, PathsThatHoldNoCratesFileAreNamed) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/nonexistent/crates.json", "/nonexistent/crates.json: cannot open the crates file"},
        {"/", "/: is a directory"},
        {"/dev/zero", "/dev/zero: is not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        const auto result = LoadCratesFile(path);
        ASSERT_TRUE(std::holds_alternative<CratesFileError>(result)) << path;
        // Only the start is compared, which leaves room for further detail after the expected
        // words.
        EXPECT_THAT(std::get<CratesFileError>(result).message, ::testing::StartsWith(message));
    }
}

}  // namespace
}  // namespace qbx::server
