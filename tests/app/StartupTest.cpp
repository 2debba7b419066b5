/*
 * Drives the client's start and end steps one at a time and checks the message boxes, files and
 * shared client state they leave behind. The fixture resets the global state, points it at a
 * temporary directory and loads a small language file, after which a test calls a step directly on
 * the application object. Callbacks and a shell script take the place of the registration dialog,
 * the main window and the successor program, and a closer collects the boxes that would otherwise
 * wait for a user. Loops that imitate several starts must reset the state and set its paths again
 * before loading anything, because that state is global and outlives the application object.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QMessageBox>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "MessageBoxCloser.h"
#include "TempDir.h"
#include "app/ClientApp.h"
#include "cache/CacheFile.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "state/ClientState.h"

using namespace velmorant;
using velmorant::testing::Eventually;
using velmorant::testing::MessageBoxCloser;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;
using velmorant::testing::WriteText;

namespace fs = std::filesystem;

namespace {

// QApplication keeps a reference to argc and needs the argv strings for its whole life, so they
// live at namespace scope rather than inside SetUp.
int qtArgc = 1;
char qtName[] = "startup_tests";
char* qtArgv[] = {qtName, nullptr};

// One GUI application for the whole program; the autostart entry and every other
// per-user file go to a private home, never the real one.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The directory must exist before the variables name it, and both variables must be set before
    // QApplication is built, or its start could look up the real home.
    home_ = std::make_unique<TempDir>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
    app_ = std::make_unique<QApplication>(qtArgc, qtArgv);
  }
  void TearDown() override {
    // The application goes before the directory, so whatever it still writes while closing lands
    // in the private home and is removed with it.
    app_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<QApplication> app_;
};
::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Distinct texts, so that a box that shows the wrong key is caught.
const char kLanguages[] =
    "[EN]\n"
    "LANGUAGE=English\n"
    "PRI_ID=9\n"
    "error=Lower-case error caption\n"
    "Error=Upper-case Error caption\n"
    "windowslowversion=This system is too old\n"
    "toomanycpu=Too many processors\n"
    "morecpus=%1 processors here, computing on %2\n"
    "unknownerr=The cache cannot be read\n"
    "nonextstep=Registration is needed to go on\n"
    "regfailed=The server refused the registration\n"
    "regsucrestart=Registered; the client restarts\n"
    "userchangedrestart=User taken over; the client restarts\n"
    "guititle=Velmorant main window\n"
    "[DE]\n"
    "LANGUAGE=Deutsch\n"
    "PRI_ID=7\n"
    "guititle=Velmorant Hauptfenster\n";

// Stands in for the client's successor: tells where and with what it was started.
const char kSuccessor[] =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "{ pwd; printf '%s\\n' \"$@\"; } > \"$here/report.tmp\" && mv \"$here/report.tmp\" "
    "\"$here/report\"\n";

// Asks the language table as it stands at the time of the call, so the languages must be loaded
// first and the expected text follows the language in force.
QString Text(std::u16string_view key) {
  return QString::fromStdU16String(Client().Languages.Lookup(key));
}

// Fills the cache table with `count` valid records and writes cache.txt from it.
void WriteCacheFile(int count) {
  {
    // The inner scope gives the lock back before SaveCache is called. The records are written
    // straight into the slots, without AddWU.
    ClientState& c = Client();
    std::lock_guard lock(c.CacheMutex);
    for (int i = 0; i < count; ++i) {
      WorkUnit& w = c.WorkUnitCache.slots[i];
      // A fresh record first, so nothing an earlier call left in this slot reaches the checksum
      // through High, Mid, Low, Opn or CpuTime.
      w = WorkUnit{};
      std::snprintf(w.ID, sizeof w.ID, "wu%d", i);
      w.Param = 1;
      // Slot 2, for example, becomes wu2 with the range 1002 to 1102 and Current at 1002, a unit
      // on which no work is done yet.
      w.From = 1000 + i;
      w.Current = w.From;
      w.To = w.From + 100;
      std::snprintf(w.DownloadDate, sizeof w.DownloadDate, "2024-01-01 10:00:00");
      std::snprintf(w.ExpireDate, sizeof w.ExpireDate, "2024-02-01 10:00:00");
      w.State = WU_UNFINISHED;
      // Has to come after the fields it covers. Param and the two dates are not among its
      // arguments, so a change to them would leave the record valid.
      w.RecordChecksum = ComputeRecordChecksum(w.ID, w.From, w.Current, w.To, w.High, w.Mid, w.Low,
                                               w.Opn, w.CpuTime, w.State);
    }
    c.WorkUnitCache.count = count;
  }
  // A failed ASSERT leaves only this helper; the calling test still runs on.
  ASSERT_EQ(SaveCache(), 0);
  // With the count back at zero, a count seen after a later load must come from the file and not
  // from this table.
  std::lock_guard lock(Client().CacheMutex);
  Client().WorkUnitCache.count = 0;
}

// Common ground for the tests below: a reset client state, a private program directory with
// language file and successor script, and an application object whose main window only counts its
// runs.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, since a reset after the next lines would throw away the paths and languages
    // they set.
    ResetClientStateForTests();
    WriteText(dir_ / "language.ini", kLanguages);
    Client().exepath.Set(Utf8ToUtf16(dir_.path()));
    Client().CachePath.Set(Utf8ToUtf16(dir_ / "cache.txt"));
    // Reads language.ini from the directory in exepath, so both the file and the path must be in
    // place by now.
    app_.LoadLanguages();
    WriteText(dir_ / "successor", kSuccessor);
    // WriteText creates an ordinary file without execute permission, and the script could not be
    // started as a program without this.
    fs::permissions(dir_ / "successor", fs::perms::owner_all);
    app_.SetSuccessorExecutable(dir_ / "successor");
    app_.SetMainWindowRunner([this] { ++mainWindowRuns_; });
  }

  // Declared before app_ and therefore destroyed after it, so the directory is there for as long
  // as the application object is.
  TempDir dir_;
  CClientApp app_{qtArgc, qtArgv};
  int mainWindowRuns_ = 0;
};

// One row of the table: prepare brings about the situation, step is the member function called on
// the fixture's application, and goesOn is both its expected return value and the sign that no box
// may appear.
struct RefusalCase {
  const char* name;
  std::function<void()> prepare;
  bool (CClientApp::*step)();
  bool goesOn;
  // Both keys are read only when goesOn is false, which is why rows that go on can leave them
  // null.
  const char16_t* textKey;
  const char16_t* captionKey;
};

// StartupTest already derives from Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class RefusalTest : public StartupTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ShowsTheMessageAndEndsOrGoesOnSilently) {
  const RefusalCase& c = GetParam();
  // Runs after SetUp has reset the state, so what the row sets is still there when the step looks
  // at it.
  c.prepare();
  // Must exist before the step is called, because a modal box holds its caller until something
  // dismisses it.
  MessageBoxCloser closer;
  EXPECT_EQ((app_.*c.step)(), c.goesOn);
  if (c.goesOn) {
    EXPECT_TRUE(closer.seen().empty());
    return;
  }
  // An ASSERT, since the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(closer.seen().size(), 1u);
  const auto& box = closer.seen()[0];
  EXPECT_EQ(box.text, Text(c.textKey));
  EXPECT_EQ(box.title, Text(c.captionKey));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(box.hasOkButton);
}

// The version rows sit on both sides of the limit: major 4 is refused and 5 is the lowest that
// passes. For the cache, a file with kCacheSlots records ends the start, while three records or no
// file let it go on. The captions differ between error and Error, two separate keys in the
// language file.
const RefusalCase kRefusals[] = {
    {"kernel_4", [] { Client().DeviceInfo.OsVersion.major = 4; }, &CClientApp::CheckOperatingSystem,
     false, u"windowslowversion", u"error"},
    {"kernel_5", [] { Client().DeviceInfo.OsVersion.major = 5; }, &CClientApp::CheckOperatingSystem,
     true, nullptr, nullptr},
    {"kernel_6", [] { Client().DeviceInfo.OsVersion.major = 6; }, &CClientApp::CheckOperatingSystem,
     true, nullptr, nullptr},
    // More processors than slots: the client starts and serves eight of them.
    {"processors_9", [] { Client().DeviceInfo.ProcessorCount = 9; },
     &CClientApp::CheckProcessorCount, true, nullptr, nullptr},
    {"processors_64", [] { Client().DeviceInfo.ProcessorCount = 64; },
     &CClientApp::CheckProcessorCount, true, nullptr, nullptr},
    {"processors_8", [] { Client().DeviceInfo.ProcessorCount = 8; },
     &CClientApp::CheckProcessorCount, true, nullptr, nullptr},
    {"processors_1", [] { Client().DeviceInfo.ProcessorCount = 1; },
     &CClientApp::CheckProcessorCount, true, nullptr, nullptr},
    {"cache_full", [] { WriteCacheFile(kCacheSlots); }, &CClientApp::LoadWorkUnitCache, false,
     u"unknownerr", u"Error"},
    {"cache_loaded", [] { WriteCacheFile(3); }, &CClientApp::LoadWorkUnitCache, true, nullptr,
     nullptr},
    {"cache_missing", [] {}, &CClientApp::LoadWorkUnitCache, true, nullptr, nullptr},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the name fields of the rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, MoreProcessorsThanSlotsAreSaidOnceInTheLog) {
  struct Case {
    int processors;
    std::uint32_t firstMask;  // slot n gets this mask shifted by n
    const char* line;         // null: nothing is said
  } cases[] = {
      {16, 1, "16 processors here, computing on CPU0 CPU1 CPU2 CPU3 CPU4 CPU5 CPU6 CPU7"},
      {12, 0x10, "12 processors here, computing on CPU4 CPU5 CPU6 CPU7 CPU8 CPU9 CPU10 CPU11"},
      {8, 1, nullptr},
      {2, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processors);
    // The log of the round before must go, or its line would be counted again. ReadText gives an
    // empty string for a missing file, so a silent round passes whether or not a log was created.
    fs::remove(dir_ / "GUILog.txt");
    Client().DeviceInfo.ProcessorCount = c.processors;
    // With 0x10 slot 0 gets bit 4 and slot 7 gets bit 11, and the expected line runs from CPU4 to
    // CPU11: the text has to follow the masks, not the slot numbers.
    for (int n = 0; n < kProcessorSlots; ++n)
      Client().ProcessorSettings[n].Affinity = c.firstMask << n;
    app_.ReportProcessorsServed();
    const std::string log = ReadText(dir_ / "GUILog.txt");
    if (c.line == nullptr) {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // One line break in the whole log means one entry for all slots together, not one for each of
    // them.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

TEST_F(StartupTest, CacheThatLoadsIsKept) {
  WriteCacheFile(3);
  ASSERT_TRUE(app_.LoadWorkUnitCache());
  std::lock_guard lock(Client().CacheMutex);
  EXPECT_EQ(Client().WorkUnitCache.count, 3);
}

TEST_F(StartupTest, SynchronisationObjectsAndLogCountersStartFresh) {
  ClientState& c = Client();
  // Events and counters are first put into a used state, so the values checked below can come only
  // from the two calls under test.
  c.LogViewEvent.Set();
  c.EV_download.Set();
  c.LogRing.LogWritten = 17;
  c.LogRing.LogShown = 12;
  app_.CreateSynchronisationObjects();
  app_.InitialiseLog();
  EXPECT_FALSE(c.LogViewEvent.IsSet());
  EXPECT_FALSE(c.EV_download.IsSet());
  EXPECT_TRUE(c.EV_upload.IsSet());
  // Auto-reset: the upload thread's first wait consumes the initial signal.
  EXPECT_TRUE(c.EV_upload.WaitFor(std::chrono::milliseconds(0)));
  // A manual-reset event would still be set after the wait, and an upload thread would then never
  // block.
  EXPECT_FALSE(c.EV_upload.IsSet());
  EXPECT_EQ(c.LogRing.LogWritten.load(), 0);
  EXPECT_EQ(c.LogRing.LogShown.load(), 0);
}

TEST_F(StartupTest, LanguageSettingChoosesTheLanguageAndTakesItsCode) {
  // Read while no choice has been applied yet, so it is the code in force without a setting; the
  // rows whose setting names no loaded language must come back to it.
  const std::u16string systemDefault = Client().Languages.CurrentCode();
  const struct {
    const char16_t* setting;
    std::u16string expected;
  } cases[] = {
      {u"__", systemDefault}, {u"DE", u"DE"},         {u"EN", u"EN"},
      {u"XX", systemDefault}, {u"de", systemDefault},  // codes compare exactly
  };
  for (const auto& c : cases) {
    // Each row is a start of its own. Without the reset, XX would follow the EN row with English
    // still current, and a fallback could not be told from a choice that was simply left alone.
    ResetClientStateForTests();
    Client().exepath.Set(Utf8ToUtf16(dir_.path()));
    app_.LoadLanguages();
    Client().Language.Set(c.setting);
    app_.ApplyLanguageChoice();
    // The setting is rewritten as well: after XX it holds the code really in use, which is why one
    // expected value serves both checks.
    EXPECT_EQ(Client().Language.Get(), c.expected) << Utf16ToUtf8(c.setting);
    EXPECT_EQ(Client().Languages.CurrentCode(), c.expected) << Utf16ToUtf8(c.setting);
  }
}

TEST_F(StartupTest, WithoutLanguageFileTextsShowTheirKeysAndTheSettingEmpties) {
  ResetClientStateForTests();
  // This directory is never created, so there is no language.ini to read.
  Client().exepath.Set(Utf8ToUtf16(dir_ / "nowhere"));
  app_.LoadLanguages();
  Client().Language.Set(u"__");
  app_.ApplyLanguageChoice();
  EXPECT_EQ(Client().Language.Get(), u"");
  // An old system version is a short way to a box that needs two looked-up texts.
  Client().DeviceInfo.OsVersion.major = 4;
  MessageBoxCloser closer;
  EXPECT_FALSE(app_.CheckOperatingSystem());
  ASSERT_EQ(closer.seen().size(), 1u);
  EXPECT_EQ(closer.seen()[0].text, "?windowslowversion?");
  EXPECT_EQ(closer.seen()[0].title, "?error?");
}

TEST_F(StartupTest, ExitWritesTheSettingsOnlyOnceTheyWereLoaded) {
  const std::string config = dir_ / "config.ini";
  // Nothing has been loaded, so the state holds defaults; writing them now would put them in place
  // of the user's own settings.
  EXPECT_EQ(app_.ExitInstance(), 0);
  EXPECT_FALSE(fs::exists(config));

  // A running client's file stays byte for byte as it was.
  const std::string running = "[User]\nName=running user\n; its own comment\n";
  WriteText(config, running);
  EXPECT_EQ(app_.ExitInstance(), 0);
  EXPECT_EQ(ReadText(config), running);

  // From here on the state reflects the file, and the same ExitInstance call that wrote nothing
  // before has to write.
  app_.LoadClientSettings();
  EXPECT_TRUE(app_.SettingsLoaded());
  // Changed after the load, so finding it in the file shows that the exit writes the present state
  // and not a copy of what was read.
  Client().Name.Set(u"changed");
  EXPECT_EQ(app_.ExitInstance(), 0);
  EXPECT_NE(ReadText(config).find("changed"), std::string::npos);
}

TEST_F(StartupTest, CloseSequenceWritesSettingsAndCache) {
  app_.LoadClientSettings();
  WriteCacheFile(0);
  // WriteCacheFile has just created this file, so it is removed again; only the close sequence can
  // then be what puts it there.
  fs::remove(dir_ / "cache.txt");
  fs::remove(dir_ / "config.ini");
  CClientApp::CloseMainWindowSequence();
  EXPECT_TRUE(fs::exists(dir_ / "config.ini"));
  EXPECT_TRUE(fs::exists(dir_ / "cache.txt"));
}

TEST_F(StartupTest, NonameLeadsToRegistrationAnyOtherNameToTheMainWindow) {
  // The comparison is exact: another case or a trailing blank already makes it an ordinary name,
  // which opens the main window.
  const struct {
    const char16_t* name;
    bool registration;
  } cases[] = {
      {u"noname", true},
      {u"NoName", false},
      {u"noname ", false},
      {u"alice", false},
  };
  for (const auto& c : cases) {
    int registrations = 0;
    mainWindowRuns_ = 0;
    // Set anew in each round because it captures that round's counter by reference. The default
    // outcome it returns counts as a cancelled dialog.
    app_.SetRegistrationRunner([&] {
      ++registrations;
      return RegistrationOutcome{};
    });
    Client().Name.Set(c.name);
    // Needed in the registration rounds, where cancelling brings up a message box.
    MessageBoxCloser closer;
    app_.RunMainWindowOrRegistration();
    EXPECT_EQ(registrations, c.registration ? 1 : 0) << Utf16ToUtf8(c.name);
    EXPECT_EQ(mainWindowRuns_, c.registration ? 0 : 1) << Utf16ToUtf8(c.name);
  }
}

TEST_F(StartupTest, CancelledRegistrationAsksAgainAtTheNextStart) {
  WriteText(dir_ / "config.ini", "[System]\nServer=127.0.0.1:1\n");
  int registrations = 0;
  app_.SetRegistrationRunner([&] {
    ++registrations;
    return RegistrationOutcome{};
  });
  // Each pass is one complete start and exit over the same config.ini. If cancelling stored any
  // name but noname, the second pass would open the main window and the count would stay at 1.
  for (int start = 0; start < 2; ++start) {
    ResetClientStateForTests();
    Client().exepath.Set(Utf8ToUtf16(dir_.path()));
    app_.LoadLanguages();
    app_.LoadClientSettings();
    MessageBoxCloser closer;
    app_.RunMainWindowOrRegistration();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].text, Text(u"nonextstep"));
    // The settings were loaded, so this writes them, and the next pass reads what this one left.
    app_.ExitInstance();
  }
  EXPECT_EQ(registrations, 2);
  EXPECT_EQ(mainWindowRuns_, 0);
}

TEST_F(StartupTest, PlaceholderMainWindowCarriesTheTitleAndReturnsWhenClosed) {
  // Also deals with windows that are not message boxes and notes their titles; the call below
  // returns only once its window has been closed.
  MessageBoxCloser closer;
  RunPlaceholderMainWindow();
  ASSERT_EQ(closer.otherWindowTitles().size(), 1u);
  EXPECT_EQ(closer.otherWindowTitles()[0], Text(u"guititle"));
}

// A project server on loopback that answers the registration request.
class RegistrationServer {
 public:
  explicit RegistrationServer(int code) {
    // The pattern matches any path, so the path in the configuration does not decide whether a
    // request is recorded.
    server_.Get(".*", [this, code](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a thread of the HTTP server while the test reads the same fields
        // through the accessors, hence the lock on both sides.
        std::lock_guard lock(mutex_);
        ++requests_;
        username_ = req.get_param_value("username");
        country_ = req.get_param_value("country");
      }
      // The third line carries the code under test: the rows below take 0 as accepted and 7 or -1
      // as refused.
      res.set_content("VELMORANT_ISAPI_ADDUSER\n0\n" + std::to_string(code) + "\n", "text/plain");
    });
    // Bound here and not in the thread, so port() has its final value as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RegistrationServer() {
    // listen_after_bind returns only after stop, so the join would wait for good if the two were
    // swapped.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string username() {
    std::lock_guard lock(mutex_);
    return username_;
  }
  std::string country() {
    std::lock_guard lock(mutex_);
    return country_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  int requests_ = 0;
  std::string username_;
  std::string country_;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// One row of a first run: what the dialog returns, how the server behaves, and the single box and
// the effects that must follow.
struct FirstRunCase {
  const char* name;
  RegistrationOutcome outcome;
  int serverCode;  // the server's answer; no server at all when unset
  // When false, no server is created, the configured port has no listener and serverCode is not
  // read.
  bool serverListens;
  const char16_t* messageKey;
  QMessageBox::Icon icon;
  bool takesAccount;  // account stored, settings written, successor started
};

void PrintTo(const FirstRunCase& c, std::ostream* os) {
  *os << c.name;
}

class FirstRunTest : public StartupTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRunTest, FollowsTheDialogsOutcome) {
  const FirstRunCase& c = GetParam();
  // Declared out here so that the server keeps running until the checks on its recorded request
  // are done.
  std::unique_ptr<RegistrationServer> server;
  int port = 1;  // nothing listens there
  if (c.serverListens) {
    server = std::make_unique<RegistrationServer>(c.serverCode);
    port = server->port();
  }
  // The loopback test server takes no second "?" in a target, so the request goes to a
  // path of its own.
  const std::string config =
      "[System]\nServer=127.0.0.1:" + std::to_string(port) + "\nURL_AddUser=/isapi/adduser\n";
  WriteText(dir_ / "config.ini", config);
  app_.LoadClientSettings();
  // The file holds no Name, so the default applies, and that default is what leads to registration
  // below.
  ASSERT_TRUE(Client().Name.Equals(u"noname"));
  // Kept for the rows that take no account, where the password must stay whatever it was.
  const std::u16string passwordBefore = Client().Password.Get();
  app_.SetRegistrationRunner([&] { return c.outcome; });

  MessageBoxCloser closer;
  app_.RunMainWindowOrRegistration();

  EXPECT_EQ(mainWindowRuns_, 0);
  ASSERT_EQ(closer.seen().size(), 1u);
  EXPECT_EQ(closer.seen()[0].text, Text(c.messageKey));
  EXPECT_EQ(closer.seen()[0].title, "Velmorant");
  EXPECT_EQ(closer.seen()[0].icon, c.icon);
  if (server) {
    // Only a new user is announced to the server. A cancelled dialog or an existing account must
    // leave the request count at 0 even though the server is listening.
    const bool asked = c.outcome.kind == RegistrationOutcome::Kind::NewUser;
    EXPECT_EQ(server->requests(), asked ? 1 : 0);
    if (asked) {
      EXPECT_EQ(server->username(), Utf16ToUtf8(c.outcome.name));
      EXPECT_EQ(server->country(), Utf16ToUtf8(c.outcome.country));
    }
  }
  if (!c.takesAccount) {
    EXPECT_TRUE(Client().Name.Equals(u"noname"));
    EXPECT_EQ(Client().Password.Get(), passwordBefore);
    // Compared as a whole, so even a rewrite with the same settings in another layout would fail.
    EXPECT_EQ(ReadText(dir_ / "config.ini"), config) << "nothing written before the end";
    EXPECT_FALSE(fs::exists(dir_ / "report"));
    return;
  }
  EXPECT_EQ(Client().Name.Get(), c.outcome.name);
  EXPECT_EQ(Client().Password.Get(), c.outcome.password);
  EXPECT_EQ(Client().Email.Get(), c.outcome.email);
  // Written before the successor starts, so that it reads the new account.
  EXPECT_NE(ReadText(dir_ / "config.ini").find("Name=" + Utf16ToUtf8(c.outcome.name)),
            std::string::npos);
  // The successor is a separate process and reports some time later. Its script writes report.tmp
  // and then renames it, so once report exists it is complete.
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "report"); }, std::chrono::seconds(20)));
  // The first line is the working directory the successor was started in, the rest its arguments:
  // the program directory and /nomutex as the sole argument.
  EXPECT_EQ(ReadText(dir_ / "report"), dir_.path() + "\n/nomutex\n");
}

// Relies on the default kind being the cancelled one, as do the runners above that return an empty
// outcome.
const RegistrationOutcome kCancelled{};
const RegistrationOutcome kExisting{RegistrationOutcome::Kind::ExistingUser, u"alice", u"secret",
                                    u"alice@example.org", u""};
const RegistrationOutcome kNew{RegistrationOutcome::Kind::NewUser, u"bob", u"pw",
                               u"bob@example.org", u"DE"};

// The cancelled and existing_user rows have a listening server on purpose, so that an unwanted
// request would be seen. Codes 7 and -1 show that a refusal is not tied to the sign.
const FirstRunCase kFirstRuns[] = {
    {"cancelled", kCancelled, 0, true, u"nonextstep", QMessageBox::Warning, false},
    {"existing_user", kExisting, 0, true, u"userchangedrestart", QMessageBox::Information, true},
    {"new_user_accepted", kNew, 0, true, u"regsucrestart", QMessageBox::Information, true},
    {"new_user_refused", kNew, 7, true, u"regfailed", QMessageBox::Warning, false},
    {"new_user_refused_negative", kNew, -1, true, u"regfailed", QMessageBox::Warning, false},
    {"server_unreachable", kNew, 0, false, u"regfailed", QMessageBox::Warning, false},
};

INSTANTIATE_TEST_SUITE_P(Table, FirstRunTest, ::testing::ValuesIn(kFirstRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// With the default marks (3 and 5) three of eight processors waited for good; a fresh
// registration gives every enabled processor a unit and one behind it.
TEST_F(StartupTest, FreshRegistrationFitsTheCacheMarksToTheProcessors) {
  // Where the marks are raised they become twice the number of computing processors: 8 give 16 and
  // 6 give 12. Each mark is treated on its own, so low 2 and high 30 become 16 and 30.
  struct Case {
    int processors;
    // Appended right after the Server line, so bare keys still belong to [System]. With P2
    // disabled and P5 at Init=0, six of eight processors are left, hence 12.
    const char* config;  // more of [System], or sections of its own
    int low, high;
    bool said;
  } cases[] = {
      {8, "", 16, 16, true},
      {6, "", 12, 12, true},
      {16, "", 16, 16, true},                               // eight slots serve
      {8, "[P2]\nEnable=0\n[P5]\nInit=0\n", 12, 12, true},  // six of them compute
      {5, "", 3, 5, false},                                 // the defaults suffice
      {2, "", 3, 5, false},
      {8, "Cache_Low=20\nCache_High=40\n", 20, 40, false},  // higher marks stay
      {8, "Cache_Low=2\nCache_High=30\n", 16, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + " " + c.config);
    ResetClientStateForTests();
    Client().exepath.Set(Utf8ToUtf16(dir_.path()));
    app_.LoadLanguages();
    // Whether something was said is read from this file, so an entry from the round before must
    // not remain.
    fs::remove(dir_ / "GUILog.txt");
    WriteText(dir_ / "config.ini", std::string("[System]\nServer=127.0.0.1:1\n") + c.config);
    Client().DeviceInfo.ProcessorCount = c.processors;
    app_.LoadClientSettings();
    // An existing account takes the path that writes the settings without needing a server.
    app_.SetRegistrationRunner([] { return kExisting; });
    // Ends at once; here only the marks written before the start matter, not what the successor
    // does.
    app_.SetSuccessorExecutable("/bin/true");
    MessageBoxCloser closer;
    app_.RunMainWindowOrRegistration();
    EXPECT_EQ(Client().Cache_Low.load(), c.low);
    EXPECT_EQ(Client().Cache_High.load(), c.high);
    // In the file before the successor starts, which reads them.
    IniFile ini;
    // Read back from disk and not from the client state. The default of -1 tells a missing key
    // from any mark.
    ini.Load(dir_ / "config.ini");
    EXPECT_EQ(ini.GetInt(u"System", u"Cache_Low", -1), c.low);
    EXPECT_EQ(ini.GetInt(u"System", u"Cache_High", -1), c.high);
    // The test's language file has no text for this key, so the log is searched for the key
    // itself.
    const bool said = ReadText(dir_ / "GUILog.txt").find("cachemarksraised") != std::string::npos;
    EXPECT_EQ(said, c.said);
  }
}

}  // namespace
