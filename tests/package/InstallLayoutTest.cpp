/*
 * Installs the built tree under a temporary prefix and checks what lands there: files and their
 * modes, the desktop entries, the menu script and a server that starts. Each fixture test gets its
 * own TempDir and a fresh install from SetUp(), so nothing carries over between them. The archive
 * test stands apart: it packs the build with CPack and reads the tar listing. Both sides take
 * their expectations from ShippedFiles(), whose directory names come from the CMake cache. Outside
 * programs run through RunShell(), with their paths passed through Quote() first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/TempDir.h"
#include "settings/AutostartEntry.h"

namespace {

namespace fs = std::filesystem;

using velmorant::testing::ReadText;
using velmorant::testing::TempDir;

// Single quotes for the shell; a quote inside becomes '\''.
std::string Quote(const std::string& text) {
  // Nothing is special to the shell inside single quotes, so only the quote itself needs care:
  // it's closes the string, adds an escaped quote and opens a new one, giving 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// exitCode stays -1 when no pipe could be opened or when the shell did not exit normally, so a
// test for 0 covers those cases too.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs the command through popen's shell and collects its output until the end. The redirection is
// appended to the text, so in a command joined with && it covers the last part only.
CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  // Reads to the end of the output before pclose(), so the command is never cut off by a closed
  // pipe.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // pclose() returns a wait status, not an exit code; WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The value of one key of a desktop entry, or "" when it is missing.
std::string EntryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  std::string line;
  // Only a match at position 0 counts and the first one wins. The '=' belongs to the prefix, so
  // "Exec" matches neither "TryExec=" nor a longer key. Group headers are not looked at.
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// The install directories are settings of the build, read from its cache.
std::string CacheValue(const std::string& name) {
  std::istringstream lines(ReadText(fs::path(VELMORANT_BUILD_DIR) / "CMakeCache.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    // Cache lines read NAME:TYPE=VALUE. The colon keeps a longer name that begins alike from
    // matching.
    if (line.rfind(name + ":", 0) != 0) continue;
    // The first '=' ends the type, so a value may hold further ones: "X:PATH=a=b" gives "a=b".
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) return line.substr(eq + 1);
  }
  return {};
}

const std::string& ClientDirName() {
  // Read from the cache once per process, on first use; a missing setting leaves it empty, which
  // SetUp() refuses.
  static const std::string name = CacheValue("VELMORANT_INSTALL_CLIENT_DIR");
  return name;
}

const std::string& ServerDirName() {
  static const std::string name = CacheValue("VELMORANT_INSTALL_SERVER_DIR");
  return name;
}

struct ShippedFile {
  std::string path;  // relative to the install prefix
  // Stands for the owner's execute bit; the tests check it both ways, so a data file that has it
  // fails too.
  bool executable;
};

// The one list behind both the install test and the archive test; a newly shipped file added here
// is checked in both.
std::vector<ShippedFile> ShippedFiles() {
  const std::string client = ClientDirName();
  std::vector<ShippedFile> files = {
      {client + "/Velmorant Core", true},
      {client + "/language.ini", false},
      {client + "/country.ini", false},
      {client + "/icons/busy.svg", false},
      {client + "/icons/idle.svg", false},
      {client + "/icons/velmorant.png", false},
      {client + "/velmorant.desktop", false},
      {client + "/install-menu-entry.sh", true},
      {ServerDirName() + "/velmorant-server", true},
  };
#ifdef VELMORANT_HAS_GUI
  // Only a build with the GUI installs this program, so the list must follow the same switch.
  files.push_back({client + "/Velmorant GUI", true});
#endif
  return files;
}

class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names are checked before anything uses them: an empty one would make ClientDir() point
    // at the prefix itself. A failed ASSERT in SetUp() also keeps the test body from running.
    ASSERT_FALSE(ClientDirName().empty());
    ASSERT_FALSE(ServerDirName().empty());
    // No component is named, so the client and the server are installed together.
    const CommandResult install =
        RunShell(std::string(Quote(VELMORANT_CMAKE_COMMAND)) + " --install " +
                 Quote(VELMORANT_BUILD_DIR) + " --prefix " + Quote(prefix_));
    ASSERT_EQ(install.exitCode, 0) << install.output;
  }

  // The relative part must not begin with '/', since path's operator/ would then drop the prefix.
  fs::path Installed(const std::string& relative) const { return fs::path(prefix_) / relative; }
  fs::path ClientDir() const { return Installed(ClientDirName()); }

  // Must stay declared before prefix_, whose initializer calls root_.path(); members are
  // initialized in declaration order.
  TempDir root_{"vm-package"};
  // A blank and a dollar sign in the prefix show that the menu entry quotes its paths.
  std::string prefix_ = root_.path() + "/install d$r";
};

TEST_F(InstallLayoutTest, EveryShippedFileLiesInPlaceWithItsMode) {
  for (const ShippedFile& file : ShippedFiles()) {
    SCOPED_TRACE(file.path);
    struct stat st {};
    // A missing file ends the test here, because the checks below would read an unfilled st.
    ASSERT_EQ(::stat(Installed(file.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, file.executable);
    EXPECT_GT(st.st_size, 0);
  }
}

TEST_F(InstallLayoutTest, DataFilesAreTheShippedOnesUnchanged) {
  for (const char* name : {"language.ini", "country.ini"}) {
    SCOPED_TRACE(name);
    // The expected text comes from the source tree, so editing a data file needs no change here.
    EXPECT_EQ(ReadText(ClientDir() / name),
              ReadText(fs::path(VELMORANT_SOURCE_DIR) / "data" / name));
  }
}

TEST_F(InstallLayoutTest, MenuEntryStartsTheInstalledClientWithItsBusyIcon) {
  const std::string entry = ReadText(ClientDir() / "velmorant.desktop");
  const std::string dir = ClientDir().string();
  struct Case {
    const char* key;
    std::string value;
  };
  // Inside Exec's quotes '$' takes a backslash, which the entry's string escaping doubles.
  std::string execPath = dir + "/Velmorant GUI";
  // The C++ literal is two backslashes and a dollar, so "d$r" becomes d\\$r in the file. Reading
  // the entry's string turns that into d\$r, and Exec's quoting rule then into d$r.
  std::string escaped;
  for (char c : execPath) escaped += c == '$' ? std::string("\\\\$") : std::string(1, c);
  // Path and Icon are plain strings without Exec's quoting, so they hold the directory as it is,
  // blank and dollar included.
  const Case cases[] = {
      {"Type", "Application"},
      {"Name", "Velmorant"},
      {"Exec", "\"" + escaped + "\""},
      {"Path", dir},
      {"Icon", dir + "/icons/velmorant.png"},
      {"Terminal", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryValue(entry, c.key), c.value) << c.key;
  // EntryValue() ignores groups, so the header is checked on its own: it has to be the very first
  // line.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(ReadText(ClientDir() / "icons/velmorant.png"),
            ReadText(fs::path(VELMORANT_SOURCE_DIR) / "packaging/icons/velmorant-128.png"));
}

TEST_F(InstallLayoutTest, MenuEntryScriptWritesTheUsersEntryForWhereTheDirectoryLies) {
  // The directory is not created here; the script has to make it. Setting XDG_DATA_HOME for this
  // one command keeps the run away from the real user's menu.
  const std::string data = root_.path() + "/data home";
  const CommandResult run = RunShell("XDG_DATA_HOME=" + Quote(data) + " " +
                                     Quote((ClientDir() / "install-menu-entry.sh").string()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string mine = ReadText(data + "/applications/velmorant.desktop");
  const std::string shipped = ReadText(ClientDir() / "velmorant.desktop");
  // Compared with the shipped entry instead of fixed texts, so both must name the same installed
  // directory. A key absent from both compares equal, as two empty strings.
  for (const char* key : {"Type", "Name", "Exec", "Path", "Icon", "Categories"})
    EXPECT_EQ(EntryValue(mine, key), EntryValue(shipped, key)) << key;

  // Needs the same XDG_DATA_HOME as the first run, or it would look for the entry elsewhere.
  const CommandResult remove =
      RunShell("XDG_DATA_HOME=" + Quote(data) + " " +
               Quote((ClientDir() / "install-menu-entry.sh").string()) + " --remove");
  ASSERT_EQ(remove.exitCode, 0) << remove.output;
  EXPECT_FALSE(fs::exists(data + "/applications/velmorant.desktop"));
}

// Every desktop entry the project ships or writes, checked by the desktop's own
// validator: the installed menu entry, the one the menu script writes, and the
// autostart entry the client writes while "Start at login" is on. Hints count too:
// each one is a way a menu may show the client wrongly.
TEST_F(InstallLayoutTest, EveryDesktopEntryPassesTheValidator) {
  // The script runs again because this test has a fresh install and a fresh data directory.
  const std::string data = root_.path() + "/data home";
  const CommandResult script = RunShell("XDG_DATA_HOME=" + Quote(data) + " " +
                                        Quote((ClientDir() / "install-menu-entry.sh").string()));
  ASSERT_EQ(script.exitCode, 0) << script.output;
  const std::string autostart = root_.path() + "/velmorant.desktop";
  {
    // The inner scope closes the stream, so the whole entry is on disk before the validator reads
    // it.
    std::ofstream out(autostart, std::ios::binary);
    out << velmorant::AutostartEntryText((ClientDir() / "Velmorant GUI").string());
  }
  const std::string entries[] = {
      (ClientDir() / "velmorant.desktop").string(),
      data + "/applications/velmorant.desktop",
      autostart,
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    // There is no skip here: without the validator the shell reports 127 and the test fails.
    const CommandResult check = RunShell("desktop-file-validate " + Quote(entry));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The validator may print hints and still exit with 0, so its output must be empty as well.
    EXPECT_EQ(check.output, "");
  }
}

TEST_F(InstallLayoutTest, InstalledServerRunsOutsideTheBuild) {
  // Reaching the help text also shows that the installed program could be loaded from its new
  // place.
  const CommandResult help =
      RunShell(Quote(Installed(ServerDirName() + "/velmorant-server").string()) + " --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--listen HOST:PORT"), std::string::npos) << help.output;
}

TEST(PackageArchiveTest, ArchiveHoldsTheSameLayoutUnderOneTopDirectory) {
  TempDir out("vm-package");
  // cpack looks for its configuration in the current directory, hence the cd. Both belong to one
  // command because each RunShell() starts a new shell. -B puts the archive into the temporary
  // directory instead of the build.
  const CommandResult pack =
      RunShell("cd " + Quote(VELMORANT_BUILD_DIR) + " && " + Quote(VELMORANT_CPACK_COMMAND) +
               " -G TGZ -B " + Quote(out.path()));
  ASSERT_EQ(pack.exitCode, 0) << pack.output;
  // Names both the archive and the directory inside it: version 1.2.3 gives
  // Velmorant-1.2.3-Linux-x86_64. System and processor are fixed text, so the test expects a
  // package for that platform.
  const std::string top = std::string("Velmorant-") + VELMORANT_VERSION + "-Linux-x86_64";
  const std::string archive = out.path() + "/" + top + ".tar.gz";
  ASSERT_TRUE(fs::exists(archive)) << pack.output;

  const CommandResult list = RunShell("tar -tvzf " + Quote(archive));
  ASSERT_EQ(list.exitCode, 0) << list.output;
  std::set<std::string> executables, members;
  std::istringstream lines(list.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "-rwxr-xr-x user/group size date time name": the name may hold blanks.
    const std::size_t at = line.find(top + "/");
    if (at == std::string::npos) continue;
    // Cuts after the top directory and its slash, leaving a path in the form ShippedFiles() uses.
    // The entry of the top directory itself becomes "", which matches no shipped file.
    const std::string name = line.substr(at + top.size() + 1);
    members.insert(name);
    // In "-rwxr-xr-x" position 0 is the file type, '-' for a regular file, and position 3 the
    // owner's execute bit.
    if (line[0] == '-' && line[3] == 'x') executables.insert(name);
  }
  for (const ShippedFile& file : ShippedFiles()) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(members.count(file.path), 1u);
    EXPECT_EQ(executables.count(file.path), file.executable ? 1u : 0u);
  }
}

}  // namespace
