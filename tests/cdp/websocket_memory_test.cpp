// How much memory the WebSocket client holds while it reads one big message: the bytes allocated
// by the reading thread are counted (this binary replaces operator new), so the figure is exact.
// A message is built where it is read, so reading it takes about its own size; the message is
// never copied out of a buffer that also holds it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "cdp/websocket.h"
#include "support/loopback_server.h"

namespace {

// Bytes allocated and not yet freed by the thread that counts, and their peak.
thread_local bool counting = false;
thread_local long long live_bytes = 0;
thread_local long long peak_bytes = 0;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (counting) {
    live_bytes += static_cast<long long>(malloc_usable_size(p));
    peak_bytes = std::max(peak_bytes, live_bytes);
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p && counting) live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace vantorel::cdp {
namespace {

using testing::in_ms;
using testing::LoopbackServer;
using testing::TcpStream;

TEST(WebSocketMemory, ReadingAMessageTakesAboutItsOwnSize) {
  constexpr std::size_t kSize = 16u << 20;
  const std::string message(kSize, 'm');
  auto fragments = [&](std::size_t count) {
    std::string out;
    const std::size_t step = kSize / count;
    for (std::size_t at = 0; at < kSize; at += step)
      out += testing::ws_server_frame(at == 0 ? 2 : 0, message.substr(at, step), at + step >= kSize);
    return out;
  };
  const struct {
    const char* name;
    std::string frames;
    double most;  // peak bytes held by the reader, in message sizes
  } cases[] = {
      {"one frame", testing::ws_server_frame(2, message), 1.0},
      {"one frame after a ping", testing::ws_server_frame(9, "p") + testing::ws_server_frame(2, message), 1.0},
      // Each frame makes room for itself: growing doubles, so for a moment the old and the new
      // room are both held.
      {"64 fragments", fragments(64), 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](TcpStream& conn) {
      std::string buffer;
      testing::ws_accept_handshake(conn, buffer, in_ms(5000));
      conn.write_all(c.frames, in_ms(20000));
      testing::WsFrame reply;
      while (testing::ws_read_frame(conn, buffer, reply, in_ms(5000)) && reply.opcode != 8) {
      }
    });
    auto opened = WebSocketClient::open("ws://127.0.0.1:" + std::to_string(server.port()) + "/m", in_ms(5000));
    ASSERT_TRUE(opened.ok()) << opened.error();
    live_bytes = peak_bytes = 0;
    counting = true;
    auto r = opened.value()->read_message(in_ms(20000));
    counting = false;
    ASSERT_EQ(r.status, WebSocketClient::ReadStatus::message) << r.error;
    EXPECT_EQ(r.message.data, message);
    // Beyond the message: the bytes of one read and the spare capacity after the message.
    const long long slack = 256 << 10;
    EXPECT_LE(peak_bytes, static_cast<long long>(c.most * kSize) + slack)
        << "peak " << static_cast<double>(peak_bytes) / kSize << " times the message";
    opened.value()->send_close(in_ms(1000));
  }
}

}  // namespace
}  // namespace vantorel::cdp
