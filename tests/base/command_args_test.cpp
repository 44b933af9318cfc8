// The one reader of command arguments and the bridge's argument sentences.
#include <gtest/gtest.h>

#include <limits>

#include "base/command_args.hpp"

namespace qv {
namespace {

TEST(CommandArgs, ReadersAnswerValuesOrTheArgumentSentence) {
    const auto args = nlohmann::ordered_json::parse(
        R"({"minutes": 4294967295, "big": 4294967296, "neg": -1, "height": 12.5, "on": true,
          "note": "", "choice": null, "kind": {"meal": null}, "id": "ABCDEF00-0000-4000-8000-000000000000"})");
    CommandArgs a(args, "cmd");
    EXPECT_EQ(a.u32("minutes").value(), 4294967295u);
    EXPECT_EQ(a.u32("big").error(),
              "invalid args `big` for command `cmd`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(a.u32("neg").error(), "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(a.number("height").value(), 12.5);
    EXPECT_EQ(a.number("minutes").value(), 4294967295.0);
    EXPECT_EQ(a.boolean("on").value(), true);
    EXPECT_EQ(a.boolean("note").error(),
              "invalid args `note` for command `cmd`: invalid type: string \"\", expected a boolean");
    EXPECT_EQ(a.text("note").value(), "");
    EXPECT_EQ(a.text("height").error(),
              "invalid args `height` for command `cmd`: invalid type: floating point `12.5`, "
              "expected a string");
    static constexpr std::string_view kinds[] = {"work", "meal", "personal"};
    EXPECT_EQ(a.word("kind", kinds).value(), "meal");
    static constexpr std::string_view choices[] = {"meal", "personal"};
    EXPECT_EQ(a.optional_word("choice", choices).value(), std::nullopt);
    EXPECT_EQ(a.optional_word("absent", choices).value(), std::nullopt);
    EXPECT_EQ(a.uuid("id").value(), "abcdef00-0000-4000-8000-000000000000");
    EXPECT_EQ(a.optional_uuid("choice").value(), std::nullopt);
    // Integers beyond the signed range are refused, never wrapped; the range's ends pass.
    const auto wide = nlohmann::ordered_json::parse(
        R"({"max": 9223372036854775807, "min": -9223372036854775808, "over": 9223372036854775808,
          "huge": 18446744073709551615})");
    CommandArgs w(wide, "cmd");
    EXPECT_EQ(w.i64("max").value(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(w.i64("min").value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(w.i64("over").error(),
              "invalid args `over` for command `cmd`: invalid value: integer "
              "`9223372036854775808`, expected i64");
    EXPECT_EQ(w.i64("huge").error(),
              "invalid args `huge` for command `cmd`: invalid value: integer "
              "`18446744073709551615`, expected i64");
    EXPECT_EQ(a.i64("absent").error(),
              "invalid args `absent` for command `cmd`: command cmd missing required key absent");
    EXPECT_EQ(uuid_error("0b7a3f7e-9c1d-4e2a-8f00-1234567890zz"),
              "UUID parsing failed: invalid character at position 35");
    EXPECT_EQ(uuid_error("0b7a3f7e9c1d-4e2a-8f00-1234567890abc"),
              "UUID parsing failed: invalid character at position 9");
    EXPECT_EQ(uuid_error("{0b7a3f7e-9c1d-4e2a-8f00-1234567890ab}"),
              "UUID parsing failed: invalid length: expected 36 characters, found 38");
    EXPECT_FALSE(uuid_error("0B7A3F7E-9C1D-4E2A-8F00-1234567890AB"));
}

}  // namespace
}  // namespace qv
