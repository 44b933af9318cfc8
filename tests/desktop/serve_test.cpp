// What the private scheme answers for a path.

#include <gtest/gtest.h>

#include <map>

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

}  // namespace
}  // namespace qv::desktop
