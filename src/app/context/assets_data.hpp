#pragma once
// The generated table's layout: each UI file under its absolute path, stored as Brotli.
#include <cstddef>

namespace qv::app::generated {

struct StoredAsset {
    const char* key;
    const unsigned char* data;
    std::size_t stored_size;
    std::size_t plain_size;
};

extern const StoredAsset stored_assets[];
extern const std::size_t stored_asset_count;

}  // namespace qv::app::generated
