// The UTF-8 edges of the tool: arguments in, texts out.
#include <gtest/gtest.h>

#include <string>

#include "utf8.h"

namespace {

using qbx::cli::DecodeUtf8;
using qbx::cli::EncodeUtf8;

// One valid text in both encodings. The name labels the test, while bytes and text must spell the
// same code points, since the round trip compares in both directions.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string text;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure prints the case name
// instead of a dump of the struct.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8RoundTrip : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, DecodesAndEncodesBack) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(DecodeUtf8(c.bytes), c.text);
    EXPECT_EQ(EncodeUtf8(c.text), c.bytes);
}

// The cases cover sequences of one to four bytes; the last also needs a surrogate pair in UTF-16.
// The lambda turns each name into a test name suffix, so names must be unique within the suite and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, Utf8RoundTrip,
                         testing::Values(Utf8Case{"ascii", "rise1", u"rise1"},
                                         Utf8Case{"cyrillic", "Спад DIGIN2", u"Спад DIGIN2"},
                                         Utf8Case{"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
                                         Utf8Case{"four_bytes_to_a_pair", "\xF0\x9F\x98\x80", u"\U0001F600"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Malformed input and its decoded form. These cases run one way only, because encoding U+FFFD
// gives EF BF BD rather than the original bytes.
struct MalformedCase {
    const char* name;
    std::string bytes;
    std::u16string text;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Malformed : public testing::TestWithParam<MalformedCase> {};

// Each malformed sequence stands out as U+FFFD; the text around it is kept as it was.
TEST_P(Utf8Malformed, BecomesReplacementCharacter) {
    EXPECT_EQ(DecodeUtf8(GetParam().bytes), GetParam().text);
}

// A whole bad sequence yields a single U+FFFD: C0 AF carries 0x2F, below the two-byte minimum of
// 0x80, and both bytes are consumed together. The trailing z shows that decoding resumes at the
// right byte.
INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Malformed,
                         testing::Values(MalformedCase{"stray_continuation", "a\x80z", u"a\uFFFDz"},
                                         MalformedCase{"overlong_slash", "a\xC0\xAFz", u"a\uFFFDz"},
                                         MalformedCase{"encoded_surrogate", "a\xED\xA0\x80z", u"a\uFFFDz"},
                                         MalformedCase{"past_unicode", "a\xF4\x90\x80\x80z", u"a\uFFFDz"},
                                         MalformedCase{"cut_short_before_ascii", "a\xD0z", u"a\uFFFDz"},
                                         MalformedCase{"cut_short_at_end", "a\xE2\x82", u"a\uFFFD"},
                                         MalformedCase{"invalid_lead", "a\xFFz", u"a\uFFFDz"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Utf8Encode, LoneSurrogateBecomesReplacementCharacter) {
    // A high surrogate followed by an ordinary character is replaced, and that character survives.
    EXPECT_EQ(EncodeUtf8(std::u16string{u'a', char16_t(0xD800), u'z'}), "a\xEF\xBF\xBDz");
    EXPECT_EQ(EncodeUtf8(std::u16string{u'a', char16_t(0xDC00)}), "a\xEF\xBF\xBD");
}

}  // namespace
