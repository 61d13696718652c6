// Naming a mark mode in text: the window's entry texts and the short names, matched exactly.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mark_actions.h"

namespace {

using qbx::marks::MarkModeEntryByName;

struct NameCase {
    std::u16string name;
    std::optional<int> entry;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << std::string(c.name.begin(), c.name.end()) << '"';
}

class ModeByName : public testing::TestWithParam<NameCase> {};

TEST_P(ModeByName, FindsTheEntryOrNone) {
    EXPECT_EQ(MarkModeEntryByName(GetParam().name), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ModeByName,
    testing::Values(NameCase{u"internal", 0}, NameCase{u"rise1", 1}, NameCase{u"fall1", 2},
                    NameCase{u"rise2", 3}, NameCase{u"fall2", 4}, NameCase{u"Внутренняя", 0},
                    NameCase{u"Фронт DIGIN1", 1}, NameCase{u"Спад DIGIN1", 2}, NameCase{u"Фронт DIGIN2", 3},
                    NameCase{u"Спад DIGIN2", 4},
                    // Near misses name no entry: nothing is trimmed, folded or guessed.
                    NameCase{u"", std::nullopt}, NameCase{u"Internal", std::nullopt},
                    NameCase{u" internal", std::nullopt}, NameCase{u"rise 1", std::nullopt},
                    NameCase{u"Фронт DIGIN1 ", std::nullopt}, NameCase{u"фронт DIGIN1", std::nullopt},
                    NameCase{u"5", std::nullopt}, NameCase{u"0", std::nullopt}));

}  // namespace
