#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/serial_queue.h"

namespace vantorel {
namespace {

// Tasks posted from several threads run one at a time, each thread's in the order it posted them,
// never on a posting thread; wait_idle returns only when all of them have run, and a task that
// throws does not stop the ones behind it.
TEST(SerialQueue, RunsTasksOneAtATimeInPostingOrder) {
  SerialQueue queue;
  std::vector<int> order;  // touched by the queue's thread only
  std::set<std::thread::id> ran_on;
  int running = 0, overlaps = 0;
  auto poster = [&](int base) {
    for (int i = 0; i < 200; ++i)
      queue.post([&, v = base + i] {
        if (++running > 1) ++overlaps;
        order.push_back(v);
        ran_on.insert(std::this_thread::get_id());
        --running;
        if (v % 50 == 0) throw std::runtime_error("a failing task");
      });
  };
  std::thread a(poster, 0), b(poster, 1000);
  a.join();
  b.join();
  queue.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  queue.wait_idle();
  ASSERT_EQ(order.size(), 400u);
  std::vector<int> from_a, from_b;
  for (int v : order) (v < 1000 ? from_a : from_b).push_back(v);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(from_a[i], i);
    EXPECT_EQ(from_b[i], 1000 + i);
  }
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(overlaps, 0);
}

}  // namespace
}  // namespace vantorel
