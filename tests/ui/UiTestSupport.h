#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "settings/SettingsStore.h"
#include "state/ClientState.h"
#include "ui/CMainDlg.h"

namespace velmorant::uitest {

// One QApplication for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Runs the window thread's events until `done` holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline void PumpFor(int milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

// A main window that talks to no server: no download or upload threads. `tray` says
// whether the desktop offers a tray (nullopt: ask the desktop).
inline MainWindowOptions OfflineWindow(std::optional<bool> tray = true) {
  MainWindowOptions o;
  o.serverThreads = MainWindowOptions::ServerThreads::None;
  o.trayAvailable = tray;
  return o;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The loopback port that the reference server, started with "--listen 127.0.0.1:0" and
// its output in `serverOut`, says it listens on; 0 when it has not said so in time.
inline int ListeningPort(const std::string& serverOut, std::chrono::milliseconds timeout) {
  const std::string mark = "listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const std::string out = ReadText(serverOut);
    const auto at = out.find(mark);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos)
      return std::stoi(out.substr(at + mark.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A fresh client for each test: zero state, a private exepath holding the shipped
// language.ini, config.ini read from there, the slave next to it when asked for, and
// private XDG directories so that no test sees the desktop's autostart folder.
class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetClientStateForTests();
    std::string pattern = "/tmp/vm-ui-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/xdg-config");
    std::filesystem::create_directories(dir_ + "/xdg-runtime");
    // A session directory is private to its user, as the login manager makes it.
    std::filesystem::permissions(dir_ + "/xdg-runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/xdg-config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ + "/xdg-runtime").c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    std::filesystem::copy_file(std::string(VELMORANT_SOURCE_DIR) + "/data/language.ini",
                               dir_ + "/language.ini");
    PointClientHere();
  }

  // Starts the client over with a language.ini of the test's own (settings not loaded).
  void UseLanguageFile(const std::string& text) {
    WriteText(Path("language.ini"), text);
    ResetClientStateForTests();
    PointClientHere();
  }

  void PointClientHere() {
    ClientState& c = Client();
    c.exepath.Set(Utf8ToUtf16(dir_));
    c.CachePath.Set(Utf8ToUtf16(dir_ + "/cache.txt"));
    c.Languages.LoadFile(dir_ + "/language.ini", 9);  // English
    c.DeviceInfo.ProcessorCount = 2;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Writes config.ini (Autorun off unless the text says otherwise) and loads it.
  void LoadConfig(const std::string& extra = "") {
    WriteText(Path("config.ini"), "[System]\nAutorun=0\n" + extra);
    LoadSettings();
  }

  // Puts a compute slave next to the client: the real one, or the test slave that
  // notes every command it gets and works as fake-slave.conf says.
  void InstallSlave(const std::string& program = std::string(VELMORANT_BIN_DIR) +
                                                 "/Velmorant Core") {
    std::filesystem::copy_file(program, Path("Velmorant Core"));
    std::filesystem::permissions(Path("Velmorant Core"), std::filesystem::perms::owner_all);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  int ConfigInt(const std::u16string& section, const std::u16string& key, int fallback = -1) {
    IniFile ini;
    ini.Load(Path("config.ini"));
    return ini.GetInt(section, key, fallback);
  }

  static std::u16string Text(std::u16string_view key) { return Client().Languages.Lookup(key); }

  std::string dir_;
};

}  // namespace velmorant::uitest
