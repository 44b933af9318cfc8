#include <gtest/gtest.h>

#include "base/text.hpp"

using namespace qv;

TEST(Utf8, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, CountsAndCutsScalarValues) {
    EXPECT_EQ(text::char_count("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(text::take_chars("h\xC3\xA9\xF0\x9F\x98\x80z", 3), "h\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(text::take_chars("ab", 5), "ab");
    EXPECT_EQ(text::take_chars("ab", 0), "");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim(" \t\n x y \r"), "x y");
    EXPECT_EQ(text::trim("\xC2\xA0\xE3\x80\x80note\xE2\x80\xA8"), "note");              // NBSP, ideographic space, LS
    EXPECT_EQ(text::trim("\xE2\x80\x8Bzw\xE2\x80\x8B"), "\xE2\x80\x8Bzw\xE2\x80\x8B");  // ZWSP is not White_Space
    EXPECT_EQ(text::trim("   "), "");
}

TEST(Utf8, LossyAndEscaped) {
    EXPECT_EQ(text::from_lossy("a\xFF"
                               "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(text::escape_controls("line1\nline2\r\x01"), "line1\\nline2\\r\\x01");
}
