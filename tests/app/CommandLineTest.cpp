/*
 * Pins down which argument texts turn on the hide and nomutex flags. One table drives both the
 * vector form and the argc/argv form of the parser and demands the same answer from each, and a
 * second table drives the single-text form. A last test sends arguments through a real process
 * start. The rule throughout is that text is split at blanks and a piece counts only if it equals
 * a switch exactly, case included.
 */
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/CommandLine.h"

using namespace velmorant;
using velmorant::testing::ChildProcess;
using velmorant::testing::ReadText;
using velmorant::testing::TempDir;

namespace {

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> arguments;  // argv[1] onwards
  bool hide;
  bool nomutex;
};

// "/tmp/a /nomutex" splits into "/tmp/a" and "/nomutex" and sets nomutex, while "/opt/my
// apps/hide" splits into "/opt/my" and "apps/hide" and sets nothing.
const ArgumentsCase kArgumentsCases[] = {
    {"nothing", {}, false, false},
    {"hide", {"/hide"}, true, false},
    {"nomutex", {"/nomutex"}, false, true},
    {"both", {"/nomutex", "/hide"}, true, true},
    {"repeated", {"/hide", "/hide"}, true, false},
    {"upper case", {"/HIDE"}, false, false},
    {"mixed case", {"/NoMutex"}, false, false},
    {"trailing tab", {"/hide\t"}, false, false},
    {"leading tab", {"\t/hide"}, false, false},
    {"tab between", {"/hide\t/nomutex"}, false, false},
    {"newline", {"/hide\n"}, false, false},
    {"quotes kept", {"\"/hide\""}, false, false},
    {"single quotes kept", {"'/nomutex'"}, false, false},
    {"prefix", {"/hidden"}, false, false},
    {"no slash", {"hide"}, false, false},
    {"dash", {"-hide"}, false, false},
    {"glued", {"/hide/nomutex"}, false, false},
    {"empty arguments", {"", "", "/nomutex", ""}, false, true},
    {"blanks around", {"  /hide  "}, true, false},
    {"one argument with two switches", {"/hide /nomutex"}, true, true},
    {"path with blanks naming no switch", {"/opt/my apps/hide"}, false, false},
    {"path with blanks holding a switch", {"/tmp/a /nomutex"}, false, true},
    {"other words", {"--verbose", "/hide", "x"}, true, false},
    {"long hide", {"--hide"}, true, false},
    {"long hide with nomutex", {"/nomutex", "--hide"}, true, true},
    {"long hide upper case", {"--HIDE"}, false, false},
    {"long hide single dash", {"-hide"}, false, false},
};

class ArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, SetsExactlyTheNamedFlags) {
  const ArgumentsCase& c = GetParam();
  EXPECT_EQ(ParseArguments(c.arguments), (CommandLineFlags{c.hide, c.nomutex}));

  // This list has no closing null pointer, so the parser must go by the count. The pointers borrow
  // from the case's strings, which outlive the call.
  std::vector<const char*> argv{"/opt/Velmorant/Velmorant GUI"};
  for (const auto& a : c.arguments) argv.push_back(a.c_str());
  EXPECT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data()),
            (CommandLineFlags{c.hide, c.nomutex}));
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsTest, ::testing::ValuesIn(kArgumentsCases),
                         [](const auto& info) {
                           // GoogleTest wants unique names of letters, digits and underscores.
                           // "tab between" becomes "tab_between", so two case names must not
                           // differ in punctuation alone.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(CommandLine, ProgramPathIsNeverAnArgument) {
  const char* argv[] = {"/tmp/x /hide/Velmorant GUI", nullptr};
  EXPECT_EQ(ParseArguments(1, argv), CommandLineFlags{});
  EXPECT_EQ(ParseArguments(0, argv), CommandLineFlags{});
}

TEST(CommandLine, ArgumentTextSplitsAtBlanksOnly) {
  const struct {
    const char* text;
    CommandLineFlags flags;
  } cases[] = {
      {"", {}},
      {" ", {}},
      {"/hide", {true, false}},
      {"/hide  /nomutex", {true, true}},
      {"/hide\t/nomutex", {}},
      {"\"/hide\" /nomutex", {false, true}},
      {"/nomutex ", {false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseArgumentText(c.text), c.flags) << c.text;
}

TEST(CommandLine, RealProcessReadsItsArguments) {
  TempDir dir;
  // The probe treats "flags" as the program path and parses the three arguments after it. Only "a
  // /nomutex" yields a matching piece.
  ChildProcess probe({INSTANCE_PROBE, "flags", "/hide\t", "a /nomutex", "/HIDE"}, dir / "out");
  ASSERT_TRUE(probe.Started());
  ASSERT_EQ(probe.WaitFor(std::chrono::seconds(20)), 0);
  EXPECT_EQ(ReadText(dir / "out"), "hide=0 nomutex=1\n");
}

}  // namespace
