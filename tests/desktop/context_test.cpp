// The application configuration and the embedded asset table against the built UI files.

#include <gtest/gtest.h>

#include <glib.h>
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>

#include "app/context/config.hpp"

namespace qv::app {
namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetTable, HoldsEveryBuiltFileWithItsExactBytes) {
    const std::filesystem::path dir = QV_TEST_ASSETS_DIR;
    std::vector<std::string> on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) on_disk.push_back("/" + std::filesystem::relative(e.path(), dir).generic_string());
    }
    std::sort(on_disk.begin(), on_disk.end());
    const auto& table = embedded_assets();
    EXPECT_EQ(table.keys(), on_disk);
    for (const auto& [key, bytes] : table.list()) {
        EXPECT_EQ(bytes, read_file(dir / key.substr(1))) << key;
        EXPECT_EQ(table.lookup(key), bytes) << key;
        EXPECT_EQ(table.lookup(key.substr(1)), bytes) << "without the leading slash: " << key;
    }
    EXPECT_FALSE(table.lookup("/Index.html"));
    EXPECT_FALSE(table.lookup("/assets"));
    EXPECT_TRUE(table.lookup("index.html"));
    EXPECT_TRUE(table.script_hashes("/index.html").empty());
    if (!embedded_assets_are_placeholder()) {
        // The real UI: one page shell, the entry script and libsodium's chunk, one stylesheet,
        // seven fonts.
        int js = 0, css = 0, fonts = 0;
        for (const auto& k : on_disk) {
            js += k.ends_with(".js");
            css += k.ends_with(".css");
            fonts += k.ends_with(".woff2");
        }
        EXPECT_EQ(on_disk.size(), 11u);
        EXPECT_EQ(js, 2);
        EXPECT_EQ(css, 1);
        EXPECT_EQ(fonts, 7);
    }
}

TEST(AssetTable, DecompressionStreamsAcrossBufferBoundariesAndRefusesBrokenStreams) {
    // Poorly compressible data larger than several 4,096-byte buffers.
    std::vector<std::uint8_t> plain(70000);
    std::uint32_t x = 12345;
    for (auto& b : plain) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t n = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &n, packed.data()));
    packed.resize(n);
    EXPECT_EQ(brotli_decompress(packed.data(), packed.size()), plain);
    EXPECT_FALSE(brotli_decompress(packed.data(), packed.size() - 1));  // cut short
    auto trailing = packed;
    trailing.push_back(0);
    EXPECT_FALSE(brotli_decompress(trailing.data(), trailing.size()));
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decompress(garbage, sizeof garbage));
}

TEST(Config, ConstantsOfTheApplication) {
    const auto ctx = build_generated_context(embedded_assets());
    EXPECT_EQ(ctx.identifier, "app.kestravon.agent");
    EXPECT_EQ(ctx.product_name, "Quenlor Varez");
    EXPECT_EQ(ctx.version, (SemanticVersion{0, 6, 8}));
    EXPECT_EQ(ctx.package.name, "Quenlor Varez");
    EXPECT_EQ(ctx.package.build_name, "kestravon_agent");
    EXPECT_EQ(ctx.csp,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
              "img-src 'self' data: blob:; font-src 'self'; connect-src 'none'; object-src 'none'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(ctx.url_scheme.schemes, std::vector<std::string>{"kestravon"});
    EXPECT_TRUE(ctx.updater.require_signed_version);
    // The verification key: 152 characters of base64 that decode to a minisign public key file.
    ASSERT_EQ(ctx.updater.pubkey.size(), 152u);
    gsize len = 0;
    guchar* key = g_base64_decode(ctx.updater.pubkey.c_str(), &len);
    const std::string text(reinterpret_cast<char*>(key), len);
    g_free(key);
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
    EXPECT_NE(text.find("\nRW"), std::string::npos);

    const auto& m = ctx.main_window;
    EXPECT_EQ(m.label, "main");
    EXPECT_EQ(m.url, "index.html");
    EXPECT_EQ(m.title, "Quenlor Varez");
    EXPECT_EQ(m.width, 340);
    EXPECT_EQ(m.height, 480);
    EXPECT_FALSE(m.visible);
    EXPECT_FALSE(m.decorations);
    EXPECT_TRUE(m.transparent);
    EXPECT_TRUE(m.always_on_top);
    EXPECT_TRUE(m.skip_taskbar);
    EXPECT_TRUE(m.focus);
    EXPECT_FALSE(m.resizable);
    EXPECT_FALSE(m.maximizable);
    EXPECT_FALSE(m.minimizable);
    EXPECT_FALSE(m.content_protected);
    EXPECT_FALSE(m.min_width);

    const std::set<std::string> events = {"listen", "unlisten"};
    EXPECT_EQ(ctx.capabilities,
              (std::map<std::string, std::set<std::string>>{{"main", events}, {"owner", events}, {"today", events}}));
    EXPECT_EQ(ctx.default_icon.width, 32);
    EXPECT_EQ(ctx.default_icon.height, 32);
    EXPECT_EQ(ctx.default_icon.pixels.size(), 4096u);

    const auto cfg = desktop_config(ctx);
    EXPECT_EQ(cfg.windows.size(), 1u);
    EXPECT_EQ(cfg.assets("/index.html"), embedded_assets().lookup("/index.html"));
}

}  // namespace
}  // namespace qv::app
