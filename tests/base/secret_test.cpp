#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "base/secret.hpp"

using namespace qv;

TEST(SecretBufferTest, FixedCapacityAndWipe) {
    SecretBuffer b(8);
    EXPECT_TRUE(b.append("token"));
    const std::uint8_t* where = b.data();
    EXPECT_FALSE(b.append("-long"));  // would not fit: nothing appended, never reallocated
    EXPECT_EQ(b.view(), "token");
    EXPECT_EQ(b.data(), where);
    b.wipe();
    EXPECT_TRUE(b.empty());
    for (std::size_t i = 0; i < b.capacity(); ++i) EXPECT_EQ(where[i], 0);

    SecretBuffer moved = std::move(b);
    EXPECT_EQ(moved.data(), where);
    EXPECT_EQ(b.capacity(), 0u);
}

TEST(Base64, StandardAlphabetWithPadding) {
    EXPECT_EQ(base64_encode(std::string_view("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(*base64_decode("+/8="), (std::vector<std::uint8_t>{0xfb, 0xff}));
    EXPECT_FALSE(base64_decode("-_8="));  // URL-safe alphabet
    EXPECT_FALSE(base64_decode("+/8"));   // padding missing
    EXPECT_FALSE(base64_decode("+/8= "));
    EXPECT_TRUE(base64_decode("")->empty());
    EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0xab}), "00ab");
}
