// The command-line tool against the crate library's test double: what each argument line prints,
// which exit status it gives, and which library calls it makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "marks_cli.h"
#include "qbxapi_double.h"
#include "settings.h"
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

// The baseline without faults: every crate opens, answers its info query and accepts commands, so
// a row that fails with it has its cause in the argument line. The order matters too, since rows
// with --all expect results as CR-1, CR-2, CR-3.
Script ThreeCrates() {
    return {.crates = {{"CR-1", QBX_CRATE_TYPE_NB_2},
                       {"CR-2", QBX_CRATE_TYPE_KNB_1},
                       {"CR-3", QBX_CRATE_TYPE_B_12}}};
}

// The pointer to member picks which of a crate's error codes is set, so one helper serves both a
// failed open (open_error) and a refused command (command_error). The fault sits on index 1, which
// is CR-2, so a row has to address CR-2 to meet it.
Script WithCrate2(int32_t qbx::test::Crate::*fault, int32_t code) {
    // The change is made to a local copy of the baseline, so one row's fault cannot reach another
    // row.
    Script s = ThreeCrates();
    // The index depends on the order in ThreeCrates(): if a crate were put before CR-2 there, the
    // fault would move to another serial and the rows naming CR-2 would succeed.
    s.crates[1].*fault = code;
    return s;
}

// Only the fixed start of the report. A row adds ErrorText(code) and a newline, and with several
// crates or --all the serial and a colon come in front, as in "NOPE: " before this text.
const std::u16string kCrateFailed = u"Не удалось установить связь с крейтом: ";

// ---------------------------------------------------------------------------------------------------
// Argument lines that reach the library

struct RunCase {
    // It also becomes the last part of the test's name through the lambda at the end of each
    // table, so GoogleTest needs it to be letters, digits and underscores, and unique within its
    // table. Two tables may share a name, as all_list_refused does.
    const char* name;
    // The arguments as Run takes them, without the program's own name: the command comes first
    // unless "--" stands before it.
    std::vector<std::u16string> args;
    Script script;
    // 0 when everything was sent and accepted, 1 when a crate or the server was not reached or a
    // listed serial was left out, 2 when the library reached its target but the request failed.
    // Bad argument lines have a status of their own and are in UsageCase.
    int exit_code;
    // Compared as a whole, as err is, so text on the wrong stream fails a row twice: once for what
    // is missing and once for what is too much.
    std::u16string out;
    std::u16string err;
    std::optional<std::string> trace;  // unset: the calls are not what the row is about
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// RunCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own: what a row needs is put in place by the Reset at the start of the
// test body.
class RunWithLibrary : public testing::TestWithParam<RunCase> {};

TEST_P(RunWithLibrary, PrintsExitsAndCallsAsExpected) {
    const RunCase& c = GetParam();
    // This has to come before Run, because the double answers from the script given here. The
    // exact comparison of the trace below also relies on no calls of an earlier row being left in
    // it.
    qbx::test::Reset(c.script);
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(Utf8(outcome.out), Utf8(c.out));
    EXPECT_EQ(Utf8(outcome.err), Utf8(c.err));
    // The trace is one string with the calls in order, so an extra, missing or reordered call
    // fails the row. An unset trace skips the check, which is not the same as an empty one: that
    // would demand no calls at all.
    if (c.trace) {
        EXPECT_EQ(CallTrace(), *c.trace);
    }
}

// For one named crate whose command is accepted: exit status 0 and nothing on either stream. The
// "serial: ok" lines appear only with several crates or --all, so success here shows in the trace
// alone.
RunCase Command(const char* name, std::vector<std::u16string> args, const char* trace) {
    // The values are matched to RunCase's fields by position. The two empty texts are out and err,
    // which have the same type, so swapping those fields in the struct would still compile and
    // would check the streams the wrong way round.
    return {name, std::move(args), ThreeCrates(), 0, u"", u"", trace};
}

// A trace entry shows the serial in brackets and the mode number in parentheses: rise1 is 1, fall1
// is 2, rise2 is 3, fall2 is 4 and internal is 5, which is also sent when --mode is absent. Every
// Init is paired with a Close, after a failed open too, and GetErrorString comes before that
// Close, while the handle is still there.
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
                    // The lambda is called on the spot, so the row can alter the baseline script
                    // inside an initializer list, where no statements fit.
                    Script s = ThreeCrates();
                    // CR-1 is a working crate in this script, so a command sent to it by mistake
                    // would also exit with 0 and print nothing. Only Open[CR-2] in the trace tells
                    // the two apart.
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

// One command to several crates: each on a connection of its own, one after the other in the order
// given, one line each, and the exit status of the worst outcome.
Script CratesWith(std::vector<qbx::test::Crate> crates, int32_t server_open_error = QBX_OK,
                  int32_t get_crates_error = QBX_OK) {
    // Designated initializers have to follow the order in which Script declares its members, so a
    // new one must be put in its place in that order. The defaults of both parameters are QBX_OK,
    // so a row that passes crates alone gets a server that opens and lists them.
    return {.server_open_error = server_open_error,
            .get_crates_error = get_crates_error,
            .crates = std::move(crates)};
}

// The last value is the command's error, after those for the open and the info query. This crate
// therefore appears in the list and is reached by --all, and only then refuses, which gives status
// 2.
const qbx::test::Crate kRejecting{"CR-2", QBX_CRATE_TYPE_KNB_1, QBX_OK, QBX_OK, QBX_ERR_COMMAND_REJECTED};
// Here the fourth value, the info query's error, is the one set: the crate opens but is dropped
// from the list. It shares the serial CR-2 with kRejecting, so a script uses one or the other.
const qbx::test::Crate kSilent{"CR-2", QBX_CRATE_TYPE_KNB_1, QBX_OK, QBX_ERR_CRATE_NOT_ANSWERING};
// The text belongs to the mark command. Start and stop have reports of their own, so the rows that
// use this constant all run mark.
const std::u16string kMarkFailed = u"Не удалось сгенерировать метку СТАРТ: ";
// The calls that list CR-1, CR-2 and CR-3. The server's connection stays open while each crate is
// opened, asked and closed in turn, so the last Close is the server's. It also fits a list with
// kSilent in it, because a failed info query is followed by the same Close and no GetErrorString.
const char* const kListTrace3 =
    "Init Open[#SERVER_CONTROL] GetCrates Init Open[CR-1] GetCrateInfo Close "
    "Init Open[CR-2] GetCrateInfo Close Init Open[CR-3] GetCrateInfo Close Close";

// Successes go to stdout and failures to stderr, each in the order the crates were tried, and one
// --mode holds for all crates wherever it stands. The status is not the highest number: in
// unreachable_after_a_refusal CR-2 gives 2, NOPE gives 1 and CR-3 gives 0, and the run exits with
// 1. With --all the list is read and closed completely before the first command, so a failure
// there ends the run with nothing sent.
INSTANTIATE_TEST_SUITE_P(
    SeveralCrates, RunWithLibrary,
    testing::Values(
        RunCase{"in_the_order_named",
                {u"start", u"--crate", u"CR-3", u"--mode", u"rise1", u"--crate", u"CR-1"},
                ThreeCrates(),
                0,
                u"CR-3: ok\nCR-1: ok\n",
                u"",
                "Init Open[CR-3] StartSecondMark(1) Close Init Open[CR-1] StartSecondMark(1) Close"},
        RunCase{"all_as_the_list_shows_them",
                {u"stop", u"--all"},
                ThreeCrates(),
                0,
                u"CR-1: ok\nCR-2: ok\nCR-3: ok\n",
                u"",
                std::string(kListTrace3) +
                    " Init Open[CR-1] StopSecondMark Close Init Open[CR-2] StopSecondMark Close "
                    "Init Open[CR-3] StopSecondMark Close"},
        // A crate that does not answer its info query is not in the list, so --all does not reach it.
        RunCase{"all_leaves_out_what_the_list_leaves_out",
                {u"mark", u"--all", u"--mode", u"fall2"},
                CratesWith({{"CR-1"}, kSilent, {"CR-3"}}),
                0,
                u"CR-1: ok\nCR-3: ok\n",
                u"",
                std::string(kListTrace3) +
                    " Init Open[CR-1] MakeStartMark(4) Close Init Open[CR-3] MakeStartMark(4) Close"},
        // With --all the line is the serial's even when the list holds one crate.
        RunCase{"all_with_one_crate",
                {u"mark", u"--all"},
                CratesWith({{"CR-1"}}),
                0,
                u"CR-1: ok\n",
                u"",
                std::nullopt},
        RunCase{
            "a_refusal_stops_no_other",
            {u"mark", u"--crate", u"CR-1", u"--crate", u"CR-2", u"--crate", u"CR-3"},
            CratesWith({{"CR-1"}, kRejecting, {"CR-3"}}),
            2,
            u"CR-1: ok\nCR-3: ok\n",
            u"CR-2: " + kMarkFailed + ErrorText(QBX_ERR_COMMAND_REJECTED) + u"\n",
            "Init Open[CR-1] MakeStartMark(5) Close Init Open[CR-2] MakeStartMark(5) GetErrorString Close "
            "Init Open[CR-3] MakeStartMark(5) Close"},
        // Unreachable outweighs refused, whichever comes first.
        RunCase{"unreachable_after_a_refusal",
                {u"mark", u"--crate", u"CR-2", u"--crate", u"NOPE", u"--crate", u"CR-3"},
                CratesWith({{"CR-1"}, kRejecting, {"CR-3"}}),
                1,
                u"CR-3: ok\n",
                u"CR-2: " + kMarkFailed + ErrorText(QBX_ERR_COMMAND_REJECTED) + u"\nNOPE: " + kCrateFailed +
                    ErrorText(QBX_ERR_CRATE_NOT_FOUND) + u"\n",
                "Init Open[CR-2] MakeStartMark(5) GetErrorString Close Init Open[NOPE] GetErrorString Close "
                "Init Open[CR-3] MakeStartMark(5) Close"},
        RunCase{"unreachable_before_a_refusal",
                {u"mark", u"--crate", u"NOPE", u"--crate", u"CR-2"},
                CratesWith({{"CR-1"}, kRejecting}),
                1,
                u"",
                u"NOPE: " + kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_FOUND) + u"\nCR-2: " + kMarkFailed +
                    ErrorText(QBX_ERR_COMMAND_REJECTED) + u"\n",
                std::nullopt},
        RunCase{"all_with_no_crate_listed",
                {u"start", u"--all"},
                CratesWith({kSilent}),
                1,
                u"",
                u"qbxnb-marks-cli: --all: the crate server lists no crate; nothing was sent\n",
                "Init Open[#SERVER_CONTROL] GetCrates Init Open[CR-2] GetCrateInfo Close Close"},
        RunCase{"all_server_unreachable",
                {u"stop", u"--all"},
                CratesWith({{"CR-1"}}, QBX_ERR_SERVER_UNREACHABLE),
                1,
                u"",
                u"Не удалось установить связь с сервером: " + ErrorText(QBX_ERR_SERVER_UNREACHABLE) + u"\n",
                "Init Open[#SERVER_CONTROL] GetErrorString Close"},
        RunCase{"all_list_refused",
                {u"stop", u"--all"},
                CratesWith({{"CR-1"}}, QBX_OK, QBX_ERR_TIMEOUT),
                2,
                u"",
                u"Не удалось получить список крейтов: " + ErrorText(QBX_ERR_TIMEOUT) + u"\n",
                "Init Open[#SERVER_CONTROL] GetCrates GetErrorString Close"}),
    [](const auto& p) { return std::string(p.param.name); });

// What one crate's object in a command's JSON says.
std::u16string JsonResult(std::u16string_view serial, std::u16string_view command, std::u16string_view mode,
                          int32_t code) {
    // An empty mode stands for a command that has none and becomes the bare word null. A mode such
    // as fall2 gets its quotes here, so that null is not printed as a string.
    const std::u16string mode_value = mode.empty() ? u"null" : u"\"" + std::u16string(mode) + u"\"";
    // The serial is put in as it is, so a caller passes it already escaped for JSON: for the
    // serial A\B the row passes it with two backslashes. The code is written as a decimal number,
    // and the text is looked up for QBX_OK as well, which is why a successful run with --json
    // shows a GetErrorString after its Close.
    return u"{\"serial\":\"" + std::u16string(serial) + u"\",\"command\":\"" + std::u16string(command) +
           u"\",\"mode\":" + mode_value + u",\"code\":" + qbx::cli::DecodeUtf8(std::to_string(code)) +
           u",\"text\":\"" + ErrorText(code) + u"\"}";
}

// The commands' JSON: one object per crate whatever its outcome, the reports in it and not on stderr.
INSTANTIATE_TEST_SUITE_P(
    CommandJson, RunWithLibrary,
    testing::Values(
        RunCase{"one_crate",
                {u"start", u"--crate", u"CR-2", u"--mode", u"fall2", u"--json"},
                ThreeCrates(),
                0,
                u"[" + JsonResult(u"CR-2", u"start", u"fall2", QBX_OK) + u"]\n",
                u"",
                "Init Open[CR-2] StartSecondMark(4) Close GetErrorString"},
        // The mode by its short name, however it was given.
        RunCase{"mode_given_by_its_entry_text",
                {u"mark", u"--json", u"--crate", u"CR-1", u"--mode", u"Спад DIGIN1"},
                ThreeCrates(),
                0,
                u"[" + JsonResult(u"CR-1", u"mark", u"fall1", QBX_OK) + u"]\n",
                u"",
                std::nullopt},
        RunCase{"default_mode",
                {u"mark", u"--json", u"--crate", u"CR-1"},
                ThreeCrates(),
                0,
                u"[" + JsonResult(u"CR-1", u"mark", u"internal", QBX_OK) + u"]\n",
                u"",
                std::nullopt},
        RunCase{"each_outcome_and_no_mode_for_stop",
                {u"stop", u"--crate", u"CR-1", u"--crate", u"NOPE", u"--crate", u"CR-2", u"--json"},
                CratesWith({{"CR-1"}, kRejecting}),
                1,
                u"[" + JsonResult(u"CR-1", u"stop", u"", QBX_OK) + u"," +
                    JsonResult(u"NOPE", u"stop", u"", QBX_ERR_CRATE_NOT_FOUND) + u"," +
                    JsonResult(u"CR-2", u"stop", u"", QBX_ERR_COMMAND_REJECTED) + u"]\n",
                u"",
                std::nullopt},
        RunCase{"refused",
                {u"start", u"--crate", u"CR-2", u"--json"},
                CratesWith({{"CR-1"}, kRejecting}),
                2,
                u"[" + JsonResult(u"CR-2", u"start", u"internal", QBX_ERR_COMMAND_REJECTED) + u"]\n",
                u"",
                std::nullopt},
        RunCase{"all",
                {u"start", u"--all", u"--json", u"--mode", u"rise2"},
                CratesWith({{"CR-1"}, kSilent, {"CR-3"}}),
                0,
                u"[" + JsonResult(u"CR-1", u"start", u"rise2", QBX_OK) + u"," +
                    JsonResult(u"CR-3", u"start", u"rise2", QBX_OK) + u"]\n",
                u"",
                std::nullopt},
        // Nothing sent: an empty array all the same, and the reason on stderr.
        RunCase{"all_with_no_crate_listed",
                {u"stop", u"--all", u"--json"},
                {},
                1,
                u"[]\n",
                u"qbxnb-marks-cli: --all: the crate server lists no crate; nothing was sent\n",
                std::nullopt},
        RunCase{"all_list_refused",
                {u"stop", u"--all", u"--json"},
                CratesWith({{"CR-1"}}, QBX_OK, QBX_ERR_PROTOCOL),
                2,
                u"[]\n",
                u"Не удалось получить список крейтов: " + ErrorText(QBX_ERR_PROTOCOL) + u"\n",
                std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// The window's skips: a crate that fails to open or to answer its info query is left out.
Script ListedAndSkipped() {
    // The third value of a crate is its open error and the fourth its info query's error, so NB2-1
    // drops out before GetCrateInfo and KNB1-1 after it. Type 11 is one the tool has no model name
    // for, and such a crate is still listed. The last serial is a raw string of four characters:
    // Q, a quote, a backslash and 1.
    return {.crates = {{"B12-1", QBX_CRATE_TYPE_B_12},
                       {"NB2-1", QBX_CRATE_TYPE_NB_2, QBX_ERR_CRATE_NOT_ANSWERING},
                       {"KNB1-1", QBX_CRATE_TYPE_KNB_1, QBX_OK, QBX_ERR_CRATE_NOT_ANSWERING},
                       {"X-1", 11},
                       {R"(Q"\1)", QBX_CRATE_TYPE_NB_12}}};
}

// The plain form doubles a backslash and leaves a quote alone, while JSON escapes both, and the
// trace shows the serial as the library got it. An empty list is a success here, unlike for --all,
// which then has nothing to send to and exits with 1. When the list cannot be read, --json prints
// nothing on stdout, whereas a command with --all --json still prints an empty array.
INSTANTIATE_TEST_SUITE_P(
    List, RunWithLibrary,
    testing::Values(RunCase{"lines_as_the_window_shows_them",
                            {u"list"},
                            ListedAndSkipped(),
                            0,
                            u"QBX-B-12: B12-1\nНеизвестный крейт: X-1\nQBX-NB-12: Q\"\\\\1\n",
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
                    // JSON's own escapes, short where JSON has one: lossless, and one line.
                    RunCase{"json_control_characters_escaped",
                            {u"list", u"--json"},
                            {.crates = {{"\b\f\n\r\t\x01\x1f", QBX_CRATE_TYPE_NB_2}}},
                            0,
                            u"[{\"serial\":\"\\b\\f\\n\\r\\t\\u0001\\u001f\",\"type\":31,"
                            u"\"model\":\"QBX-NB-2\"}]\n",
                            u"",
                            std::nullopt},
                    // The command is the one operand the tool takes, also after "--".
                    RunCase{"command_after_the_end_of_options",
                            {u"--", u"list"},
                            ListedAndSkipped(),
                            0,
                            u"QBX-B-12: B12-1\nНеизвестный крейт: X-1\nQBX-NB-12: Q\"\\\\1\n",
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

// What a server lists is its own text: printed, it is one line of printable characters whatever it
// holds, and --all sends nothing to a serial that --crate would refuse.
Script Unprintable() {
    // Four serials hold a control character: newline, carriage return, 0x1B and 0x7F. Printed raw,
    // the first would add a line "INJ: ok" that looks like a crate's result. The fifth is
    // printable, so --all does send to it, and only its display changes. No type is given, so the
    // expected QBX-NB-2 rests on the double's default type.
    return {.crates = {{"NL\nINJ: ok"}, {"CR\rX"}, {"\x1b[2J"}, {"DEL\x7f"}, {"A\\B"}}};
}

// It ends with the opening quote, so the serial follows at once. It is shared by the report of an
// unusable serial and the one of a serial listed twice.
const std::u16string kLeftOut = u"qbxnb-marks-cli: --all: the list's \"";
// It begins with the quote that closes the serial. For a serial of TAB, a tab and X, the whole
// report is kLeftOut, then TAB\tX with the tab written as a backslash and a t, then this.
const std::u16string kNotASerial =
    u"\": a serial is 1 to 16 printable ASCII characters; nothing was sent to it\n";
const std::u16string kUnprintableLeftOut = kLeftOut + u"NL\\nINJ: ok" + kNotASerial + kLeftOut + u"CR\\rX" +
                                           kNotASerial + kLeftOut + u"\\x1B[2J" + kNotASerial + kLeftOut +
                                           u"DEL\\x7F" + kNotASerial;

// Listing still opens every crate by its raw serial, and the check comes between the list and the
// commands. A serial left out makes the status 1 although the others succeed, and with --json its
// report stays on stderr, outside the array. A serial listed twice is only remarked on and leaves
// the status at 0, since that crate did get its command. When every serial was left out, the
// message that the server lists no crate is not added.
INSTANTIATE_TEST_SUITE_P(
    ListedText, RunWithLibrary,
    testing::Values(
        RunCase{"list_escapes_control_characters_and_backslashes",
                {u"list"},
                Unprintable(),
                0,
                u"QBX-NB-2: NL\\nINJ: ok\nQBX-NB-2: CR\\rX\nQBX-NB-2: \\x1B[2J\nQBX-NB-2: DEL\\x7F\n"
                u"QBX-NB-2: A\\\\B\n",
                u"",
                std::nullopt},
        RunCase{"all_leaves_out_what_crate_refuses",
                {u"stop", u"--all"},
                Unprintable(),
                1,
                u"A\\\\B: ok\n",
                kUnprintableLeftOut,
                std::string("Init Open[#SERVER_CONTROL] GetCrates Init Open[NL\nINJ: ok] GetCrateInfo Close "
                            "Init Open[CR\rX] GetCrateInfo Close Init Open[\x1b[2J] GetCrateInfo Close "
                            "Init Open[DEL\x7f] GetCrateInfo Close "
                            "Init Open[A\\B] GetCrateInfo Close Close Init Open[A\\B] StopSecondMark Close")},
        RunCase{"all_json_leaves_out_what_crate_refuses",
                {u"stop", u"--all", u"--json"},
                Unprintable(),
                1,
                u"[" + JsonResult(u"A\\\\B", u"stop", u"", QBX_OK) + u"]\n",
                kUnprintableLeftOut,
                std::nullopt},
        // Nothing left to send to: the reports alone, and the empty array for JSON.
        RunCase{"all_left_out",
                {u"start", u"--all"},
                CratesWith({{"TAB\tX"}}),
                1,
                u"",
                kLeftOut + u"TAB\\tX" + kNotASerial,
                std::nullopt},
        RunCase{"all_left_out_json",
                {u"start", u"--all", u"--json"},
                CratesWith({{"TAB\tX"}}),
                1,
                u"[]\n",
                kLeftOut + u"TAB\\tX" + kNotASerial,
                std::nullopt},
        // Left out outweighs refused, as unreachable does.
        RunCase{"all_left_out_and_refused",
                {u"mark", u"--all"},
                CratesWith({{"TAB\tX"}, kRejecting}),
                1,
                u"",
                kLeftOut + u"TAB\\tX" + kNotASerial + u"CR-2: " + kMarkFailed +
                    ErrorText(QBX_ERR_COMMAND_REJECTED) + u"\n",
                std::nullopt},
        // A crate listed twice gets the command once, and no crate is missed for it.
        RunCase{"all_listed_twice",
                {u"stop", u"--all"},
                CratesWith({{"CR-1"}, {"CR-2"}, {"CR-1"}}),
                0,
                u"CR-1: ok\nCR-2: ok\n",
                kLeftOut + u"CR-1\" is there twice; it was sent to once\n",
                std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// --server: every open of the run, list and commands alike, goes to the given server through the
// library's server for the calling thread, and the environment is never touched, whether it named a
// server or none; after the run the thread is back on the environment's.
struct ServerCase {
    // Used for the test's name as in RunCase, so the same limits on characters and uniqueness
    // hold.
    const char* name;
    std::vector<std::u16string> args;
    std::optional<std::string> environment;  // QBXAPI_SERVER throughout (nullopt: unset)
    // Unset means that no open saw a server set for the thread, so the library was left to go by
    // the environment.
    std::optional<std::string> thread;       // the thread's server that every open saw
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

// A fixture of its own, because these rows change the environment of the whole test process and
// have to undo that.
class ServerOption : public testing::TestWithParam<ServerCase> {
  protected:
    // The environment outlives a test, so the variable would otherwise still be set for whichever
    // test runs next. TearDown runs after a failed test as well, which a last line in the test
    // body would not do after an early return.
    void TearDown() override { qbx::test::UnsetEnvironment(qbx::lib::kServerVariable); }
};

// Two moments are checked: what each open saw, recorded by the double during the run, and what is
// left when Run has returned. Looking only afterwards could not tell a server that was set and put
// back from one that was never set.
TEST_P(ServerOption, NamesTheServerAtEveryOpenOfTheRunOnly) {
    const ServerCase& c = GetParam();
    // Both branches act, because a value inherited from the shell that started the tests would
    // otherwise stay in place for a row that wants the variable unset.
    if (c.environment)
        qbx::test::SetEnvironment(qbx::lib::kServerVariable, *c.environment);
    else
        qbx::test::UnsetEnvironment(qbx::lib::kServerVariable);
    qbx::test::Reset(ThreeCrates());
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    // The tool's report is added to the message, since a failed run may also have made fewer opens
    // and the checks below would not say why.
    EXPECT_EQ(outcome.exit_code, 0) << Utf8(outcome.err);

    int opens = 0;
    // With --all the calls include those that read the list, so the server's own open and each
    // crate's info query are held to the same server as the commands.
    for (const Call& call : qbx::test::Calls()) {
        if (call.op != Op::Open) continue;
        ++opens;
        // The value was stored with the call, so it shows the thread's server at that moment. By
        // the time this loop runs the setting has already been taken back.
        EXPECT_EQ(call.thread_server, c.thread);
        EXPECT_EQ(call.server_setting, c.environment) << "the environment is left alone during the run";
    }
    // Without this, a run that opened nothing would pass, as the loop would have had nothing to
    // compare.
    EXPECT_GT(opens, 0);
    // The setting belongs to the thread and not to the run, so if it stayed, a later Run on this
    // thread without --server would go to this run's server.
    EXPECT_EQ(qbx::test::ThreadServerHere(), std::nullopt) << "the thread is back on the environment's";
    const char* after = std::getenv(qbx::lib::kServerVariable);
    // getenv returns null for an unset variable, and a std::string must not be built from null, so
    // that case is mapped to nullopt first. This also keeps an unset variable apart from one set
    // to an empty text.
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.environment);
}

// Each row with --server names another server than the environment does, so an open that went by
// the environment would show. The value "x" is no HOST:PORT at all, and the run still succeeds
// because the thread's server is used. The rows cover both spellings, --server VALUE and
// --server=VALUE.
INSTANTIATE_TEST_SUITE_P(
    Runs, ServerOption,
    testing::Values(
        ServerCase{"list_over_the_environment",
                   {u"list", u"--server", u"10.1.2.3:4000"},
                   "127.0.0.1:47811",
                   "10.1.2.3:4000"},
        ServerCase{"commands_with_none_set_before",
                   {u"stop", u"--all", u"--server=crates.lab:47811"},
                   std::nullopt,
                   "crates.lab:47811"},
        ServerCase{"several_crates",
                   {u"mark", u"--crate", u"CR-1", u"--crate", u"CR-3", u"--server", u"127.0.0.1:9"},
                   "x",
                   "127.0.0.1:9"},
        // Without it the environment stands, bad values included: the library reports those itself.
        ServerCase{"none_given", {u"start", u"--crate", u"CR-2"}, "127.0.0.1:5000", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// A library that does not take a server the tool's check passed (one that reads it otherwise): nothing
// is sent, or it would go to the environment's server instead.
TEST(ServerOptionRefused, SendsNothingAndSaysWhy) {
    // Plain and JSON runs fail in the same way apart from stdout, so both go through the same
    // checks.
    for (const bool json : {false, true}) {
        Script script = ThreeCrates();
        // The argument is well formed and passes the tool's own check; the refusal comes from the
        // library only when the server is set for the thread.
        script.set_thread_server_error = QBX_ERR_BAD_SERVER_SETTING;
        // Repeated in each turn, as the trace of the second run must not still hold the
        // GetErrorString of the first.
        qbx::test::Reset(script);
        std::vector<std::u16string> args{u"stop", u"--crate", u"CR-1", u"--server", u"10.1.2.3:4000"};
        if (json) args.push_back(u"--json");
        const qbx::cli::Outcome outcome = qbx::cli::Run(args);
        // The same status as for a server that cannot be reached, and not the 64 of a bad argument
        // line, because the line itself was accepted.
        EXPECT_EQ(outcome.exit_code, 1);
        // A reader of the JSON gets a valid empty array even though nothing was sent; the reason
        // is on stderr in both forms.
        EXPECT_EQ(Utf8(outcome.out), json ? "[]\n" : "");
        EXPECT_EQ(Utf8(outcome.err),
                  Utf8(u"qbxnb-marks-cli: the crate library refused the server of --server (" +
                       ErrorText(QBX_ERR_BAD_SERVER_SETTING) + u"); nothing was sent\n"));
        // There is no Init, so the server is set before the first handle is made. The expected
        // text above was built with ErrorText before the trace is read here, so this match also
        // relies on ErrorText adding no call of its own.
        EXPECT_EQ(CallTrace(), "GetErrorString") << "only the text of the refusal was asked for";
    }
}

// ---------------------------------------------------------------------------------------------------
// Argument lines that never reach the library

struct UsageCase {
    const char* name;
    std::vector<std::u16string> args;
    // Only the problem itself. The test puts the program's name in front and the line pointing to
    // --help behind, so a row states neither.
    std::u16string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class BadUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(BadUsage, Exits64WithTheProblemAndWhereHelpIsOnStderr) {
    const UsageCase& c = GetParam();
    // The script has working crates on purpose: a line that got past the check would then succeed
    // and show up in the status and the trace, not fail for some other reason.
    qbx::test::Reset(ThreeCrates());
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    // Kept apart from the 0, 1 and 2 of a run that was carried out, so a caller can tell a
    // mistyped line from a crate that failed.
    EXPECT_EQ(outcome.exit_code, 64);
    EXPECT_EQ(Utf8(outcome.out), "");
    EXPECT_EQ(Utf8(outcome.err),
              Utf8(u"qbxnb-marks-cli: " + c.message + u"\nTry 'qbxnb-marks-cli --help'.\n"));
    // Not even Init is called: the whole line is checked before the library is used, so a mistake
    // in the last argument still means that nothing was sent for the first.
    EXPECT_EQ(CallTrace(), "");
}

// Follows the closing quote after the refused word, hence the colon at its start.
const std::u16string kModes = u": use internal, rise1, fall1, rise2 or fall2, or the entry text";

// The value is quoted as it was given. An empty one, from "--server=", gives a pair of quotes with
// nothing between them, while a missing one has another message, "--server needs a value".
std::u16string BadServer(std::u16string_view given) {
    return u"--server \"" + std::u16string(given) +
           u"\": not HOST:PORT (an IPv4 address or a host name, a port 1 to 65535)";
}

// Several rows sit right at a limit. CR-1-AND-MORE-TXT has 17 characters, one too many; port 65536
// is one above the highest, and 256 is one above the highest part of an IPv4 address.
// #SERVER_CONTROL has 15 printable characters and would pass as a serial, so it needs a check of
// its own. In end_of_options_as_a_value the "--" becomes the serial, itself a valid one, so CR-1
// is the argument left over.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadUsage,
    testing::Values(
        UsageCase{"nothing", {}, u"no command given"},
        UsageCase{"unknown_command", {u"begin", u"--crate", u"CR-1"}, u"unknown command \"begin\""},
        UsageCase{"no_crate", {u"start", u"--mode", u"rise1"}, u"\"start\" needs --crate SERIAL or --all"},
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
        // A serial given twice is refused rather than sent once: it is likely another crate's mistyped.
        UsageCase{"same_crate_twice",
                  {u"stop", u"--crate", u"CR-1", u"--crate", u"CR-2", u"--crate", u"CR-1"},
                  u"--crate \"CR-1\" given twice"},
        // Every serial is checked before anything is sent, the last as the first.
        UsageCase{"server_serial_among_crates",
                  {u"start", u"--crate", u"CR-1", u"--crate", u"CR-2", u"--crate", u"#SERVER_CONTROL"},
                  u"--crate \"#SERVER_CONTROL\" names the crate server itself, not a crate"},
        UsageCase{"empty_crate_among_crates",
                  {u"mark", u"--crate", u"CR-1", u"--crate="},
                  u"--crate must name a crate"},
        UsageCase{"bad_serial_among_crates",
                  {u"mark", u"--crate", u"CR-1", u"--crate", u"КР-2"},
                  u"--crate \"КР-2\": a serial is 1 to 16 printable ASCII characters"},
        // One serial per --crate: a second word is no crate.
        UsageCase{"two_serials_after_one_crate",
                  {u"stop", u"--crate", u"CR-1", u"CR-2"},
                  u"unexpected argument \"CR-2\""},
        // Named crates are never widened: --all beside them is refused, not taken for "these and more".
        UsageCase{"all_and_crate",
                  {u"start", u"--all", u"--crate", u"CR-1"},
                  u"--crate and --all do not go together"},
        UsageCase{"crate_and_all",
                  {u"stop", u"--crate", u"CR-1", u"--all"},
                  u"--crate and --all do not go together"},
        UsageCase{"all_twice", {u"stop", u"--all", u"--all"}, u"--all given twice"},
        UsageCase{"all_with_value", {u"stop", u"--all=yes"}, u"--all takes no value"},
        UsageCase{"all_for_list", {u"list", u"--all"}, u"\"list\" takes no option \"--all\""},
        UsageCase{"mode_twice",
                  {u"start", u"--all", u"--mode", u"rise1", u"--mode", u"fall1"},
                  u"--mode given twice"},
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
        UsageCase{"json_twice_for_a_command",
                  {u"start", u"--crate", u"CR-1", u"--json", u"--json"},
                  u"--json given twice"},
        UsageCase{
            "json_with_value_for_a_command", {u"stop", u"--all", u"--json=1"}, u"--json takes no value"},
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
        // An option's value is the next argument whatever it is, "--" and "-h" too.
        UsageCase{"end_of_options_as_a_value",
                  {u"stop", u"--crate", u"--", u"CR-1"},
                  u"unexpected argument \"CR-1\""},
        UsageCase{"help_as_a_value",
                  {u"mark", u"--crate", u"CR-1", u"--mode", u"-h"},
                  u"unknown mode \"-h\"" + kModes},
        UsageCase{"options_after_an_early_end_of_options",
                  {u"--", u"stop", u"--crate", u"CR-2"},
                  u"unexpected argument \"--crate\""},
        // The server is checked as the library reads its setting, and nothing is sent when it is bad.
        UsageCase{"server_without_value", {u"list", u"--server"}, u"--server needs a value"},
        UsageCase{"server_empty", {u"stop", u"--all", u"--server="}, BadServer(u"")},
        UsageCase{"server_without_port", {u"list", u"--server", u"127.0.0.1"}, BadServer(u"127.0.0.1")},
        UsageCase{"server_port_zero", {u"list", u"--server", u"127.0.0.1:0"}, BadServer(u"127.0.0.1:0")},
        UsageCase{"server_port_too_high",
                  {u"start", u"--crate", u"CR-1", u"--server=crates.lab:65536"},
                  BadServer(u"crates.lab:65536")},
        UsageCase{"server_bad_address",
                  {u"list", u"--server", u"10.0.0.256:47811"},
                  BadServer(u"10.0.0.256:47811")},
        UsageCase{"server_bad_name",
                  {u"mark", u"--all", u"--server", u"crates lab:47811"},
                  BadServer(u"crates lab:47811")},
        UsageCase{"server_twice",
                  {u"list", u"--server", u"127.0.0.1:1", u"--server", u"127.0.0.1:2"},
                  u"--server given twice"},
        UsageCase{"server_before_the_command",
                  {u"--server", u"127.0.0.1:1", u"list"},
                  u"unknown command \"--server\""}),
    [](const auto& p) { return std::string(p.param.name); });

struct InfoCase {
    const char* name;
    std::vector<std::u16string> args;
    // True when the row expects the version line, false when it expects the whole usage text.
    bool version;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class HelpAndVersion : public testing::TestWithParam<InfoCase> {};

// A request for help wins over an unknown command or a refused option, even one that stands before
// it. It has to be read as an option, though: as the value of --mode or after "--" it counts for
// nothing, which rows of BadUsage show.
TEST_P(HelpAndVersion, PrintOnStdoutAndExit0WhateverElseIsOnTheLine) {
    const InfoCase& c = GetParam();
    qbx::test::Reset(ThreeCrates());
    const qbx::cli::Outcome outcome = qbx::cli::Run(c.args);
    EXPECT_EQ(outcome.exit_code, 0);
    // The version line is joined from adjacent literals at compile time, so QBXNB_MARKS_VERSION
    // has to be a macro that expands to a string literal; a variable would not compile here.
    EXPECT_EQ(Utf8(outcome.out), c.version ? "qbxnb-marks-cli " QBXNB_MARKS_VERSION "\n" : Utf8(UsageText()));
    EXPECT_EQ(Utf8(outcome.err), "");
    // Help and version have to work without the library, so they are answered before any call to
    // it.
    EXPECT_EQ(CallTrace(), "");
}

// The usage fits an 80-column console without wrapping.
TEST(Usage, FitsEightyColumns) {
    const std::u16string text = UsageText();
    size_t start = 0;
    // start is the first character of the current line and end its newline, which is not counted:
    // with start 0 and end 80 the line is 80 long and passes, and the next begins at 81. After the
    // last newline find returns npos and the loop ends, so only lines closed by a newline are
    // measured.
    for (size_t end = text.find(u'\n'); end != std::u16string::npos; end = text.find(u'\n', start)) {
        // The length is in UTF-16 units, taken as columns. The line itself is added to the
        // message, so a failure shows which one to shorten.
        EXPECT_LE(end - start, 80u) << Utf8(text.substr(start, end - start));
        start = end + 1;
    }
}

// The lines with a bad command or a refused option would exit with 64 if the request were taken
// out, so they show that it is honoured before the rest of the line is judged. The request may
// also stand where the command is expected, which --server may not.
INSTANTIATE_TEST_SUITE_P(
    Lines, HelpAndVersion,
    testing::Values(InfoCase{"help", {u"--help"}, false}, InfoCase{"h", {u"-h"}, false},
                    InfoCase{"help_after_a_command", {u"start", u"--crate", u"CR-1", u"--help"}, false},
                    InfoCase{"help_on_a_bad_line", {u"begin", u"-h"}, false},
                    InfoCase{"help_after_a_refused_option", {u"list", u"--all", u"--help"}, false},
                    InfoCase{"help_before_the_command", {u"-h", u"stop"}, false},
                    InfoCase{"version", {u"--version"}, true},
                    InfoCase{"version_after_a_command", {u"list", u"--version"}, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
