// The string wrappers around the crate library's 8-bit fields, and the Windows-1251 conversion.
#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "cp1251.h"
#include "qbxapi_double.h"
#include "qbxapiwrappers.h"

namespace {

using qbx::proto::SerialOf;
using qbx::test::Serial;

Serial HandleSerial(const TQbxHandle& h) {
    Serial s;
    std::memcpy(s.data(), h.crate_serial, s.size());
    return s;
}

// Reads a slot back the way QBX_GetCrateList does: through a one-slot server answer.
std::u16string ReadBack(const Serial& slot) {
    std::array<Serial, QBX_CRATE_SLOTS> slots{};
    slots[0] = slot;
    qbx::test::Reset({.slots = slots});
    TQbxHandle h;
    QBX_Init(&h);
    QBX_SetCrateSerial(h, u"" QBX_SERVER_SERIAL);
    EXPECT_EQ(QBX_Open(&h), QBX_OK);
    std::u16string serials[QBX_CRATE_SLOTS];
    int count = -1;
    EXPECT_EQ(QBX_GetCrateList(h, serials, QBX_CRATE_SLOTS - 1, count), QBX_OK);
    EXPECT_EQ(count, 1);
    QBX_Close(&h);
    return serials[0];
}

struct SerialCase {
    const char* name;
    std::u16string serial;
    Serial bytes;
    bool round_trips;  // the bytes, read back as a slot, give the serial again
};

void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.name;
}

class SetCrateSerial : public testing::TestWithParam<SerialCase> {};

TEST_P(SetCrateSerial, WritesLowBytesZeroPadded) {
    const SerialCase& c = GetParam();
    TQbxHandle h;
    std::memset(&h, 0x5A, sizeof h);  // stale bytes everywhere, so padding must be written
    QBX_SetCrateSerial(h, c.serial);
    EXPECT_EQ(HandleSerial(h), c.bytes);
    // The neighbours of crate_serial stay as they were.
    EXPECT_EQ(h.library_head[5], 0x5A);
    EXPECT_EQ(h.zero_word, 0x5A5A);
    if (c.round_trips) {
        EXPECT_EQ(ReadBack(c.bytes), c.serial);
    }
}

Serial Bytes(std::initializer_list<int> values) {
    Serial s{};
    size_t i = 0;
    for (int v : values) s[i++] = static_cast<uint8_t>(v);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetCrateSerial,
    testing::Values(SerialCase{"empty", u"", Serial{}, false},
                    SerialCase{"short", u"NB2-0001", SerialOf("NB2-0001"), true},
                    SerialCase{"server", u"#SERVER_CONTROL", SerialOf("#SERVER_CONTROL"), true},
                    SerialCase{"exactly16", u"ABCDEFGHIJKLMNOP", SerialOf("ABCDEFGHIJKLMNOP"), true},
                    SerialCase{"longer", u"ABCDEFGHIJKLMNOPQRST", SerialOf("ABCDEFGHIJKLMNOP"), false},
                    // U+0416 (Ж) keeps only its low byte 0x16; U+00E9 fits in one byte as it is.
                    SerialCase{"above_ff", u"A\u0416\u00E9", Bytes({'A', 0x16, 0xE9}), false}),
    [](const auto& p) { return std::string(p.param.name); });

struct ListCase {
    const char* name;
    std::vector<int> filled_slots;
    int high;
    int expected_count;
    int expected_stored;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class GetCrateList : public testing::TestWithParam<ListCase> {};

TEST_P(GetCrateList, StoresNonEmptySlotsInOrder) {
    const ListCase& c = GetParam();
    std::array<Serial, QBX_CRATE_SLOTS> slots{};
    std::vector<std::u16string> expected;
    for (int slot : c.filled_slots) {
        std::string s = "S" + std::to_string(slot);
        slots[static_cast<size_t>(slot)] = SerialOf(s);
        expected.emplace_back(s.begin(), s.end());
    }
    qbx::test::Reset({.slots = slots});
    TQbxHandle h;
    QBX_Init(&h);
    QBX_SetCrateSerial(h, u"" QBX_SERVER_SERIAL);
    ASSERT_EQ(QBX_Open(&h), QBX_OK);

    std::vector<std::u16string> serials(static_cast<size_t>(c.high) + 2, u"untouched");
    int count = -1;
    EXPECT_EQ(QBX_GetCrateList(h, serials.data(), c.high, count), QBX_OK);
    EXPECT_EQ(count, c.expected_count);
    for (int i = 0; i < c.expected_stored; ++i)
        EXPECT_EQ(serials[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]);
    for (size_t i = static_cast<size_t>(c.expected_stored); i < serials.size(); ++i)
        EXPECT_EQ(serials[i], u"untouched");
    QBX_Close(&h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetCrateList,
    testing::Values(ListCase{"none", {}, 15, 0, 0}, ListCase{"slots_0_3_15", {0, 3, 15}, 15, 3, 3},
                    ListCase{
                        "all_sixteen", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 15, 16, 16},
                    ListCase{"capacity_under_count", {1, 2, 5, 9}, 1, 4, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GetCrateList, FullSlotHasNoTerminator) {
    EXPECT_EQ(ReadBack(SerialOf("0123456789ABCDEF")), u"0123456789ABCDEF");
}

TEST(GetCrateList, FailureLeavesCountZeroAndSerialsUntouched) {
    qbx::test::Reset({.get_crates_error = QBX_ERR_TIMEOUT, .crates = {{.serial = "A"}}});
    TQbxHandle h;
    QBX_Init(&h);
    QBX_SetCrateSerial(h, u"" QBX_SERVER_SERIAL);
    ASSERT_EQ(QBX_Open(&h), QBX_OK);
    std::u16string serials[QBX_CRATE_SLOTS];
    serials[0] = u"kept";
    int count = 7;
    EXPECT_EQ(QBX_GetCrateList(h, serials, QBX_CRATE_SLOTS - 1, count), QBX_ERR_TIMEOUT);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(serials[0], u"kept");
    EXPECT_TRUE(serials[1].empty());
    QBX_Close(&h);
}

TEST(GetErrorText, DecodesWindows1251) {
    qbx::test::Reset();
    EXPECT_EQ(QBX_GetErrorText(-5), u"ошибка -5");
}

TEST(Cp1251, DecodesAndEncodesCyrillic) {
    // "Крейт" in Windows-1251, and a byte the code page leaves undefined.
    const std::string bytes = "\xCA\xF0\xE5\xE9\xF2";
    EXPECT_EQ(qbx::DecodeCp1251(bytes), u"Крейт");
    EXPECT_EQ(qbx::EncodeCp1251(u"Крейт"), bytes);
    EXPECT_EQ(qbx::DecodeCp1251("\x98"), u"\uFFFD");
    EXPECT_EQ(qbx::EncodeCp1251(u"\u4E2D"), "?");
}

// Where converters of this code page part ways (the page's one hole, signs outside the Cyrillic block,
// best-fit look-alikes, characters outside the BMP, NUL in the middle), the conversion is the same on
// every platform.
TEST(Cp1251, SameConversionOnEveryPlatform) {
    struct Row {
        const char* name;
        std::string bytes;
        std::u16string text;
    };
    const Row decode_rows[] = {
        {"euro sign", "\x88", u"\u20AC"},
        {"numero sign", "\xB9", u"\u2116"},
        {"capital io", "\xA8", u"\u0401"},
        {"undefined byte", "\x98", u"\uFFFD"},
        {"nul and delete kept", std::string("a\0\x7F", 3), std::u16string(u"a\0\x7F", 3)},
    };
    for (const Row& row : decode_rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qbx::DecodeCp1251(row.bytes), row.text);
    }
    const Row encode_rows[] = {
        {"no best fit for an accented letter", "?", u"\u00E9"},
        {"C1 control has no byte", "?", u"\u0098"},
        {"outside the BMP, one byte per code unit", "??", u"\U0001F600"},
        {"lone surrogate", "a?", u"a\xD800"},
        {"nul kept", std::string("\0\xB9", 2), std::u16string(u"\0\u2116", 2)},
        {"the replacement character is not the undefined byte", "?", u"\uFFFD"},
    };
    for (const Row& row : encode_rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qbx::EncodeCp1251(row.text), row.bytes);
    }
}

// The system's own converter, one byte or one code unit at a time: what the table is held to. Windows
// fills the page's hole (0x98) with the C1 control of the same number and takes that control back to
// the byte; no defined byte of the page is a C1 control, so a C1 control is no character of it.
#ifdef _WIN32
constexpr bool IsC1Control(char16_t unit) {
    return unit >= 0x80 && unit <= 0x9F;
}
char16_t SystemDecode(unsigned char byte) {
    const char in = static_cast<char>(byte);
    wchar_t out = 0;
    if (MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &in, 1, &out, 1) != 1) return u'\uFFFD';
    return IsC1Control(static_cast<char16_t>(out)) ? u'\uFFFD' : static_cast<char16_t>(out);
}
char SystemEncode(char16_t unit) {
    const wchar_t in = static_cast<wchar_t>(unit);
    char out = 0;
    BOOL used_default = FALSE;
    if (IsC1Control(unit) ||
        WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, &in, 1, &out, 1, "?", &used_default) != 1 ||
        used_default)
        return '?';
    return out;
}
#else
// One direction of iconv, opened once for the many single conversions of a test.
class Iconv {
  public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == kFailed) ADD_FAILURE() << "iconv cannot convert from " << from << " to " << to;
    }
    ~Iconv() {
        if (cd_ != kFailed) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // The output for `in`, or nothing when iconv refuses it.
    std::string operator()(std::string in) const {
        if (cd_ == kFailed) return {};
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // no state left from a refused input
        char out[8];
        char* in_ptr = in.data();
        size_t in_left = in.size();
        char* out_ptr = out;
        size_t out_left = sizeof out;
        if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) || in_left != 0)
            return {};
        return std::string(out, sizeof out - out_left);
    }

  private:
    static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
    iconv_t cd_;
};
char16_t SystemDecode(unsigned char byte) {
    static const Iconv decode("UTF-16LE", "CP1251");
    const std::string unit = decode(std::string(1, static_cast<char>(byte)));
    if (unit.size() != 2) return u'\uFFFD';
    return static_cast<char16_t>(static_cast<unsigned char>(unit[0]) | static_cast<unsigned char>(unit[1])
                                                                           << 8);
}
char SystemEncode(char16_t unit) {
    static const Iconv encode("CP1251", "UTF-16LE");
    const char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    const std::string byte = encode(std::string(in, 2));
    return byte.size() == 1 ? byte[0] : '?';
}
#endif

TEST(Cp1251, AgreesWithTheSystemConverterOnEveryByteAndUnit) {
    for (int b = 0; b < 256; ++b) {
        const std::u16string text = qbx::DecodeCp1251(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(text.size(), 1u) << "byte " << b;
        EXPECT_EQ(static_cast<int>(text[0]), static_cast<int>(SystemDecode(static_cast<unsigned char>(b))))
            << "byte " << b;
    }
    for (int u = 0; u <= 0xFFFF; ++u) {
        const char16_t unit = static_cast<char16_t>(u);
        const std::string byte = qbx::EncodeCp1251(std::u16string_view(&unit, 1));
        ASSERT_EQ(byte.size(), 1u) << "unit " << u;
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(byte[0])),
                  static_cast<int>(static_cast<unsigned char>(SystemEncode(unit))))
            << "unit " << u;
    }
}

TEST(Cp1251, EveryDefinedByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::u16string text = qbx::DecodeCp1251(byte);
        ASSERT_EQ(text.size(), 1u) << "byte " << b;
        if (b == 0x98) continue;  // the page's hole, checked above
        EXPECT_NE(text[0], u'\uFFFD') << "byte " << b;
        EXPECT_EQ(qbx::EncodeCp1251(text), byte) << "byte " << b;
    }
}

}  // namespace
