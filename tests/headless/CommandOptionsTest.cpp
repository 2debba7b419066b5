/*
 * Checks how a list of command line words is turned into a terminal command, its option values and
 * an error text. A table drives most of it: each row becomes a test of its own that parses the
 * words and compares the command and the error. A separate test then checks that the values of a
 * correct registration arrive in the right fields. An empty error text is what marks an accepted
 * command line.
 */
#include <gtest/gtest.h>

#include "headless/CommandOptions.h"

namespace velmorant {
namespace {

// One row of the table. The command is compared for refused lines too, so such a row must name the
// command the parser had recognised. A refused row also needs a non-empty errorPart, because an
// empty one is found in every text, even in an empty error.
struct OptionsCase {
  const char* name;
  std::vector<std::string> arguments;
  TerminalCommand command;
  bool valid;
  std::string errorPart;  // a piece of the error text when invalid
};

// Words without two leading dashes pass unnoticed, while an unknown "--" word is an error. Of two
// commands the later one is reported: "--status --quit" gives Quit. The password rows lack an
// email as well, yet expect the password error, so that refusal goes first. Port 65536 is one
// above the highest port, and a server without a port is accepted.
const OptionsCase kCases[] = {
    {"nothing", {}, TerminalCommand::None, true, ""},
    {"window switches", {"/hide", "/nomutex", "--hide"}, TerminalCommand::None, true, ""},
    {"other words ignored", {"hide", "-x", "/other"}, TerminalCommand::None, true, ""},
    {"help", {"--help"}, TerminalCommand::Help, true, ""},
    {"help beats a wrong option", {"--bogus", "--help"}, TerminalCommand::Help, true, ""},
    {"version", {"--version"}, TerminalCommand::Version, true, ""},
    {"status", {"--status"}, TerminalCommand::Status, true, ""},
    {"quit", {"--quit"}, TerminalCommand::Quit, true, ""},
    {"pause", {"--pause"}, TerminalCommand::Pause, true, ""},
    {"resume", {"--resume"}, TerminalCommand::Resume, true, ""},
    {"status with hide", {"--status", "/hide"}, TerminalCommand::Status, true, ""},
    {"register",
     {"--register", "--name", "alice", "--email", "a@b"},
     TerminalCommand::Register,
     true,
     ""},
    {"register with = values",
     {"--register", "--name=alice", "--email=a@b", "--country=NZ", "--server=h:8080"},
     TerminalCommand::Register,
     true,
     ""},
    {"existing needs no email",
     {"--register", "--existing", "--name", "alice"},
     TerminalCommand::Register,
     true,
     ""},
    {"unknown option", {"--stauts"}, TerminalCommand::None, false, "unknown option --stauts"},
    {"two commands", {"--status", "--quit"}, TerminalCommand::Quit, false, "only one of"},
    {"password on the command line",
     {"--register", "--name", "alice", "--password", "x"},
     TerminalCommand::Register,
     false,
     "never taken from the command line"},
    {"password= on the command line",
     {"--register", "--name", "alice", "--password=x"},
     TerminalCommand::Register,
     false,
     "never taken from the command line"},
    {"register without name",
     {"--register", "--email", "a@b"},
     TerminalCommand::Register,
     false,
     "needs --name"},
    {"register without email",
     {"--register", "--name", "alice"},
     TerminalCommand::Register,
     false,
     "needs --email"},
    {"value missing at the end",
     {"--register", "--name"},
     TerminalCommand::Register,
     false,
     "--name needs a value"},
    {"name twice",
     {"--register", "--name", "a", "--name", "b", "--email", "e"},
     TerminalCommand::Register,
     false,
     "given twice"},
    {"account option without register",
     {"--status", "--name", "alice"},
     TerminalCommand::Status,
     false,
     "go with --register"},
    {"country with existing",
     {"--register", "--existing", "--name", "alice", "--country", "NZ"},
     TerminalCommand::Register,
     false,
     "--country is for a new user"},
    {"server port not a number",
     {"--register", "--name", "a", "--email", "e", "--server", "h:x"},
     TerminalCommand::Register,
     false,
     "HOST:PORT"},
    {"server port out of range",
     {"--register", "--name", "a", "--email", "e", "--server", "h:65536"},
     TerminalCommand::Register,
     false,
     "HOST:PORT"},
    {"server without port",
     {"--register", "--name", "a", "--email", "e", "--server", "host"},
     TerminalCommand::Register,
     true,
     ""},
    {"command with a value", {"--status=yes"}, TerminalCommand::Status, false, "takes no value"},
};

class CommandOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandOptionsTest, ParsesCommandAndRefusesWhatCannotBeDone) {
  const OptionsCase& c = GetParam();
  const CommandOptions o = ParseCommandOptions(c.arguments);
  EXPECT_EQ(o.command, c.command);
  if (c.valid) {
    EXPECT_EQ(o.error, "");
  } else {
    EXPECT_NE(o.error.find(c.errorPart), std::string::npos) << o.error;
  }
}

// Test names may hold only letters, digits and underscores, so "register with = values" becomes
// "register_with___values". Row names must still differ after this replacement, as GoogleTest
// refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Table, CommandOptionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // isalnum is undefined for negative values, which a plain char can
                           // have; hence the cast.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Mixes "--name alice" with "--email=a@b", so both ways of giving a value are covered in one line.
TEST(CommandOptions, ValuesLandInTheirFields) {
  const CommandOptions o =
      ParseCommandOptions({"--register", "--name", "alice", "--email=a@b", "--country", "NZ",
                           "--server", "127.0.0.1:8080", "--password-file", "/tmp/pw"});
  ASSERT_EQ(o.error, "");
  // value_or turns a missing option into an empty text, which fails the comparison without
  // touching an empty optional.
  EXPECT_EQ(o.name.value_or(""), "alice");
  EXPECT_EQ(o.email.value_or(""), "a@b");
  EXPECT_EQ(o.country.value_or(""), "NZ");
  // Host and port stay together as one text.
  EXPECT_EQ(o.server.value_or(""), "127.0.0.1:8080");
  EXPECT_EQ(o.passwordFile.value_or(""), "/tmp/pw");
  EXPECT_FALSE(o.existing);
}

}  // namespace
}  // namespace velmorant
