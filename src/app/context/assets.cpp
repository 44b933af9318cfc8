#include "app/context/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace qv::app {

std::optional<std::vector<std::uint8_t>> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::uint8_t buf[4096];
    std::size_t offset = 0;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        const std::size_t chunk = std::min<std::size_t>(4096, size - offset);
        std::size_t avail_in = chunk;
        const std::uint8_t* next_in = data + offset;
        do {
            std::size_t avail_out = sizeof buf;
            std::uint8_t* next_out = buf;
            r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.insert(out.end(), buf, buf + (sizeof buf - avail_out));
        } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        offset += chunk - avail_in;
        if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset >= size) break;
    }
    BrotliDecoderDestroyInstance(st);
    // Trailing bytes after the stream's end count as a broken entry too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || offset != size) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
    std::string k(key);
    if (k.empty() || k.front() != '/') k.insert(k.begin(), '/');
    for (std::size_t i = 0; i < count_; ++i) {
        if (k == entries_[i].key) return brotli_decompress(entries_[i].data, entries_[i].stored_size);
    }
    return std::nullopt;
}

std::vector<std::string> AssetTable::keys() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count_; ++i) out.emplace_back(entries_[i].key);
    return out;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> AssetTable::list() const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (std::size_t i = 0; i < count_; ++i) {
        auto bytes = brotli_decompress(entries_[i].data, entries_[i].stored_size);
        out.emplace_back(entries_[i].key, bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
    }
    return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view) const { return {}; }

std::size_t AssetTable::stored_bytes() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) n += entries_[i].stored_size;
    return n;
}

const AssetTable& embedded_assets() {
    static const AssetTable table(generated::stored_assets, generated::stored_asset_count);
    return table;
}

bool embedded_assets_are_placeholder() {
#ifdef QV_ASSETS_PLACEHOLDER
    return true;
#else
    return false;
#endif
}

}  // namespace qv::app
