/*
 * Fills and drains a command queue on one thread for three rounds, then passes 200 commands from
 * one thread to another through the queue's wake event. Each command carries its sequence number
 * in Current, so a lost, repeated or reordered one shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <thread>

#include "slave/CommandQueue.h"

namespace velmorant {
namespace {

SlaveCommand Numbered(std::uint32_t n) {
  SlaveCommand c{};
  c.code = CMD_STOPCOMP;
  c.values.Current = n;
  return c;
}

TEST(CommandQueue, HoldsFiftyAndKeepsOrderAcrossTheWrap) {
  CommandQueue q;
  SlaveCommand out{};
  for (std::uint32_t round = 0; round < 3; ++round) {
    for (std::uint32_t i = 0; i < CommandQueue::kSlots; ++i)
      ASSERT_TRUE(q.Push(Numbered(round * 100 + i)));
    EXPECT_FALSE(q.Push(Numbered(999))) << "a 51st command would overwrite an unread one";
    for (std::uint32_t i = 0; i < CommandQueue::kSlots; ++i) {
      ASSERT_TRUE(q.Pop(out));
      EXPECT_EQ(out.values.Current, round * 100 + i);
    }
    EXPECT_FALSE(q.Pop(out));
  }
  // The counters run on past the slot count: three rounds of 50 give 150, and the refused pushes
  // add nothing.
  EXPECT_EQ(q.ReadCounter(), 150u);
  EXPECT_EQ(q.WriteCounter(), 150u);
  q.Reset();
  EXPECT_EQ(q.WriteCounter(), 0u);
  EXPECT_FALSE(q.WakeEvent().IsSet());
}

TEST(CommandQueue, WakesItsConsumerOnAnotherThread) {
  CommandQueue q;
  std::uint32_t received = 0;
  std::thread consumer([&] {
    SlaveCommand c{};
    while (received < 200) {
      q.WakeEvent().Wait();
      // Empties the queue after each wake, since several pushes may share one.
      while (q.Pop(c)) {
        EXPECT_EQ(c.values.Current, received);
        ++received;
      }
    }
  });
  // i advances only on a successful push, so a full queue retries the same number.
  for (std::uint32_t i = 0; i < 200;)
    if (q.Push(Numbered(i)))
      ++i;
    else
      std::this_thread::yield();
  consumer.join();
  EXPECT_EQ(received, 200u);
}

}  // namespace
}  // namespace velmorant
