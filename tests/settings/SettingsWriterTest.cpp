// config.ini written by the settings writer: the latest values win, a file that would
// not change is left alone, and the exit's own save still writes everything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsWriter.h"
#include "state/ClientState.h"

using namespace velmorant;
namespace fs = std::filesystem;

namespace {

class SettingsWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    char tmpl[] = "/tmp/velmorant-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    Client().exepath.Set(U16(root_));
    LoadSettings();  // no file: the defaults, and saves are allowed from here on
    Client().Autorun = false;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Config() const {
    std::ifstream in(root_ + "/config.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
};

TEST_F(SettingsWriterTest, LatestValuesWinAndAnUnchangedFileIsLeftAlone) {
  {
    SettingsWriter writer;
    SaveSettingsSoon();
    writer.Flush();
    ASSERT_NE(Config().find("[System]"), std::string::npos);
    // Nothing changed: the file is not replaced (a line added by hand stays).
    std::ofstream(root_ + "/config.ini", std::ios::app) << "; marker\n";
    SaveSettingsSoon();
    writer.Flush();
    EXPECT_NE(Config().find("; marker"), std::string::npos);

    // A burst of changes from two threads: whatever order the writes take, the file
    // ends with the values as they were last set.
    std::thread other([] {
      for (int i = 0; i < 200; ++i) {
        Client().Credit = i;
        SaveSettingsSoon();
      }
    });
    for (int i = 0; i < 200; ++i) {
      Client().Name.Set(U16("user" + std::to_string(i)));
      SaveSettingsSoon();
    }
    other.join();
    writer.Flush();
    EXPECT_NE(Config().find("\nName=user199\n"), std::string::npos) << Config();
    EXPECT_NE(Config().find("\nCredit=199\n"), std::string::npos) << Config();
    EXPECT_EQ(Config().find("; marker"), std::string::npos);

    // A change left pending when the writer ends is still written.
    Client().ProcessorSettings[3].Enable = false;
    SaveSettingsSoon();
  }
  EXPECT_NE(Config().find("[P3]\nInit=1\nEnable=0\n"), std::string::npos) << Config();

  // Without a writer the save happens at once, on the caller's thread.
  Client().Email.Set(u"now@example.org");
  SaveSettingsSoon();
  EXPECT_NE(Config().find("\nEmail=now@example.org\n"), std::string::npos);
}

TEST_F(SettingsWriterTest, DelayedWritesWaitAndOneCarriesThemAll) {
  using namespace std::chrono_literals;
  {
    SettingsWriter writer;
    writer.Flush();
    const unsigned long long before = writer.Writes();
    for (int i = 1; i <= 100; ++i) {
      Client().Credit = 1000 + i;
      SaveSettingsWithin(1h);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Config().find("\nCredit=1100\n"), std::string::npos) << "waits for its time";
    EXPECT_EQ(writer.Writes(), before);
    // Something the user set is written at once, with the figures that waited.
    Client().ProcessorSettings[2].Enable = false;
    SaveSettingsSoon();
    writer.Flush();
    EXPECT_NE(Config().find("\nCredit=1100\n"), std::string::npos) << Config();
    EXPECT_NE(Config().find("[P2]\nInit=1\nEnable=0\n"), std::string::npos) << Config();
    EXPECT_EQ(writer.Writes(), before + 1);

    // A short delay is served by itself.
    Client().Credit = 2000;
    SaveSettingsWithin(20ms);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Config().find("\nCredit=2000\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_NE(Config().find("\nCredit=2000\n"), std::string::npos);

    // One still waiting when the writer ends is written by the end.
    Client().Credit = 3000;
    SaveSettingsWithin(1h);
  }
  EXPECT_NE(Config().find("\nCredit=3000\n"), std::string::npos) << Config();
}

}  // namespace
