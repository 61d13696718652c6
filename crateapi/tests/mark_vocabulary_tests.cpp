// The tables of modes and commands in the documents are the tables of the code: the README's, which
// the command-line tool's man page includes, and the journal's words in the server's README.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mark_vocabulary.h"

namespace qbx {
namespace {

// A file that cannot be opened gives an empty string, not an error here: the tests then fail on
// the row count or on the missing markers.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each UTF-16 unit is encoded by itself, so the text must hold no surrogate pairs. U+0412 takes
// the two-byte branch: 0xC0 | 0x10 gives 0xD0, then 0x80 | 0x12 gives 0x92.
std::string Utf8(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The body rows of the Markdown table between "<!-- begin PART -->" and "<!-- end PART -->", each cut
// into its trimmed cells.
std::vector<std::vector<std::string>> TableRows(const std::string& text, const std::string& part) {
    const size_t begin = text.find("<!-- begin " + part + " -->");
    const size_t end = text.find("<!-- end " + part + " -->");
    std::vector<std::vector<std::string>> rows;
    // A missing marker gives no rows, which the callers' size check reports.
    if (begin == std::string::npos || end == std::string::npos) return rows;
    std::istringstream lines(text.substr(begin, end - begin));
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        // The cut text starts with the begin marker itself, so that line and any prose around the
        // table are passed over by their first character.
        if (line.empty() || line[0] != '|') continue;
        if (++seen <= 2) continue;  // the heading and its rule
        std::vector<std::string> cells;
        // Dropping the leading bar avoids an empty first cell, and nothing follows the closing
        // bar, so "| a | b |" gives just "a" and "b". Anything after that bar, even a carriage
        // return kept by the binary read, would count as one more cell.
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|')) {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            // A blank cell has no first character to cut from, and substr at npos would throw.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

std::string Code(std::string_view word) {
    return "`" + std::string(word) + "`";
}

TEST(MarkVocabulary, TheReadmesModeTableIsTheCodes) {
    const auto rows = TableRows(ReadFile(QBX_README_FILE), "mark-modes");
    // The loop indexes kMarkModes by row number, so a wrong count has to end the test here.
    ASSERT_EQ(rows.size(), kMarkModes.size()) << "README.md: the mark-modes part";
    for (size_t i = 0; i < rows.size(); ++i) {
        const MarkMode& mode = kMarkModes[i];
        // Rows are matched by position: the README must keep the order of kMarkModes as well as
        // its words, with the name in backquotes.
        EXPECT_THAT(rows[i], ::testing::ElementsAre(Code(Utf8(mode.name)), Utf8(mode.entry),
                                                    std::to_string(mode.code), std::string(mode.meaning)));
    }
}

TEST(MarkVocabulary, TheReadmesCommandTableIsTheCodes) {
    const auto rows = TableRows(ReadFile(QBX_README_FILE), "mark-commands");
    ASSERT_EQ(rows.size(), kMarkCommands.size()) << "README.md: the mark-commands part";
    for (size_t i = 0; i < rows.size(); ++i) {
        const MarkCommandInfo& command = kMarkCommands[i];
        // The prefix ends in ": ", which the table cell cannot show: its last space is trimmed.
        const std::string prefix = Utf8(command.failure_prefix);
        EXPECT_THAT(rows[i],
                    ::testing::ElementsAre(Code(Utf8(command.verb)), Utf8(command.summary),
                                           command.takes_mode ? "yes" : "no", Code(command.journal_name),
                                           prefix.substr(0, prefix.size() - 1)));
    }
}

TEST(MarkVocabulary, TheServersJournalWordsAreTheCodes) {
    const std::string text = ReadFile(QBX_SERVER_README_FILE);
    const size_t begin = text.find("<!-- begin server-journal -->");
    const size_t end = text.find("<!-- end server-journal -->");
    // Both markers must be found before their positions are used: substr from npos would throw
    // instead of failing the test.
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string journal = text.substr(begin, end - begin);
    for (const MarkMode& mode : kMarkModes) {
        // Unlike the table rows, these words may stand in any order amid other prose; what must
        // match is the number, one space and the backquoted meaning.
        EXPECT_THAT(journal, ::testing::HasSubstr(std::to_string(mode.code) + " " + Code(mode.meaning)));
    }
    for (const MarkCommandInfo& command : kMarkCommands) {
        EXPECT_THAT(journal, ::testing::HasSubstr(Code(command.journal_name)));
    }
}

}  // namespace
}  // namespace qbx
