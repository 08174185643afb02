/*
 * Tests the OSC codec and the lenient conversions the controller applies to reply arguments.
 * Encoded messages must round-trip with types intact, match a hand-built wire image, and reject
 * malformed or bundle input. The conversion helpers turn text, ints, floats and nil into ints,
 * reals, truth values and printable text.
 */
#include "controller/osc_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(OscCodec, RoundTripKeepsTypesAndValues) {
    // A negative int, non-ASCII UTF-8 text and an empty string must survive unchanged, and int 0
    // must stay an int rather than a float.
    const OscArgs args{std::int32_t{-7}, 1.5f, std::string("Chorus ñ"), std::string(""), std::int32_t{0}};
    const auto bytes = encode_osc("/live/song/get/cue_points", args);
    ASSERT_FALSE(bytes.empty());
    // Every OSC field is padded to a multiple of four bytes, so the whole message is too.
    EXPECT_EQ(bytes.size() % 4, 0u);
    const auto decoded = decode_osc(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->address, "/live/song/get/cue_points");
    EXPECT_EQ(decoded->args, args);
}

TEST(OscCodec, KnownWireFormat) {
    // "/a\0\0" ",f\0\0" 1.0f big-endian
    const std::uint8_t wire[] = {'/', 'a', 0, 0, ',', 'f', 0, 0, 0x3f, 0x80, 0, 0};
    EXPECT_EQ(encode_osc("/a", {1.0f}), std::vector<std::uint8_t>(std::begin(wire), std::end(wire)));
    const auto decoded = decode_osc(wire, sizeof wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, (OscArgs{1.0f}));
}

TEST(OscCodec, RejectsGarbage) {
    const std::string cases[] = {
        std::string(""),
        std::string("abcd"),                 // no leading slash
        std::string("/abc"),                 // address never terminated
        std::string("/a\0\0,i\0\0\0\0", 10), // truncated int
        std::string("/a\0\0,s\0\0abcd", 12), // unterminated string
        std::string("#bundle\0\0\0\0\0\0\0\0\0", 16),
    };
    // Each case must give an empty optional. Input that does not start with '/', including a
    // bundle, is refused.
    for (const auto& c : cases)
        EXPECT_FALSE(decode_osc(c.data(), c.size())) << c.size();
}

TEST(OscConversions, LikeTheScriptsPeersExpect) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(osc_to_int(std::string("0")), 0);
    EXPECT_EQ(osc_to_int(std::string(" 12 ")), 12);
    EXPECT_EQ(osc_to_int(std::string("1.5")), std::nullopt);
    // Floats are truncated toward zero: 2.9 gives 2.
    EXPECT_EQ(osc_to_int(2.9f), 2);
    EXPECT_EQ(osc_to_int(nan), std::nullopt);
    EXPECT_EQ(osc_to_int(OscNil{}), std::nullopt);
    EXPECT_EQ(osc_to_real(std::string("16.5")), 16.5);
    EXPECT_EQ(osc_to_real(std::string("nan")), std::nullopt);
    EXPECT_EQ(osc_to_real(inf), std::nullopt);
    EXPECT_EQ(osc_to_real(std::string("x")), std::nullopt);
    EXPECT_EQ(osc_to_real(std::int32_t{3}), 3.0);

    EXPECT_FALSE(osc_truth(std::string("0")));
    EXPECT_TRUE(osc_truth(std::string("yes")));
    EXPECT_FALSE(osc_truth(std::string("")));
    EXPECT_FALSE(osc_truth(0.4f)); // converts to the integer 0
    EXPECT_TRUE(osc_truth(true));
    EXPECT_FALSE(osc_truth(std::int32_t{0}));

    // Floats print with a decimal point and ints without one. format_osc_args wraps the list in
    // parentheses and quotes text in single quotes.
    EXPECT_EQ(osc_to_text(16.0f), "16.0");
    EXPECT_EQ(osc_to_text(std::int32_t{3}), "3");
    EXPECT_EQ(format_osc_args({}), "()");
    EXPECT_EQ(format_osc_args({std::string("bad"), 1.5f}), "('bad', 1.5)");
}
