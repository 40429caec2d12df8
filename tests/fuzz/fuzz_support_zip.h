// Workbook inputs for the zip-based readers. A fuzzer that mutates a real archive rarely gets past
// its checksums, so an input can also name the archive's entries and their bytes, and the target
// packs them into a well-formed archive whose parts the readers then parse.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::fuzz {

// Separates the parts of a packed input: "#=#<entry name>\n<entry bytes>" repeated.
inline constexpr std::string_view kPartMark = "#=#";

using ZipParts = std::vector<std::pair<std::string, std::string>>;

inline ZipParts parts_of(std::string_view text) {
  ZipParts parts;
  std::size_t at = text.find(kPartMark);
  while (at != std::string_view::npos) {
    at += kPartMark.size();
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) break;
    std::size_t next = text.find(kPartMark, line_end + 1);
    std::string_view body = text.substr(line_end + 1, next == std::string_view::npos ? next : next - line_end - 1);
    parts.emplace_back(std::string(text.substr(at, std::min<std::size_t>(line_end - at, 0xFFFF))), std::string(body));
    at = next;
  }
  return parts;
}

inline void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string raw_deflate(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -9, 1, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A well-formed zip archive holding the parts, each stored or deflated.
inline std::string zip_of(const ZipParts& parts, bool deflated) {
  std::string body, directory;
  for (const auto& [name, data] : parts) {
    const std::uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const std::string packed = deflated ? raw_deflate(data) : data;
    const std::uint16_t method = deflated ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(body.size());
    put_le(body, 0x04034b50, 4);
    put_le(body, 20, 2);
    put_le(body, 0, 2);
    put_le(body, method, 2);
    put_le(body, 0, 4);  // time and date
    put_le(body, crc, 4);
    put_le(body, static_cast<std::uint32_t>(packed.size()), 4);
    put_le(body, static_cast<std::uint32_t>(data.size()), 4);
    put_le(body, static_cast<std::uint32_t>(name.size()), 2);
    put_le(body, 0, 2);
    body += name;
    body += packed;
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 20, 2);
    put_le(directory, 20, 2);
    put_le(directory, 0, 2);
    put_le(directory, method, 2);
    put_le(directory, 0, 4);
    put_le(directory, crc, 4);
    put_le(directory, static_cast<std::uint32_t>(packed.size()), 4);
    put_le(directory, static_cast<std::uint32_t>(data.size()), 4);
    put_le(directory, static_cast<std::uint32_t>(name.size()), 2);
    put_le(directory, 0, 2);   // extra
    put_le(directory, 0, 2);   // comment
    put_le(directory, 0, 2);   // disk
    put_le(directory, 0, 2);   // internal attributes
    put_le(directory, 0, 4);   // external attributes
    put_le(directory, offset, 4);
    directory += name;
  }
  std::string out = body + directory;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  put_le(out, static_cast<std::uint32_t>(parts.size()), 2);
  put_le(out, static_cast<std::uint32_t>(parts.size()), 2);
  put_le(out, static_cast<std::uint32_t>(directory.size()), 4);
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  put_le(out, 0, 2);
  return out;
}

// The archive an input stands for: after its first byte, the archive itself when that byte is
// even, packed parts (deflated when bit 1 is set) when it is odd.
inline std::string workbook_of(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) return std::string(rest);
  return zip_of(parts_of(rest), (data[0] & 2) != 0);
}

}  // namespace vantorel::fuzz
