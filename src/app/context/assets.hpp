#pragma once
// The embedded asset table: the UI's files, stored compressed in the program and
// decompressed afresh on every request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context/assets_data.hpp"

namespace qv::app {

class AssetTable {
public:
    AssetTable(const generated::StoredAsset* entries, std::size_t count) : entries_(entries), count_(count) {}

    // The plain bytes of a key, or nothing. The match is exact; a key without the leading
    // "/" is given one first.
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
    // Every key with its plain bytes, in key order.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> list() const;
    std::vector<std::string> keys() const;
    // The page's own script hashes followed by those for every page. The UI runs no inline
    // script, so both lists are empty and the policy goes out without a hash.
    std::vector<std::string> script_hashes(std::string_view page) const;
    std::size_t size() const { return count_; }
    std::size_t stored_bytes() const;

private:
    const generated::StoredAsset* entries_;
    std::size_t count_;
};

// The table built into this program: the UI's build output, or the placeholder test page
// while the UI is not part of the build.
const AssetTable& embedded_assets();
// Whether the table holds the placeholder test page rather than the real UI.
bool embedded_assets_are_placeholder();

// Streams one Brotli stream through 4,096-byte buffers into a buffer first sized to the
// stored size. Nothing when the stream is broken.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace qv::app
