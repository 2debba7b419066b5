/*
 * Checks the client state right after a test reset and the length limit of its text fields. Both
 * tests reset it first, because Client() hands out one shared object that would otherwise keep
 * values from an earlier test.
 */
#include <gtest/gtest.h>

#include "state/ClientState.h"

using namespace velmorant;

TEST(ClientState, IsZeroBeforeStartUp) {
  ResetClientStateForTests();
  ClientState& s = Client();
  EXPECT_TRUE(s.Name.Empty());  // not "noname" until the settings are loaded
  EXPECT_TRUE(s.Server.Empty());
  EXPECT_EQ(s.Cache_High.load(), 0);
  EXPECT_EQ(s.Credit.load(), 0);
  EXPECT_FALSE(s.Ballon.load());
  EXPECT_EQ(s.WorkUnitCache.count, 0);
  for (int i = 0; i < kProcessorSlots; ++i) {
    EXPECT_FALSE(s.ProcessorSettings[i].Init.load());
    EXPECT_EQ(s.ProcessorSettings[i].Affinity.load(), 0u);
    EXPECT_EQ(s.ProcessorRuntime[i].State.load(), Uninitialized);
    EXPECT_TRUE(s.ProcessorRuntime[i].ID.Empty());
  }
  EXPECT_FALSE(s.EV_upload.IsSet());
  EXPECT_EQ(s.LogRing.LogWritten.load(), 0);
  EXPECT_EQ(s.Languages.LanguageCount(), 0);
}

TEST(ClientState, TextFieldsAreCutAt1023Units) {
  ResetClientStateForTests();
  // 2000 units are over the limit, so the text must be stored shortened rather than refused.
  Client().Name.Set(std::u16string(2000, u'x'));
  EXPECT_EQ(Client().Name.Get().size(), 1023u);
}
