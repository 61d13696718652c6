#include "marks_cli.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "json_output.h"
#include "printable.h"
#include "qbxapi.h"
#include "qbxapiwrappers.h"
#include "utf8.h"

namespace qbx::cli {

namespace {

using marks::CrateLine;
using marks::CrateListing;
using marks::FailedStep;
using marks::ListCrates;
using marks::ListedCrate;
using marks::MarkFailure;

int ExitCodeFor(FailedStep step) {
    switch (step) {
        case FailedStep::None:
            return kDone;
        case FailedStep::ServerOpen:
        case FailedStep::CrateOpen:
            return kUnreachable;
        case FailedStep::CrateList:
        case FailedStep::Command:
            return kFailed;
    }
    return kFailed;
}

Outcome FromFailure(const MarkFailure& failure) {
    return {ExitCodeFor(failure.step), {}, failure.report + u"\n"};
}

// The command to each crate in turn, each on a connection of its own, opened, used and closed before
// the next: a crate that fails holds up no other, and no connection waits idle at the server while
// slower crates are opened.
std::vector<CrateOutcome> SendToEach(MarkCommand command, const std::vector<std::u16string>& serials,
                                     int mode_entry) {
    std::vector<CrateOutcome> outcomes;
    outcomes.reserve(serials.size());
    for (const std::u16string& serial : serials) {
        outcomes.push_back(
            {serial, marks::RunMarkCommand(command, &serial, [mode_entry] { return mode_entry; })});
    }
    return outcomes;
}

// A crate that could not be reached outweighs one that refused, which outweighs one that did it.
int SummedExitCode(const std::vector<CrateOutcome>& outcomes) {
    int summed = kDone;
    for (const CrateOutcome& outcome : outcomes) {
        const int code = ExitCodeFor(outcome.failure.step);
        if (code == kUnreachable) return kUnreachable;
        if (code != kDone) summed = code;
    }
    return summed;
}

// The crates of --all: those the window would list, in its order, but none that --crate would
// refuse, each reported on stderr instead; a crate listed twice gets the command once.
struct AllCrates {
    std::vector<std::u16string> serials;
    std::u16string reports;
    bool left_out = false;
};

AllCrates Nameable(std::vector<ListedCrate> listed) {
    AllCrates all;
    const std::u16string said = std::u16string(kProgram) + u": --all: the list's \"";
    for (ListedCrate& crate : listed) {
        if (const std::optional<std::u16string> refusal = SerialRefusal(crate.serial)) {
            all.reports += said + Printable(crate.serial) + u"\"" + *refusal + u"; nothing was sent to it\n";
            all.left_out = true;
        } else if (std::find(all.serials.begin(), all.serials.end(), crate.serial) != all.serials.end()) {
            all.reports += said + Printable(crate.serial) + u"\" is there twice; it was sent to once\n";
        } else {
            all.serials.push_back(std::move(crate.serial));
        }
    }
    return all;
}

// The crate server of one run: from here until the run ends the library sends this thread's opens
// (a run makes every call on the thread it was started on) to the server given with --server, and
// then this thread is back on QBXAPI_SERVER. The environment is never changed, so other threads of a
// program that runs the tool in-process may read it meanwhile. Without --server the environment stands.
class ServerForThisRun {
  public:
    explicit ServerForThisRun(const std::optional<std::string>& server) {
        if (!server) return;
        result_ = QBX_SetThreadServer(server->c_str());
        set_ = result_ == QBX_OK;
    }
    ~ServerForThisRun() {
        if (set_) (void)QBX_SetThreadServer(nullptr);
    }
    ServerForThisRun(const ServerForThisRun&) = delete;
    ServerForThisRun& operator=(const ServerForThisRun&) = delete;

    // The library's code when it did not take the server (the value passed its own parser here, so
    // only a library that reads it otherwise refuses it): then nothing may be sent, or it would go to
    // the server the environment names instead. QBX_OK otherwise.
    [[nodiscard]] int32_t Refusal() const { return result_; }

  private:
    int32_t result_ = QBX_OK;
    bool set_ = false;
};

}  // namespace

Outcome PrintList(const Invocation& invocation) {
    const CrateListing listing = ListCrates();
    if (listing.failure) return FromFailure(listing.failure);
    Outcome outcome;
    if (invocation.json) {
        outcome.out = ListJson(listing.crates) + u"\n";
    } else {
        // A listed serial is the server's text: one line of its own whatever it holds.
        for (const ListedCrate& crate : listing.crates)
            outcome.out += Printable(CrateLine(crate.crate_type, crate.serial)) + u"\n";
    }
    return outcome;
}

Outcome SendCommand(const Invocation& invocation) {
    const std::vector<std::u16string>* serials = &invocation.serials;
    AllCrates all;
    if (invocation.all) {
        CrateListing listing = ListCrates();
        if (listing.failure) {
            // Nothing sent: the JSON array is written all the same, empty, for a script that reads it.
            Outcome outcome = FromFailure(listing.failure);
            if (invocation.json) outcome.out = u"[]\n";
            return outcome;
        }
        all = Nameable(std::move(listing.crates));
        if (all.serials.empty()) {
            Outcome outcome{kUnreachable, invocation.json ? u"[]\n" : u"", all.reports};
            if (!all.left_out)
                outcome.err += std::u16string(kProgram) +
                               u": --all: the crate server lists no crate; nothing was sent\n";
            return outcome;
        }
        serials = &all.serials;
    }

    const std::vector<CrateOutcome> outcomes =
        SendToEach(invocation.verb->command, *serials, invocation.mode_entry);
    // A crate left out of --all was not reached, as one that could not be.
    Outcome outcome{all.left_out ? kUnreachable : SummedExitCode(outcomes), {}, all.reports};
    if (invocation.json) {
        outcome.out = CommandJson(invocation.verb->command, invocation.mode_entry, outcomes) + u"\n";
    } else if (!invocation.all && outcomes.size() == 1) {
        // One crate named: silent when done and the window's report alone otherwise, as ever.
        if (outcomes.front().failure) outcome.err += outcomes.front().failure.report + u"\n";
    } else {
        for (const CrateOutcome& crate : outcomes) {
            if (crate.failure)
                outcome.err += Printable(crate.serial) + u": " + crate.failure.report + u"\n";
            else
                outcome.out += Printable(crate.serial) + u": ok\n";
        }
    }
    return outcome;
}

Outcome Run(const std::vector<std::u16string>& args) {
    const auto parsed = ParseArguments(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        const std::u16string program = kProgram;
        return {kBadUsage, {}, program + u": " + error->message + u"\nTry '" + program + u" --help'.\n"};
    }
    const Invocation& invocation = std::get<Invocation>(parsed);
    switch (invocation.action) {
        case Invocation::Action::Help:
            return {kDone, UsageText(), {}};
        case Invocation::Action::Version:
            return {kDone, std::u16string(kProgram) + u" " + u"" QBXNB_MARKS_VERSION + u"\n", {}};
        case Invocation::Action::Run:
            break;
    }
    const ServerForThisRun server(invocation.server);
    if (server.Refusal() != QBX_OK) {
        Outcome outcome{kUnreachable,
                        {},
                        std::u16string(kProgram) + u": the crate library refused the server of --server (" +
                            QBX_GetErrorText(server.Refusal()) + u"); nothing was sent\n"};
        if (invocation.json && invocation.verb->takes_crates) outcome.out = u"[]\n";
        return outcome;
    }
    return invocation.verb->run(invocation);
}

}  // namespace qbx::cli
