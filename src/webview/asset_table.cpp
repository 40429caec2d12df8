/*
 * Finds a built-in file by scanning the embedded entries in order and unpacks it anew on each
 * call.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <cstdint>

namespace vantorel {

std::optional<std::string> asset(const std::string& path) {
  for (const AssetEntry& e : asset_entries()) {
    if (path != e.path) continue;
    std::string out(e.size, '\0');
    std::size_t out_size = out.size();
    // out_size goes in as the buffer's capacity and comes back as the bytes written.
    if (BrotliDecoderDecompress(e.packed_size, e.packed, &out_size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != e.size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace vantorel
