// The command-line tool against the crate library's test double: what each argument line prints,
// which exit status it gives, and which library calls it makes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "marks_cli.h"
#include "qbxapi_double.h"
#include "utf8.h"

namespace {

using qbx::cli::UsageText;
using qbx::test::Call;
using qbx::test::ErrorText;
using qbx::test::Op;
using qbx::test::Script;

using qbx::test::CallTrace;

// What the test's readers see when a row fails: the texts as UTF-8.
std::string Utf8(const std::u16string& text) {
    return qbx::cli::EncodeUtf8(text);
}

Script ThreeCrates() {
    return {.crates = {{"CR-1", QBX_CRATE_TYPE_NB_2},
                       {"CR-2", QBX_CRATE_TYPE_KNB_1},
                       {"CR-3", QBX_CRATE_TYPE_B_12}}};
}

Script WithCrate2(int32_t qbx::test::Crate::*fault, int32_t code) {
    Script s = ThreeCrates();
    s.crates[1].*fault = code;
    return s;
}

const std::u16string kCrateFailed = u"Не удалось установить связь с крейтом: ";

// ---------------------------------------------------------------------------------------------------
// Argument lines that reach the library

struct RunCase {
    const char* name;
    std::vector<std::u16string> args;
    Script script;
    int exit_code;
    std::u16string out;
    std::u16string err;
    std::optional<std::string> trace;  // unset: the calls are not what the row is about
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunWithLibrary : public testing::TestWithParam<RunCase> {};

TEST_P(RunWithLibrary, PrintsExitsAndCallsAsExpected) {
    const RunCase& c = GetParam();
    qbx::test::Reset(c.script);
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(Utf8(outcome.out), Utf8(c.out));
    EXPECT_EQ(Utf8(outcome.err), Utf8(c.err));
    if (c.trace) {
        EXPECT_EQ(CallTrace(), *c.trace);
    }
}

RunCase Command(const char* name, std::vector<std::u16string> args, const char* trace) {
    return {name, std::move(args), ThreeCrates(), 0, u"", u"", trace};
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RunWithLibrary,
    testing::Values(
        Command("start_default_internal", {u"start", u"--crate", u"CR-2"},
                "Init Open[CR-2] StartSecondMark(5) Close"),
        Command("stop", {u"stop", u"--crate", u"CR-2"}, "Init Open[CR-2] StopSecondMark Close"),
        Command("mark_default_internal", {u"mark", u"--crate", u"CR-2"},
                "Init Open[CR-2] MakeStartMark(5) Close"),
        // Each mode once by its short name and once by its entry text.
        Command("start_internal", {u"start", u"--crate", u"CR-1", u"--mode", u"internal"},
                "Init Open[CR-1] StartSecondMark(5) Close"),
        Command("start_rise1", {u"start", u"--crate", u"CR-1", u"--mode", u"rise1"},
                "Init Open[CR-1] StartSecondMark(1) Close"),
        Command("start_fall1", {u"start", u"--crate", u"CR-1", u"--mode", u"fall1"},
                "Init Open[CR-1] StartSecondMark(2) Close"),
        Command("start_rise2", {u"start", u"--crate", u"CR-1", u"--mode", u"rise2"},
                "Init Open[CR-1] StartSecondMark(3) Close"),
        Command("start_fall2", {u"start", u"--crate", u"CR-1", u"--mode", u"fall2"},
                "Init Open[CR-1] StartSecondMark(4) Close"),
        Command("mark_entry_internal", {u"mark", u"--crate", u"CR-3", u"--mode", u"Внутренняя"},
                "Init Open[CR-3] MakeStartMark(5) Close"),
        Command("mark_entry_rise1", {u"mark", u"--crate", u"CR-3", u"--mode", u"Фронт DIGIN1"},
                "Init Open[CR-3] MakeStartMark(1) Close"),
        Command("mark_entry_fall1", {u"mark", u"--crate", u"CR-3", u"--mode", u"Спад DIGIN1"},
                "Init Open[CR-3] MakeStartMark(2) Close"),
        Command("mark_entry_rise2", {u"mark", u"--crate", u"CR-3", u"--mode", u"Фронт DIGIN2"},
                "Init Open[CR-3] MakeStartMark(3) Close"),
        Command("mark_entry_fall2", {u"mark", u"--crate", u"CR-3", u"--mode", u"Спад DIGIN2"},
                "Init Open[CR-3] MakeStartMark(4) Close"),
        Command("equals_forms_any_order", {u"mark", u"--mode=fall2", u"--crate=CR-2"},
                "Init Open[CR-2] MakeStartMark(4) Close"),
        // QBX_Init's own serial would reach CR-1; the named crate is written over it.
        RunCase{"named_crate_not_the_handle_default",
                {u"stop", u"--crate", u"CR-2"},
                [] {
                    Script s = ThreeCrates();
                    s.init_serial = qbx::proto::SerialOf("CR-1");
                    return s;
                }(),
                0,
                u"",
                u"",
                "Init Open[CR-2] StopSecondMark Close"},
        RunCase{"unknown_serial",
                {u"start", u"--crate", u"NOPE"},
                ThreeCrates(),
                1,
                u"",
                kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_FOUND) + u"\n",
                "Init Open[NOPE] GetErrorString Close"},
        RunCase{"crate_not_answering",
                {u"mark", u"--crate", u"CR-2"},
                WithCrate2(&qbx::test::Crate::open_error, QBX_ERR_CRATE_NOT_ANSWERING),
                1,
                u"",
                kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_ANSWERING) + u"\n",
                "Init Open[CR-2] GetErrorString Close"},
        RunCase{"start_rejected",
                {u"start", u"--crate", u"CR-2", u"--mode", u"rise2"},
                WithCrate2(&qbx::test::Crate::command_error, QBX_ERR_COMMAND_REJECTED),
                2,
                u"",
                u"Не удалось запустить синхрометки: " + ErrorText(QBX_ERR_COMMAND_REJECTED) + u"\n",
                "Init Open[CR-2] StartSecondMark(3) GetErrorString Close"},
        RunCase{"stop_rejected",
                {u"stop", u"--crate", u"CR-2"},
                WithCrate2(&qbx::test::Crate::command_error, QBX_ERR_COMMAND_REJECTED),
                2,
                u"",
                u"Не удалось остановить синхрометки: " + ErrorText(QBX_ERR_COMMAND_REJECTED) + u"\n",
                "Init Open[CR-2] StopSecondMark GetErrorString Close"},
        RunCase{"mark_fails",
                {u"mark", u"--crate", u"CR-2"},
                WithCrate2(&qbx::test::Crate::command_error, QBX_ERR_TIMEOUT),
                2,
                u"",
                u"Не удалось сгенерировать метку СТАРТ: " + ErrorText(QBX_ERR_TIMEOUT) + u"\n",
                "Init Open[CR-2] MakeStartMark(5) GetErrorString Close"}),
    [](const auto& p) { return std::string(p.param.name); });

// The window's skips: a crate that fails to open or to answer its info query is left out.
Script ListedAndSkipped() {
    return {.crates = {{"B12-1", QBX_CRATE_TYPE_B_12},
                       {"NB2-1", QBX_CRATE_TYPE_NB_2, QBX_ERR_CRATE_NOT_ANSWERING},
                       {"KNB1-1", QBX_CRATE_TYPE_KNB_1, QBX_OK, QBX_ERR_CRATE_NOT_ANSWERING},
                       {"X-1", 11},
                       {R"(Q"\1)", QBX_CRATE_TYPE_NB_12}}};
}

INSTANTIATE_TEST_SUITE_P(
    List, RunWithLibrary,
    testing::Values(RunCase{"lines_as_the_window_shows_them",
                            {u"list"},
                            ListedAndSkipped(),
                            0,
                            u"QBX-B-12: B12-1\nНеизвестный крейт: X-1\nQBX-NB-12: Q\"\\1\n",
                            u"",
                            "Init Open[#SERVER_CONTROL] GetCrates "
                            "Init Open[B12-1] GetCrateInfo Close Init Open[NB2-1] Close "
                            "Init Open[KNB1-1] GetCrateInfo Close Init Open[X-1] GetCrateInfo Close "
                            "Init Open[Q\"\\1] GetCrateInfo Close Close"},
                    RunCase{"json",
                            {u"list", u"--json"},
                            ListedAndSkipped(),
                            0,
                            u"[{\"serial\":\"B12-1\",\"type\":10,\"model\":\"QBX-B-12\"},"
                            u"{\"serial\":\"X-1\",\"type\":11,\"model\":\"Неизвестный крейт\"},"
                            u"{\"serial\":\"Q\\\"\\\\1\",\"type\":30,\"model\":\"QBX-NB-12\"}]\n",
                            u"",
                            std::nullopt},
                    RunCase{"json_control_character_escaped",
                            {u"list", u"--json"},
                            {.crates = {{"A\tB", QBX_CRATE_TYPE_NB_2}}},
                            0,
                            u"[{\"serial\":\"A\\u0009B\",\"type\":31,\"model\":\"QBX-NB-2\"}]\n",
                            u"",
                            std::nullopt},
                    RunCase{"json_every_control_character_in_one_form",
                            {u"list", u"--json"},
                            {.crates = {{"\b\f\n\r\x01\x1f", QBX_CRATE_TYPE_NB_2}}},
                            0,
                            u"[{\"serial\":\"\\u0008\\u000c\\u000a\\u000d\\u0001\\u001f\",\"type\":31,"
                            u"\"model\":\"QBX-NB-2\"}]\n",
                            u"",
                            std::nullopt},
                    // The command is the one operand the tool takes, also after "--".
                    RunCase{"command_after_the_end_of_options",
                            {u"--", u"list"},
                            ListedAndSkipped(),
                            0,
                            u"QBX-B-12: B12-1\nНеизвестный крейт: X-1\nQBX-NB-12: Q\"\\1\n",
                            u"",
                            std::nullopt},
                    RunCase{"no_crates", {u"list"}, {}, 0, u"", u"", std::nullopt},
                    RunCase{"no_crates_json", {u"list", u"--json"}, {}, 0, u"[]\n", u"", std::nullopt},
                    RunCase{"server_unreachable",
                            {u"list", u"--json"},
                            {.server_open_error = QBX_ERR_SERVER_UNREACHABLE, .crates = {{"A"}}},
                            1,
                            u"",
                            u"Не удалось установить связь с сервером: " +
                                ErrorText(QBX_ERR_SERVER_UNREACHABLE) + u"\n",
                            "Init Open[#SERVER_CONTROL] GetErrorString Close"},
                    RunCase{"list_refused",
                            {u"list"},
                            {.get_crates_error = QBX_ERR_TIMEOUT, .crates = {{"A"}}},
                            2,
                            u"",
                            u"Не удалось получить список крейтов: " + ErrorText(QBX_ERR_TIMEOUT) + u"\n",
                            "Init Open[#SERVER_CONTROL] GetCrates GetErrorString Close"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------------
// Argument lines that never reach the library

struct UsageCase {
    const char* name;
    std::vector<std::u16string> args;
    std::u16string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class BadUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(BadUsage, Exits64WithTheProblemAndTheUsageOnStderr) {
    const UsageCase& c = GetParam();
    qbx::test::Reset(ThreeCrates());
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    EXPECT_EQ(outcome.exit_code, 64);
    EXPECT_EQ(Utf8(outcome.out), "");
    EXPECT_EQ(Utf8(outcome.err), Utf8(u"qbxnb-marks-cli: " + c.message + u"\n\n" + UsageText()));
    EXPECT_EQ(CallTrace(), "");
}

const std::u16string kModes = u": use internal, rise1, fall1, rise2 or fall2, or the entry text";

INSTANTIATE_TEST_SUITE_P(
    Lines, BadUsage,
    testing::Values(
        UsageCase{"nothing", {}, u"no command given"},
        UsageCase{"unknown_command", {u"begin", u"--crate", u"CR-1"}, u"unknown command \"begin\""},
        UsageCase{"no_crate", {u"start", u"--mode", u"rise1"}, u"\"start\" needs --crate SERIAL"},
        UsageCase{"crate_without_value", {u"stop", u"--crate"}, u"--crate needs a value"},
        UsageCase{"empty_crate", {u"mark", u"--crate", u""}, u"--crate must name a crate"},
        UsageCase{"empty_crate_equals_form", {u"start", u"--crate="}, u"--crate must name a crate"},
        // An empty value is the value: the next argument is not taken for the crate in its place.
        UsageCase{"empty_crate_before_an_option",
                  {u"start", u"--crate=", u"--mode", u"rise1"},
                  u"--crate must name a crate"},
        // Longer than the handle holds: the crate named by the first 16 would be reached instead.
        UsageCase{"crate_too_long",
                  {u"start", u"--crate", u"CR-1-AND-MORE-TXT"},
                  u"--crate \"CR-1-AND-MORE-TXT\": a serial is 1 to 16 printable ASCII characters"},
        UsageCase{"crate_not_ascii",
                  {u"stop", u"--crate", u"КР-1"},
                  u"--crate \"КР-1\": a serial is 1 to 16 printable ASCII characters"},
        // The server's own serial reaches the server, where a mark command reaches no crate.
        UsageCase{"server_serial",
                  {u"start", u"--crate", u"#SERVER_CONTROL"},
                  u"--crate \"#SERVER_CONTROL\" names the crate server itself, not a crate"},
        UsageCase{"crate_twice", {u"stop", u"--crate", u"CR-1", u"--crate", u"CR-2"}, u"--crate given twice"},
        UsageCase{"stop_takes_no_mode",
                  {u"stop", u"--crate", u"CR-1", u"--mode", u"rise1"},
                  u"\"stop\" takes no option \"--mode\""},
        UsageCase{"mode_case_matters",
                  {u"start", u"--crate", u"CR-1", u"--mode", u"Rise1"},
                  u"unknown mode \"Rise1\"" + kModes},
        UsageCase{"mode_entry_case_matters",
                  {u"mark", u"--crate", u"CR-1", u"--mode", u"внутренняя"},
                  u"unknown mode \"внутренняя\"" + kModes},
        UsageCase{"mode_without_value", {u"mark", u"--crate", u"CR-1", u"--mode"}, u"--mode needs a value"},
        UsageCase{
            "list_takes_no_crate", {u"list", u"--crate", u"CR-1"}, u"\"list\" takes no option \"--crate\""},
        UsageCase{"json_only_for_list",
                  {u"start", u"--crate", u"CR-1", u"--json"},
                  u"\"start\" takes no option \"--json\""},
        UsageCase{"json_twice", {u"list", u"--json", u"--json"}, u"--json given twice"},
        UsageCase{"json_with_value", {u"list", u"--json=yes"}, u"--json takes no value"},
        UsageCase{"json_with_true", {u"list", u"--json=true"}, u"--json takes no value"},
        UsageCase{"json_with_empty_value", {u"list", u"--json="}, u"--json takes no value"},
        UsageCase{"unknown_option_with_value",
                  {u"start", u"--crate", u"CR-1", u"--force=yes"},
                  u"\"start\" takes no option \"--force\""},
        // No "/name:value" options, on Windows either.
        UsageCase{"windows_style_option",
                  {u"stop", u"--crate", u"CR-1", u"/crate:CR-2"},
                  u"unexpected argument \"/crate:CR-2\""},
        // "++" ends nothing: the command is not sent with it on the line.
        UsageCase{"plus_plus_after_a_command",
                  {u"stop", u"--crate", u"CR-1", u"++"},
                  u"unexpected argument \"++\""},
        UsageCase{"serial_without_option", {u"start", u"CR-1"}, u"unexpected argument \"CR-1\""},
        // After "--" nothing is an option: the tool takes no operands beyond its command.
        UsageCase{"option_after_the_end_of_options",
                  {u"list", u"--", u"--json"},
                  u"unexpected argument \"--json\""},
        UsageCase{
            "help_after_the_end_of_options", {u"list", u"--", u"--help"}, u"unexpected argument \"--help\""},
        UsageCase{"only_the_end_of_options", {u"--"}, u"no command given"},
        UsageCase{"value_after_the_end_of_options",
                  {u"stop", u"--crate", u"--", u"CR-1"},
                  u"--crate needs a value"},
        UsageCase{"options_after_an_early_end_of_options",
                  {u"--", u"stop", u"--crate", u"CR-2"},
                  u"unexpected argument \"--crate\""}),
    [](const auto& p) { return std::string(p.param.name); });

struct InfoCase {
    const char* name;
    std::vector<std::u16string> args;
    bool version;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class HelpAndVersion : public testing::TestWithParam<InfoCase> {};

TEST_P(HelpAndVersion, PrintOnStdoutAndExit0WhateverElseIsOnTheLine) {
    const InfoCase& c = GetParam();
    qbx::test::Reset(ThreeCrates());
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(Utf8(outcome.out), c.version ? "qbxnb-marks-cli " QBXNB_MARKS_VERSION "\n" : Utf8(UsageText()));
    EXPECT_EQ(Utf8(outcome.err), "");
    EXPECT_EQ(CallTrace(), "");
}

// The usage fits an 80-column console without wrapping.
TEST(Usage, FitsEightyColumns) {
    const std::u16string text = UsageText();
    size_t start = 0;
    for (size_t end = text.find(u'\n'); end != std::u16string::npos; end = text.find(u'\n', start)) {
        EXPECT_LE(end - start, 80u) << Utf8(text.substr(start, end - start));
        start = end + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HelpAndVersion,
    testing::Values(InfoCase{"help", {u"--help"}, false}, InfoCase{"h", {u"-h"}, false},
                    InfoCase{"help_after_a_command", {u"start", u"--crate", u"CR-1", u"--help"}, false},
                    InfoCase{"help_on_a_bad_line", {u"begin", u"-h"}, false},
                    // Not the value of --mode: help wins whatever else is on the line.
                    InfoCase{
                        "help_where_a_value_goes", {u"mark", u"--crate", u"CR-1", u"--mode", u"-h"}, false},
                    InfoCase{"version", {u"--version"}, true},
                    InfoCase{"version_after_a_command", {u"list", u"--version"}, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
