// The wire codec on its own: every frame kind survives a round trip, and every malformed body is
// rejected with the error that names what is wrong with it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "protocol.h"

namespace qbx::proto {
namespace {

// Views the frame without its length prefix, which is the form DecodeRequest and DecodeReply take.
// The frame must hold at least the prefix and must outlive the span, since nothing is copied.
std::span<const uint8_t> BodyOf(const std::vector<uint8_t>& frame) {
    return std::span<const uint8_t>(frame).subspan(kLengthPrefixSize);
}

// Names each row of a table after its case.
struct ByName {
    // A template, so one functor serves the request, reply, malformed and prefix tables; a row
    // type only needs a `name`. GoogleTest wants these names unique within a suite and made of
    // letters, digits and underscores.
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return row.param.name;
    }
};

// --- round trips -------------------------------------------------------------------------------

struct RequestCase {
    std::string name;
    Request request;
    size_t body_size;  // pins the layout of the frame, not only its symmetry
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const RequestCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestRoundTrip : public ::testing::TestWithParam<RequestCase> {};

// Encodes the row, checks the frame's size and its announced length, then decodes the body and
// compares field by field. The size check catches a layout change made in the encoder and the
// decoder alike, which a plain round trip would let through.
TEST_P(RequestRoundTrip, DecodesToWhatWasEncoded) {
    const auto& want = GetParam().request;
    const auto frame = EncodeRequest(want);
    ASSERT_EQ(frame.size(), kLengthPrefixSize + GetParam().body_size);

    auto length = CompleteFrame(frame);
    ASSERT_TRUE(length.has_value());
    // CompleteFrame answers with an optional holding either a body length or an error. The length
    // does not count the prefix itself.
    ASSERT_EQ(std::get<size_t>(*length), GetParam().body_size);

    auto decoded = DecodeRequest(BodyOf(frame));
    ASSERT_TRUE(std::holds_alternative<Request>(decoded));
    const auto& got = std::get<Request>(decoded);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.id, want.id);
    // Only the fields that a kind puts on the wire are compared. Version and serial travel with
    // Open alone, so for the other kinds there is nothing in the frame to restore them from.
    if (want.kind == Kind::Open) {
        EXPECT_EQ(got.version, want.version);
        EXPECT_EQ(got.serial, want.serial);
    }
    if (want.kind == Kind::StartSecondMark || want.kind == Kind::MakeStartMark) {
        EXPECT_EQ(got.mode, want.mode);
    }
}

// The sizes follow from the layout: a body header of 5 bytes (kind 1, id 4), then 2 of version and
// 16 of serial for Open, giving 5 + 18. The two commands with a mode add one byte, giving 6; the
// rest are a bare header.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, RequestRoundTrip,
    ::testing::Values(
        RequestCase{
            "Open", {Kind::Open, 0x01020304u, kProtocolVersion, SerialOf("#SERVER_CONTROL"), 0}, 5 + 18},
        RequestCase{"OpenFullSerialOtherVersion",
                    {Kind::Open, 0xFFFFFFFFu, 0xBEEF, SerialOf("0123456789ABCDEF"), 0},
                    5 + 18},
        RequestCase{"GetCrates", {Kind::GetCrates, 7, kProtocolVersion, {}, 0}, 5},
        RequestCase{"GetCrateInfo", {Kind::GetCrateInfo, 8, kProtocolVersion, {}, 0}, 5},
        RequestCase{"StartSecondMark", {Kind::StartSecondMark, 9, kProtocolVersion, {}, 3}, 6},
        RequestCase{"StopSecondMark", {Kind::StopSecondMark, 10, kProtocolVersion, {}, 0}, 5},
        RequestCase{"MakeStartMark", {Kind::MakeStartMark, 11, kProtocolVersion, {}, 5}, 6},
        // The codec carries any mode byte: judging it is the receiver's business.
        RequestCase{"MakeStartMarkModeOutOfRange", {Kind::MakeStartMark, 12, kProtocolVersion, {}, 200}, 6}),
    ByName{});

struct ReplyCase {
    std::string name;
    Reply reply;
    size_t body_size;
};
void PrintTo(const ReplyCase& row, std::ostream* out) {
    *out << row.name;
}

class ReplyRoundTrip : public ::testing::TestWithParam<ReplyCase> {};

// As for requests, but the expected values depend on the status: a failed reply must come back
// without the data it was given.
TEST_P(ReplyRoundTrip, DecodesToWhatWasEncoded) {
    const auto& want = GetParam().reply;
    const auto frame = EncodeReply(want);
    ASSERT_EQ(frame.size(), kLengthPrefixSize + GetParam().body_size);
    // The kind is the first byte of the body, right after the length prefix. The bit set there is
    // what separates a reply from a request of the same kind.
    EXPECT_EQ(frame[kLengthPrefixSize] & kReplyBit, kReplyBit);

    auto decoded = DecodeReply(BodyOf(frame));
    ASSERT_TRUE(std::holds_alternative<Reply>(decoded));
    const auto& got = std::get<Reply>(decoded);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.status, want.status);
    // A row with a nonzero status may carry serials or a crate type on purpose. GetCratesFailed
    // holds three serials and must decode to an empty list, and GetCrateInfoFailed holds type 31
    // and must decode to 0.
    EXPECT_EQ(got.crates, want.status == 0 ? want.crates : std::vector<Serial>{});
    EXPECT_EQ(got.crate_type, want.status == 0 ? want.crate_type : 0);
}

// The serials are numbered from CRATE-0 and so differ from each other, which makes a lost,
// repeated or reordered entry show up in a comparison. A shorter list is always the beginning of a
// longer one.
std::vector<Serial> ManySerials(size_t count) {
    std::vector<Serial> serials;
    for (size_t i = 0; i < count; ++i) serials.push_back(SerialOf(("CRATE-" + std::to_string(i)).c_str()));
    return serials;
}

// A bare reply is 9 bytes: the 5-byte header and a 4-byte status. A successful GetCrates adds a
// count byte and 16 bytes per serial, so two crates make 10 + 32 and sixteen make 10 + 256. A
// successful GetCrateInfo adds a 2-byte type, giving 11.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ReplyRoundTrip,
    ::testing::Values(ReplyCase{"OpenOk", {Kind::Open, 1, 0, {}, 0}, 9},
                      ReplyCase{"OpenNotFound", {Kind::Open, 2, -5, {}, 0}, 9},
                      ReplyCase{"GetCratesEmpty", {Kind::GetCrates, 3, 0, {}, 0}, 10},
                      ReplyCase{"GetCratesTwo", {Kind::GetCrates, 4, 0, ManySerials(2), 0}, 10 + 32},
                      ReplyCase{"GetCratesSixteen", {Kind::GetCrates, 5, 0, ManySerials(16), 0}, 10 + 256},
                      // Data of a failed call stays off the wire.
                      ReplyCase{"GetCratesFailed", {Kind::GetCrates, 6, -7, ManySerials(3), 0}, 9},
                      ReplyCase{"GetCrateInfo", {Kind::GetCrateInfo, 7, 0, {}, 31}, 11},
                      ReplyCase{"GetCrateInfoFailed", {Kind::GetCrateInfo, 8, -7, {}, 31}, 9},
                      ReplyCase{"StartSecondMark", {Kind::StartSecondMark, 9, 0, {}, 0}, 9},
                      ReplyCase{"StopSecondMarkRejected", {Kind::StopSecondMark, 10, -8, {}, 0}, 9},
                      ReplyCase{"MakeStartMark", {Kind::MakeStartMark, 0xFFFFFFFFu, 0, {}, 0}, 9}),
    ByName{});

// The decoder refuses a count above 16, so an uncut list of 20 would make a frame that no client
// could read. The first 16 serials have to survive in their order.
TEST(EncodeReply, CutsACrateListOverSixteenSoItStaysReadable) {
    const Reply reply{Kind::GetCrates, 1, 0, ManySerials(20), 0};
    const auto frame = EncodeReply(reply);
    auto decoded = DecodeReply(BodyOf(frame));
    ASSERT_TRUE(std::holds_alternative<Reply>(decoded));
    EXPECT_EQ(std::get<Reply>(decoded).crates, ManySerials(16));
}

TEST(Encode, IsLittleEndian) {
    const auto frame = EncodeRequest({Kind::Open, 0x11223344u, 0x5566, SerialOf("A"), 0});
    // The first 12 bytes cover the length prefix (4), kind (1), id (4), version (2) and the first
    // serial byte. The length is 23, the 5-byte header plus the 18 bytes of Open. These literal
    // bytes catch a byte order that encoder and decoder both got wrong, which a round trip cannot.
    const std::vector<uint8_t> head(frame.begin(), frame.begin() + 12);
    EXPECT_EQ(head, (std::vector<uint8_t>{23, 0, 0, 0, 1, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 'A'}));

    const auto reply = EncodeReply({Kind::Open, 1, -2, {}, 0});
    // The status starts at offset 9, after 4 bytes of prefix, 1 of kind and 4 of id, and an Open
    // reply ends with it. In two's complement -2 is 0xFFFFFFFE, so the low byte 0xFE comes first.
    const std::vector<uint8_t> status(reply.begin() + 9, reply.end());
    EXPECT_EQ(status, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

// --- malformed input ---------------------------------------------------------------------------

enum class Direction { Request, Reply };

// `body` is given without a length prefix, as the decoders receive it, and `direction` selects
// which of the two is tried.
struct MalformedCase {
    std::string name;
    Direction direction;
    std::vector<uint8_t> body;
    DecodeError error;
};
void PrintTo(const MalformedCase& row, std::ostream* out) {
    *out << row.name;
}

// Puts a well-formed header in front of the payload, with the id fixed at 1 in little-endian
// order. A row built this way is wrong only in its kind, its payload or its total size.
std::vector<uint8_t> Body(uint8_t kind, std::vector<uint8_t> payload) {
    std::vector<uint8_t> body{kind, 1, 0, 0, 0};
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

// The parentheses matter: braces would be taken as a list of two elements instead of a count and a
// fill value.
std::vector<uint8_t> Bytes(size_t count, uint8_t value = 0) {
    return std::vector<uint8_t>(count, value);
}

// `a` is taken by value and extended, so calls can be nested to append several pieces, and
// constants such as kOk stay unchanged.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The kind byte as a reply carries it. The bitwise OR works on int, hence the outer cast back to a
// byte.
constexpr uint8_t R(Kind kind) {
    return static_cast<uint8_t>(static_cast<uint8_t>(kind) | kReplyBit);
}
constexpr uint8_t Q(Kind kind) {
    return static_cast<uint8_t>(kind);
}
// A reply status of 0, which makes the decoder expect the data of a successful call.
const std::vector<uint8_t> kOk{0, 0, 0, 0};
// 0xFFFFFFFB in two's complement, stored low byte first.
const std::vector<uint8_t> kFailed{0xFB, 0xFF, 0xFF, 0xFF};  // -5

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsRejectedWithItsError) {
    const auto& c = GetParam();
    // An exactly sized heap copy: a read past the end is caught by the address sanitizer.
    auto copy = std::make_unique<uint8_t[]>(c.body.size() + (c.body.empty() ? 1 : 0));
    std::copy(c.body.begin(), c.body.end(), copy.get());
    // The size comes from the row and not from the allocation, so the empty body, which is backed
    // by one byte, still reaches the decoder as zero bytes.
    const std::span<const uint8_t> body(copy.get(), c.body.size());

    if (c.direction == Direction::Request) {
        auto decoded = DecodeRequest(body);
        ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded));
        EXPECT_EQ(std::get<DecodeError>(decoded), c.error);
    } else {
        auto decoded = DecodeReply(body);
        ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded));
        EXPECT_EQ(std::get<DecodeError>(decoded), c.error);
    }
}

// Some rows break more than one rule, and their error pins the order of the checks. The oversized
// GetCrates also has a payload it may not have, yet Oversized must win over BadLength. The Open
// rows of 17 and 19 bytes sit on either side of the valid 18.
INSTANTIATE_TEST_SUITE_P(
    Requests, Malformed,
    ::testing::Values(MalformedCase{"Empty", Direction::Request, {}, DecodeError::Undersized},
                      MalformedCase{"HeaderCut", Direction::Request, {1, 0, 0, 0}, DecodeError::Undersized},
                      MalformedCase{"Oversized", Direction::Request,
                                    Body(Q(Kind::GetCrates), Bytes(kMaxBodySize)), DecodeError::Oversized},
                      MalformedCase{"KindZero", Direction::Request, Body(0, {}), DecodeError::UnknownKind},
                      MalformedCase{"KindSeven", Direction::Request, Body(7, {}), DecodeError::UnknownKind},
                      MalformedCase{"KindWithReplyBit", Direction::Request, Body(R(Kind::GetCrates), {}),
                                    DecodeError::UnknownKind},
                      MalformedCase{"OpenShort", Direction::Request, Body(Q(Kind::Open), Bytes(17)),
                                    DecodeError::BadLength},
                      MalformedCase{"OpenLong", Direction::Request, Body(Q(Kind::Open), Bytes(19)),
                                    DecodeError::BadLength},
                      MalformedCase{"GetCratesWithPayload", Direction::Request, Body(Q(Kind::GetCrates), {0}),
                                    DecodeError::BadLength},
                      MalformedCase{"StartSecondMarkNoMode", Direction::Request,
                                    Body(Q(Kind::StartSecondMark), {}), DecodeError::BadLength},
                      MalformedCase{"MakeStartMarkTwoBytes", Direction::Request,
                                    Body(Q(Kind::MakeStartMark), {1, 1}), DecodeError::BadLength},
                      MalformedCase{"StopSecondMarkWithMode", Direction::Request,
                                    Body(Q(Kind::StopSecondMark), {1}), DecodeError::BadLength}),
    ByName{});

// The count of 17 comes with all 17 * 16 bytes, so the count alone is at fault. The count of 255
// has no serials behind it and still gives BadValue, so the count is judged before the length. Two
// serials need 32 bytes and get 31; one needs 16 and gets 17.
INSTANTIATE_TEST_SUITE_P(
    Replies, Malformed,
    ::testing::Values(
        MalformedCase{"HeaderCut", Direction::Reply, {R(Kind::Open), 0, 0}, DecodeError::Undersized},
        MalformedCase{"Oversized", Direction::Reply, Body(R(Kind::Open), Bytes(kMaxBodySize)),
                      DecodeError::Oversized},
        MalformedCase{"RequestKind", Direction::Reply, Body(Q(Kind::Open), kOk), DecodeError::UnknownKind},
        MalformedCase{"ReplyBitAlone", Direction::Reply, Body(kReplyBit, kOk), DecodeError::UnknownKind},
        MalformedCase{"KindSeven", Direction::Reply, Body(7 | kReplyBit, kOk), DecodeError::UnknownKind},
        MalformedCase{"NoStatus", Direction::Reply, Body(R(Kind::Open), {}), DecodeError::BadLength},
        MalformedCase{"StatusCut", Direction::Reply, Body(R(Kind::Open), {0, 0, 0}), DecodeError::BadLength},
        MalformedCase{"OpenOkWithData", Direction::Reply, Body(R(Kind::Open), Concat(kOk, {0})),
                      DecodeError::BadLength},
        MalformedCase{"FailureWithData", Direction::Reply,
                      Body(R(Kind::GetCrateInfo), Concat(kFailed, {10, 0})), DecodeError::BadLength},
        MalformedCase{"GetCratesNoCount", Direction::Reply, Body(R(Kind::GetCrates), kOk),
                      DecodeError::BadLength},
        MalformedCase{"GetCratesCountOver16", Direction::Reply,
                      Body(R(Kind::GetCrates), Concat(Concat(kOk, {17}), Bytes(17 * 16))),
                      DecodeError::BadValue},
        MalformedCase{"GetCratesCountMax", Direction::Reply, Body(R(Kind::GetCrates), Concat(kOk, {255})),
                      DecodeError::BadValue},
        MalformedCase{"GetCratesSerialsShort", Direction::Reply,
                      Body(R(Kind::GetCrates), Concat(Concat(kOk, {2}), Bytes(31))), DecodeError::BadLength},
        MalformedCase{"GetCratesSerialsLong", Direction::Reply,
                      Body(R(Kind::GetCrates), Concat(Concat(kOk, {1}), Bytes(17))), DecodeError::BadLength},
        MalformedCase{"GetCrateInfoShort", Direction::Reply, Body(R(Kind::GetCrateInfo), Concat(kOk, {10})),
                      DecodeError::BadLength},
        MalformedCase{"GetCrateInfoLong", Direction::Reply,
                      Body(R(Kind::GetCrateInfo), Concat(kOk, {10, 0, 0})), DecodeError::BadLength}),
    ByName{});

// Every proper prefix of a valid body is an error, never a read past its end: the length of each
// piece is checked before the piece is read.
TEST(Decode, EveryTruncatedBodyIsAnError) {
    // The samples cover the different payload shapes: a fixed block and a single mode byte here,
    // then a counted list, a crate type and a bare failed status among the replies.
    const std::vector<std::vector<uint8_t>> requests{
        EncodeRequest({Kind::Open, 1, kProtocolVersion, SerialOf("ABC"), 0}),
        EncodeRequest({Kind::MakeStartMark, 2, kProtocolVersion, {}, 1}),
    };
    const std::vector<std::vector<uint8_t>> replies{
        EncodeReply({Kind::GetCrates, 3, 0, ManySerials(16), 0}),
        EncodeReply({Kind::GetCrateInfo, 4, 0, {}, 30}),
        EncodeReply({Kind::StopSecondMark, 5, -8, {}, 0}),
    };
    // `decode` is a generic parameter because the request and reply decoders return different
    // variants; the check needs only the DecodeError that both can hold.
    auto check = [](const std::vector<uint8_t>& frame, auto decode) {
        const auto body = BodyOf(frame);
        // Starts at an empty body and stops one byte before the full one, which is valid and would
        // decode. A cut inside the 16 serials fails because the count still demands 256 bytes.
        for (size_t size = 0; size < body.size(); ++size) {
            auto copy = std::make_unique<uint8_t[]>(size + 1);
            std::copy_n(body.begin(), size, copy.get());
            auto decoded = decode(std::span<const uint8_t>(copy.get(), size));
            EXPECT_TRUE(std::holds_alternative<DecodeError>(decoded)) << "body cut to " << size << " bytes";
        }
    };
    for (const auto& frame : requests) check(frame, [](auto body) { return DecodeRequest(body); });
    for (const auto& frame : replies) check(frame, [](auto body) { return DecodeReply(body); });
}

// --- length prefix and stream splitting --------------------------------------------------------

struct PrefixCase {
    std::string name;
    uint32_t length;
    // Empty when the length is acceptable and has to be returned as it is.
    std::optional<DecodeError> error;
};
void PrintTo(const PrefixCase& row, std::ostream* out) {
    *out << row.name;
}

class LengthPrefix : public ::testing::TestWithParam<PrefixCase> {};

// Feeds the four prefix bytes to DecodeBodyLength and, for a bad length, also to CompleteFrame,
// which must report the same error.
TEST_P(LengthPrefix, IsCheckedAgainstTheLimits) {
    const uint32_t length = GetParam().length;
    // Assembled by hand, low byte first, so the test does not depend on the encoder for its input.
    const std::array<uint8_t, 4> prefix{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16),
                                        static_cast<uint8_t>(length >> 24)};
    auto decoded = DecodeBodyLength(prefix);
    if (GetParam().error) {
        ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded));
        EXPECT_EQ(std::get<DecodeError>(decoded), *GetParam().error);
        // A stream that starts with such a prefix is refused at once, without waiting for the body.
        auto split = CompleteFrame(prefix);
        ASSERT_TRUE(split.has_value());
        ASSERT_TRUE(std::holds_alternative<DecodeError>(*split));
        EXPECT_EQ(std::get<DecodeError>(*split), *GetParam().error);
    } else {
        ASSERT_TRUE(std::holds_alternative<size_t>(decoded));
        EXPECT_EQ(std::get<size_t>(decoded), length);
    }
}

// Both limits are inclusive: the bare header size and kMaxBodySize pass, and one less or one more
// fails. 0x01000009 would look like a harmless 9 if the top byte were dropped, so it shows that
// all four bytes are read.
INSTANTIATE_TEST_SUITE_P(Limits, LengthPrefix,
                         ::testing::Values(PrefixCase{"Zero", 0, DecodeError::Undersized},
                                           PrefixCase{"HeaderMinusOne", kBodyHeaderSize - 1,
                                                      DecodeError::Undersized},
                                           PrefixCase{"Header", kBodyHeaderSize, std::nullopt},
                                           PrefixCase{"Max", kMaxBodySize, std::nullopt},
                                           PrefixCase{"MaxPlusOne", kMaxBodySize + 1, DecodeError::Oversized},
                                           PrefixCase{"HighByteSet", 0x01000009u, DecodeError::Oversized},
                                           PrefixCase{"AllOnes", 0xFFFFFFFFu, DecodeError::Oversized}),
                         ByName{});

TEST(CompleteFrame, WaitsForTheWholeFrameAndIgnoresWhatFollows) {
    const auto frame = EncodeRequest({Kind::StartSecondMark, 1, kProtocolVersion, {}, 2});
    // The frame is 4 + 6 bytes, so sizes 0 to 9 are tried. An incomplete frame, even one with its
    // prefix cut, is an empty optional and not an error, which tells a reader to wait for more.
    for (size_t size = 0; size < frame.size(); ++size) {
        EXPECT_FALSE(CompleteFrame(std::span<const uint8_t>(frame.data(), size)).has_value())
            << size << " bytes";
    }
    auto two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    // With two frames back to back the answer still describes the first alone. A reader gets to
    // the next frame by skipping the prefix size plus the returned length.
    for (const auto& buffer : {frame, two}) {
        auto split = CompleteFrame(buffer);
        ASSERT_TRUE(split.has_value());
        ASSERT_TRUE(std::holds_alternative<size_t>(*split));
        EXPECT_EQ(std::get<size_t>(*split), frame.size() - kLengthPrefixSize);
    }
}

TEST(MarkModes, AreTheFiveSourceCodesAndNothingElse) {
    // Runs over all byte values and one step beyond them at either end. The expected set is the
    // unbroken range between the two named constants, so a new code outside that range would need
    // a change here.
    for (int mode = -1; mode <= 256; ++mode) {
        const bool source = mode >= QBX_MARK_MODE_DIGIN1_RISE && mode <= QBX_MARK_MODE_INTERNAL;
        EXPECT_EQ(IsMarkMode(mode), source) << "mode " << mode;
    }
}

TEST(SerialField, IsZeroPaddedAndCutToItsSize) {
    EXPECT_EQ(SerialText(SerialOf("NB2-0001")), "NB2-0001");
    // The byte after the text is padding and must be zero, because SerialText relies on it to find
    // the end of a short serial.
    EXPECT_EQ(SerialOf("A")[1], 0);
    // Twenty characters are cut to sixteen, which fills the field and leaves no zero byte.
    // SerialText must then stop at the field's size.
    EXPECT_EQ(SerialText(SerialOf("0123456789ABCDEFGHIJ")), "0123456789ABCDEF");
    EXPECT_EQ(SerialText(Serial{}), "");
}

}  // namespace
}  // namespace qbx::proto
