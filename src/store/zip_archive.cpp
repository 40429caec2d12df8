/*
 * Indexes a zip archive from its central directory, then inflates single entries on request. The
 * constructor fills the entry list or sets the error, so ok() has to be asked before any read,
 * since a later failed read sets the same error. Both public reads end in inflate_entry, where a
 * null cut means that an entry beyond the budget fails and a non-null one that it is shortened.
 * The budget is shared state that shrinks with each successful read. The archive bytes are only
 * viewed and must outlive the object.
 */
#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vantorel::store {
namespace {

// Reads n bytes, at most 4, lowest first. It checks no bounds, so callers test the range
// beforehand.
std::uint32_t le(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

ZipArchive::ZipArchive(std::string_view bytes, std::uint64_t budget)
    : bytes_(bytes), budget_(budget), whole_budget_(budget) {
  constexpr std::size_t kEocd = 22;
  if (bytes.size() < kEocd || bytes.substr(0, 2) != "PK") {
    error_ = "not a zip archive";
    return;
  }
  // The end record is 22 bytes plus a comment of up to 65535, so it cannot start before this
  // point.
  std::size_t lowest = bytes.size() > kEocd + 65535 ? bytes.size() - kEocd - 65535 : 0;
  std::size_t eocd = std::string_view::npos;
  // Searches backwards, so the record nearest the end wins. The start is one too high because at--
  // lowers it before the body runs: for a 22-byte archive it begins at 1 and tests offset 0.
  for (std::size_t at = bytes.size() - kEocd + 1; at-- > lowest;)
    if (le(bytes, at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
  if (eocd == std::string_view::npos) {
    error_ = "zip archive without a central directory";
    return;
  }
  std::uint32_t count = le(bytes, eocd + 10, 2);
  std::uint64_t dir_size = le(bytes, eocd + 12, 4), dir_offset = le(bytes, eocd + 16, 4);
  // Both values are 32-bit numbers held in 64 bits, so their sum cannot wrap past the test.
  if (dir_offset + dir_size > bytes.size()) {
    error_ = "zip central directory out of bounds";
    return;
  }
  std::size_t at = dir_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of a directory entry; the name, extra field and comment follow
    // it, and their lengths lead to the next entry.
    if (at + 46 > bytes.size() || le(bytes, at, 4) != 0x02014b50) {
      error_ = "damaged zip central directory";
      return;
    }
    Entry e;
    e.method = static_cast<std::uint16_t>(le(bytes, at + 10, 2));
    e.crc = le(bytes, at + 16, 4);
    e.compressed = le(bytes, at + 20, 4);
    e.size = le(bytes, at + 24, 4);
    std::size_t name_len = le(bytes, at + 28, 2), extra_len = le(bytes, at + 30, 2), comment_len = le(bytes, at + 32, 2);
    e.local_offset = le(bytes, at + 42, 4);
    if (at + 46 + name_len > bytes.size()) {
      error_ = "damaged zip central directory";
      return;
    }
    e.name = std::string(bytes.substr(at + 46, name_len));
    entries_.push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }
}

const ZipArchive::Entry* ZipArchive::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

bool ZipArchive::has(std::string_view name) const { return find(name) != nullptr; }

std::optional<std::string> ZipArchive::read(std::string_view name) { return inflate_entry(name, nullptr); }

std::string ZipArchive::beyond_budget_text() const {
  // As the text for import files beyond their cap says it.
  return "工作簿解压后超过 " + std::to_string(whole_budget_ >> 20) + " MB，无法直接读取";
}

std::optional<std::string> ZipArchive::read_prefix(std::string_view name, bool* cut) {
  *cut = false;
  return inflate_entry(name, cut);
}

std::optional<std::string> ZipArchive::inflate_entry(std::string_view name, bool* cut) {
  const Entry* e = find(name);
  if (!e) {
    error_ = "zip entry " + std::string(name) + " not found";
    return std::nullopt;
  }
  // 0xFFFFFFFF is the Zip64 marker for a value stored elsewhere; such entries are refused here.
  // The 30 bytes are the fixed part of the local header.
  if (e->compressed == 0xFFFFFFFF || e->size == 0xFFFFFFFF || e->local_offset + 30 > bytes_.size() ||
      le(bytes_, e->local_offset, 4) != 0x04034b50) {
    error_ = "damaged zip entry " + e->name;
    return std::nullopt;
  }
  // The name and extra lengths are taken from the local header, since its extra field may differ
  // in length from the one in the directory.
  std::uint64_t data = e->local_offset + 30 + le(bytes_, e->local_offset + 26, 2) + le(bytes_, e->local_offset + 28, 2);
  if (data > bytes_.size() || e->compressed > bytes_.size() - data) {
    error_ = "damaged zip entry " + e->name;
    return std::nullopt;
  }
  std::string_view in = bytes_.substr(data, e->compressed);
  std::string out;
  if (e->method == 0) {
    if (in.size() > budget_ && !cut) {
      error_ = beyond_budget_text();
      return std::nullopt;
    }
    if (in.size() > budget_) *cut = true;
    out = std::string(in.substr(0, budget_));
  } else if (e->method == 8) {
    z_stream z{};
    // Negative window bits select raw deflate, because zip entries have no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      error_ = "cannot inflate zip entry " + e->name;
      return std::nullopt;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      std::size_t got = sizeof buf - z.avail_out;
      // Tested before appending, so out never exceeds the budget and the subtraction below cannot
      // wrap. The limit applies to the bytes actually produced, not to the size stated in the
      // directory.
      if (out.size() + got > budget_) {
        if (cut) {
          out.append(buf, budget_ - out.size());
          *cut = true;
          inflateEnd(&z);
          budget_ = 0;
          return out;
        }
        inflateEnd(&z);
        error_ = beyond_budget_text();
        return std::nullopt;
      }
      out.append(buf, got);
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended early
    }
    inflateEnd(&z);
    // Anything but a proper end of stream, including input that stops early, fails the entry even
    // though some bytes were inflated.
    if (rc != Z_STREAM_END) {
      error_ = "damaged compressed data in zip entry " + e->name;
      return std::nullopt;
    }
  } else {
    error_ = "unsupported compression method in zip entry " + e->name;
    return std::nullopt;
  }
  // The checksum covers the whole entry and cannot be tested on a prefix. The prefix used up the
  // budget, so nothing is left for later reads.
  if (cut && *cut) {
    budget_ = 0;
    return out;
  }
  if (crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) != e->crc) {
    error_ = "checksum mismatch in zip entry " + e->name;
    return std::nullopt;
  }
  // Charged only after the checksum matched; a failed read leaves the budget as it was.
  budget_ -= out.size();
  return out;
}

}  // namespace vantorel::store
