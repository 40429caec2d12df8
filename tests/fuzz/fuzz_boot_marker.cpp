// boot.marker as the next start reads it (a crash can leave it in any state), and the minutes of
// an unclean exit against any clock (the first 8 bytes). A marker that reads is the value its
// digits say; minutes are only ever given for a marker beyond the gap, and never negative.
#include <cstring>

#include "app/crash_marker.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::int64_t now = 0;
  std::memcpy(&now, data, sizeof now);
  auto marker = parse_boot_marker(fuzz::text_of(data + 8, size - 8));
  if (!marker) return 0;
  fuzz::require(parse_boot_marker(std::to_string(*marker)) == marker, "a marker's own digits read otherwise");
  if (auto minutes = unclean_exit_minutes(*marker, now)) {
    fuzz::require(*minutes >= 0, "negative minutes");
    fuzz::require(now > *marker && static_cast<__int128>(now) - *marker > kUncleanGapMs, "minutes within the gap");
  }
  return 0;
}
