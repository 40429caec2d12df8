/*
 * Reads booleans, error codes and numbers of an xls file's first worksheet straight from its
 * bytes. CompoundFile loads the sector table, walks the directory and hands back the workbook
 * stream as one contiguous string, so the record code need not know about sectors. read_biff_cells
 * then goes over that string twice: through the globals to find where the sheet begins, and from
 * there through the sheet's records to fill the two maps. Sector numbers and record lengths come
 * from the file, so they are checked against the sizes at hand before they are followed.
 */
#include "biff_cells.h"

#include <cstring>
#include <vector>

namespace vantorel::store {
namespace {

// Little-endian on any host. The casts keep a byte above 0x7F from sign-extending into the higher
// bits. There is no bounds check here: the caller must know that at + 1 lies inside b.
std::uint32_t u16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }
double f64(std::string_view b, std::size_t at) {
  std::uint64_t bits = u32(b, at) | (std::uint64_t{u32(b, at + 4)} << 32);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

// The streams of a compound document (the container of xls files).
class CompoundFile {
 public:
  explicit CompoundFile(std::string_view f) : f_(f) {}

  std::optional<std::string> stream(std::u16string_view wanted_a, std::u16string_view wanted_b) {
    if (f_.size() < 512 || f_.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return std::nullopt;
    shift_ = u16(f_, 0x1E);
    // Sectors of 512 or 4096 bytes; every offset below is computed with this shift.
    if (shift_ != 9 && shift_ != 12) return std::nullopt;
    // Mini sectors are always 64 bytes.
    const std::uint32_t mini_shift = u16(f_, 0x20);
    if (mini_shift != 6) return std::nullopt;
    std::uint32_t cutoff = u32(f_, 0x38);
    if (!load_fat()) return std::nullopt;
    auto dir = chain(u32(f_, 0x30), UINT64_MAX);
    if (!dir) return std::nullopt;
    std::uint32_t root_start = 0;
    std::uint64_t root_size = 0;
    for (std::size_t at = 0; at + 128 <= dir->size(); at += 128) {
      std::string_view e = std::string_view(*dir).substr(at, 128);
      std::uint32_t len = u16(e, 0x40);
      int type = static_cast<unsigned char>(e[0x42]);
      std::u16string name;
      // len counts bytes and includes the two-byte terminator, which i + 2 < len leaves out:
      // "Book" has len 10 and gives the units at 0, 2, 4 and 6. The limit of 64 keeps a wrong len
      // inside the name field.
      for (std::uint32_t i = 0; i + 2 < len && i < 64; i += 2) name += static_cast<char16_t>(u16(e, i));
      std::uint32_t start = u32(e, 0x74);
      std::uint64_t size = u32(e, 0x78);
      // The root entry's chain holds the mini stream. The format puts this entry first, so its
      // start and size are known before a small stream turns up.
      if (type == 5) {
        root_start = start;
        root_size = size;
      } else if (type == 2 && (name == wanted_a || name == wanted_b)) {
        if (size >= cutoff) return chain(start, size);
        // A small stream lives in the mini stream, in mini sectors.
        auto mini_stream = chain(root_start, root_size);
        auto mini_fat = chain(u32(f_, 0x3C), UINT64_MAX);
        if (!mini_stream || !mini_fat) return std::nullopt;
        std::string out;
        std::uint32_t sector = start;
        std::size_t mini = std::size_t{1} << mini_shift;
        for (std::size_t guard = 0; out.size() < size && sector != kEndOfChain; ++guard) {
          // Mini sector numbers count from the start of the mini stream, without a header to skip.
          // The guard ends a chain that loops.
          if (guard > mini_stream->size() / mini || (std::uint64_t{sector} + 1) * mini > mini_stream->size() ||
              std::uint64_t{sector} * 4 + 4 > mini_fat->size())
            return std::nullopt;
          out.append(*mini_stream, sector * mini, mini);
          sector = u32(*mini_fat, sector * 4);
        }
        if (out.size() < size) return std::nullopt;
        out.resize(size);
        return out;
      }
    }
    return std::nullopt;
  }

 private:
  std::size_t sector_size() const { return std::size_t{1} << shift_; }
  // No chain, table or list of sectors can be longer than the file has sectors: a longer one loops.
  std::size_t sector_count() const { return f_.size() >> shift_; }
  // The header takes the place of one sector, so sector s ends at (s + 2) << shift_: with 512-byte
  // sectors, sector 0 covers bytes 512 to 1023 and needs a file of at least 1024. The sum is made
  // in 64 bits so that a huge s cannot wrap round.
  bool sector_ok(std::uint32_t s) const { return (std::uint64_t{s} + 2) << shift_ <= f_.size(); }
  std::string_view sector(std::uint32_t s) const { return f_.substr((std::uint64_t{s} + 1) << shift_, sector_size()); }

  bool load_fat() {
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109; ++i) {
      std::uint32_t s = u32(f_, 0x4C + 4 * i);
      // Values from 0xFFFFFFFA up are markers such as free or end of chain, not sector numbers.
      if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
    }
    std::uint32_t difat = u32(f_, 0x44);
    for (std::size_t guard = 0; difat < 0xFFFFFFFA; ++guard) {
      if (guard > sector_count() || fat_sectors.size() > sector_count()) return false;
      if (!sector_ok(difat)) return false;
      std::string_view d = sector(difat);
      // The last four bytes link to the next sector of this list, so the loop stops before them:
      // 512 bytes give 127 entries and a link at 508.
      for (std::size_t i = 0; i + 4 < d.size(); i += 4) {
        std::uint32_t s = u32(d, i);
        if (s < 0xFFFFFFFA) fat_sectors.push_back(s);
      }
      difat = u32(d, d.size() - 4);
    }
    if (fat_sectors.size() > sector_count()) return false;
    for (std::uint32_t s : fat_sectors) {
      if (!sector_ok(s)) return false;
      std::string_view d = sector(s);
      for (std::size_t i = 0; i < d.size(); i += 4) fat_.push_back(u32(d, i));
    }
    return true;
  }

  // Follows the table from start and joins the sectors. With UINT64_MAX the chain is read to its
  // end; otherwise reading stops once size bytes are there and the surplus is cut, so 1000 bytes
  // take two 512-byte sectors and lose 24. A chain that ends too early gives nothing.
  std::optional<std::string> chain(std::uint32_t start, std::uint64_t size) {
    std::string out;
    std::uint32_t s = start;
    for (std::size_t guard = 0; s != kEndOfChain && out.size() < size; ++guard) {
      if (guard > sector_count() || s >= fat_.size() || !sector_ok(s)) return std::nullopt;
      out.append(sector(s));
      s = fat_[s];
    }
    if (size != UINT64_MAX) {
      if (out.size() < size) return std::nullopt;
      out.resize(size);
    }
    return out;
  }

  std::string_view f_;
  std::uint32_t shift_ = 9;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

std::optional<BiffCells> read_biff_cells(std::string_view file) {
  CompoundFile cf(file);
  auto wb = cf.stream(u"Workbook", u"Book");
  if (!wb) return std::nullopt;
  std::string_view w = *wb;
  // The workbook globals name each sheet's place in the stream; the first worksheet is read.
  std::optional<std::uint32_t> sheet_at;
  for (std::size_t at = 0; at + 4 <= w.size();) {
    std::uint32_t type = u16(w, at), len = u16(w, at + 2);
    if (at + 4 + len > w.size()) break;
    std::string_view body = w.substr(at + 4, len);
    at += 4 + len;
    if (type == 0x0085 && len >= 6 && body[5] == 0) {  // a worksheet's BOUNDSHEET
      sheet_at = u32(body, 0);
      break;
    }
    if (type == 0x000A) break;  // end of the globals
  }
  if (!sheet_at || *sheet_at >= w.size()) return std::nullopt;
  BiffCells out;
  for (std::size_t at = *sheet_at; at + 4 <= w.size();) {
    std::uint32_t type = u16(w, at), len = u16(w, at + 2);
    if (at + 4 + len > w.size()) break;
    std::string_view b = w.substr(at + 4, len);
    at += 4 + len;
    if (type == 0x000A) break;  // end of the sheet
    // Cell records begin with row, column and format index, two bytes each; a shorter record has
    // no key to read.
    if (len < 6) continue;
    std::uint64_t key = biff_key(u16(b, 0), u16(b, 2));
    switch (type) {
      case 0x0205:  // BOOLERR
        if (len >= 8) {
          auto v = static_cast<std::uint8_t>(b[6]);
          out.typed[key] = b[7] ? Cell::error(std::string(error_code_text(v))) : Cell::boolean(v != 0);
        }
        break;
      case 0x0006:  // FORMULA: a number, or a typed result marked by 0xFFFF in its last two bytes
        if (len >= 14) {
          // Other marked results, such as texts, go into neither map. Without the marker the same
          // eight bytes are a plain double.
          if (u16(b, 12) == 0xFFFF && b[6] == 1) out.typed[key] = Cell::boolean(b[8] != 0);
          else if (u16(b, 12) == 0xFFFF && b[6] == 2)
            out.typed[key] = Cell::error(std::string(error_code_text(static_cast<std::uint8_t>(b[8]))));
          else if (u16(b, 12) != 0xFFFF) out.numbers[key] = f64(b, 6);
        }
        break;
      case 0x0203:  // NUMBER
        if (len >= 14) out.numbers[key] = f64(b, 6);
        break;
      case 0x027E:  // RK
        if (len >= 10) out.numbers[key] = rk_number(u32(b, 6));
        break;
      case 0x00BD: {  // MULRK: several RK cells in one row
        std::uint32_t row = u16(b, 0), col = u16(b, 2);
        // After row and first column come six-byte pairs of format index and RK value, then two
        // bytes with the last column, hence len - 2. Three cells make len 24 and p takes 4, 10 and
        // 16.
        for (std::size_t p = 4; p + 6 <= len - 2; p += 6, ++col) out.numbers[biff_key(row, col)] = rk_number(u32(b, p + 2));
        break;
      }
    }
  }
  return out;
}

}  // namespace vantorel::store
