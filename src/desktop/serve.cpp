#include "desktop/serve.hpp"

namespace qv::desktop {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string content_type_for(std::string_view key) {
    if (ends_with(key, ".html")) return "text/html";
    // Module scripts run only when served under a script type.
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".woff2") || ends_with(key, ".woff")) return "application/font-woff";
    if (ends_with(key, ".json")) return "application/json";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (ends_with(key, ".png")) return "image/png";
    if (ends_with(key, ".wasm")) return "application/wasm";
    return "application/octet-stream";
}

std::optional<ServedFile> serve_app_path(std::string_view path, const AssetLookup& lookup) {
    if (!lookup) return std::nullopt;
    std::string base(path.substr(0, path.find_first_of("?#")));
    if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
    std::string trimmed = base;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::string candidates[] = {base, base + ".html", (trimmed == "/" ? std::string() : trimmed) + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        if (auto bytes = lookup(key)) return ServedFile{key, std::move(*bytes), content_type_for(key)};
    }
    return std::nullopt;
}

}  // namespace qv::desktop
