#pragma once
// What the private scheme answers for a path of the application's origin. Pure: no toolkit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

// Looks a key up in the application's asset table: the plain bytes, or nothing.
using AssetLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view key)>;

struct ServedFile {
    std::string key;  // the table key that answered
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

// Content type by the key's extension.
std::string content_type_for(std::string_view key);

// The first key that exists answers: the path, the path + ".html", the path + "/index.html",
// then "/index.html". The query is not part of the path. Nothing only when the table has no
// page shell either.
std::optional<ServedFile> serve_app_path(std::string_view path, const AssetLookup& lookup);

}  // namespace qv::desktop
