/*
 * Checks Event in both modes: with auto-reset a successful wait uses up the signal, with
 * manual-reset it stays until Reset().
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using velmorant::Event;
using namespace std::chrono_literals;

TEST(Event, AutoResetWakesOneWaiterAndConsumesTheSignal) {
  Event ev(Event::Mode::AutoReset, true);
  EXPECT_TRUE(ev.WaitFor(0ms));
  EXPECT_FALSE(ev.WaitFor(10ms));
  std::atomic<int> woken{0};
  std::thread a([&] { if (ev.WaitFor(2s)) ++woken; });
  std::thread b([&] { if (ev.WaitFor(300ms)) ++woken; });
  // Gives both threads time to start waiting. Either may win; the other must time out, so woken
  // ends at 1.
  std::this_thread::sleep_for(50ms);
  ev.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Event, ManualResetStaysSetForEveryWaiterUntilReset) {
  Event ev(Event::Mode::ManualReset, false);
  ev.Set();
  EXPECT_TRUE(ev.WaitFor(0ms));
  EXPECT_TRUE(ev.WaitFor(0ms));
  EXPECT_TRUE(ev.IsSet());
  ev.Reset();
  EXPECT_FALSE(ev.WaitFor(10ms));
}

TEST(Event, SignalsDuringWorkCollapseIntoOnePass) {
  // A default Event starts unset and resets itself: two Set() calls satisfy one wait, not two.
  Event ev;
  ev.Set();
  ev.Set();
  EXPECT_TRUE(ev.WaitFor(0ms));
  EXPECT_FALSE(ev.WaitFor(0ms));
}
