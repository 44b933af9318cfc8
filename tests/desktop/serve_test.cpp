// What the private scheme answers for a path, and the argument sentences of the bridge.

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "base/command_args.hpp"
#include "desktop/serve.hpp"

namespace qv::desktop {
namespace {

AssetLookup table(std::map<std::string, std::string> files) {
  return [files](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  };
}

TEST(Serve, LookupOrderFallsBackToThePageShell) {
  const auto lookup = table({{"/index.html", "shell"},
                             {"/about.html", "about"},
                             {"/docs/index.html", "docs"},
                             {"/assets/app.js", "js"},
                             {"/assets/font.woff2", "font"},
                             {"/assets/style.css", "css"}});
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html?view=today&break=meal", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js#x", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
      {"/assets/APP.js", "/index.html", "text/html"},  // keys match byte for byte
      {"/assets/missing-Abc123.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto f = serve_app_path(c.path, lookup);
    ASSERT_TRUE(f) << c.path;
    EXPECT_EQ(f->key, c.key) << c.path;
    EXPECT_EQ(f->content_type, c.type) << c.path;
  }
  EXPECT_FALSE(serve_app_path("/x", table({})));
  EXPECT_EQ(content_type_for("/a.bin"), "application/octet-stream");
}

TEST(CommandArgs, ReadersAnswerValuesOrTheArgumentSentence) {
  const auto args = nlohmann::ordered_json::parse(
      R"({"minutes": 4294967295, "big": 4294967296, "neg": -1, "height": 12.5, "on": true,
          "note": "", "choice": null, "kind": {"meal": null}, "id": "ABCDEF00-0000-4000-8000-000000000000"})");
  CommandArgs a(args, "cmd");
  EXPECT_EQ(a.u32("minutes").value(), 4294967295u);
  EXPECT_EQ(a.u32("big").error(),
            "invalid args `big` for command `cmd`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(a.u32("neg").error(),
            "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32");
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
  EXPECT_EQ(w.i64("over").error(), "invalid args `over` for command `cmd`: invalid value: integer "
                                   "`9223372036854775808`, expected i64");
  EXPECT_EQ(w.i64("huge").error(), "invalid args `huge` for command `cmd`: invalid value: integer "
                                   "`18446744073709551615`, expected i64");
  EXPECT_EQ(a.i64("absent").error(),
            "invalid args `absent` for command `cmd`: command cmd missing required key absent");
  EXPECT_TRUE(uuid_error("0b7a3f7e-9c1d-4e2a-8f00-1234567890zz")->starts_with(
      "UUID parsing failed: "));
  EXPECT_TRUE(uuid_error("0b7a3f7e9c1d-4e2a-8f00-1234567890abc")->starts_with(
      "UUID parsing failed: "));
}

}  // namespace
}  // namespace qv::desktop
