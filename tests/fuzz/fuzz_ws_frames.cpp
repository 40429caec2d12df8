// The bytes a server sends on a DevTools WebSocket, as the client reads them in reads of any size.
#include "cdp/websocket.h"
#include "core/text.h"
#include "fuzz_support.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cdp::WsReceiver receiver;
  using Kind = cdp::WsReceiver::Event::Kind;
  // Declared outside the loop over pieces, so after an error later pieces are still fed but no
  // event is read from them.
  bool failed = false;
  for (std::string_view piece : fuzz::pieces(data, size)) {
    receiver.feed(piece);
    // One piece may complete several events or none, so events are drained until need_more before
    // the next feed.
    while (!failed) {
      auto e = receiver.next();
      if (e.kind == Kind::need_more) break;
      if (e.kind == Kind::error) {
        failed = true;
        fuzz::require(e.close_code == 1002 || e.close_code == 1007 || e.close_code == 1009, "unknown failure code");
        fuzz::require(receiver.next().kind == Kind::error, "an error is not final");
      }
      if (e.kind == Kind::ping) fuzz::require(e.data.size() <= 125, "control frame beyond 125 bytes");
      if (e.kind == Kind::text) fuzz::require(utf8_valid(e.data), "a text message that is not UTF-8");
      // A close frame may carry no code, so 0 passes beside 1000 to 4999.
      if (e.kind == Kind::close)
        fuzz::require(e.close_code == 0 || (e.close_code >= 1000 && e.close_code < 5000), "invalid close code");
    }
  }
  return 0;
}
