/*
 * Runs NameFromLabel over a table of captions, with and without a closing colon, down to an empty
 * one.
 */
#include "label_names.h"

#include <gtest/gtest.h>

namespace qbx::form {
namespace {

TEST(NameFromLabel, Cases) {
    struct Row {
        std::u16string caption;
        std::u16string name;
    };
    const Row rows[] = {
        {u"Список крейтов:", u"Список крейтов"},
        {u"Режим секундных меток", u"Режим секундных меток"},
        {u"Время: с", u"Время: с"},  // only a closing colon goes
        {u":", u""},
        {u"", u""},
    };
    // A failure prints the row's index, got by subtracting the table's start.
    for (const Row& row : rows) EXPECT_TRUE(NameFromLabel(row.caption) == row.name) << &row - rows;
}

}  // namespace
}  // namespace qbx::form
