/*
 * Checks IniFile's parsing, lookups and size limits, mostly with tables of small inputs. Text goes
 * in as UTF-8 through Parse() or Load(), and names and values are asked for in UTF-16. The limits
 * therefore count UTF-16 units: 1023 for a value, 2048 for the section list and 10240 for a key
 * list. Names that no longer fit a list can still be looked up directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"

using namespace velmorant;
namespace fs = std::filesystem;

namespace {

// A directory that lives as long as the object and is deleted with everything in it.
class TempDir {
 public:
  TempDir() {
    // An array and not a pointer to a literal, because mkdtemp() writes the final name over the
    // X's.
    char tmpl[] = "/tmp/inifile-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = path_ + "/" + name;
    // The unnamed stream closes at the end of the statement, so the bytes are on disk when the
    // path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Lets name lists be compared with, and printed as, ordinary UTF-8 strings.
std::vector<std::string> Utf8(const std::vector<std::u16string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(Utf16ToUtf8(s));
  return out;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(IniFile, MissingUnreadableAndEmptyFilesAreEmpty) {
  TempDir dir;
  struct Case {
    std::string path;
    bool opened;
  } cases[] = {
      {dir.path() + "/none.ini", false},
      {dir.path(), false},  // a directory
      {dir.Write("empty.ini", ""), true},
      {dir.Write("bom.ini", "\xEF\xBB\xBF"), true},
  };
  for (const auto& c : cases) {
    IniFile ini;
    // Fills the object first, so that a Load() which fails or finds nothing must also clear what
    // was there.
    ini.Parse("[Old]\nk=v\n");
    EXPECT_EQ(ini.Load(c.path), c.opened) << c.path;
    EXPECT_TRUE(ini.SectionNames().empty()) << c.path;  // nothing of an earlier file stays
    EXPECT_EQ(ini.GetString(u"Old", u"k", u"dflt"), u"dflt") << c.path;
    EXPECT_EQ(ini.GetInt(u"Old", u"k", 42), 42) << c.path;
  }
}

// In the "garbage" case q and r follow "[]" and the unclosed "[B", and neither is listed under A;
// only the x after the second [A] is.
TEST(IniFile, StructureOfTheFile) {
  struct Case {
    const char* name;
    std::string text;
    Names sections;
    Names keysOfA;
  } cases[] = {
      {"plain", "[A]\nx=1\ny=2\n[B]\nz=3\n", {"A", "B"}, {"x", "y"}},
      {"bom and crlf", "\xEF\xBB\xBF[A]\r\nx=1\r\n[B]\r\n", {"A", "B"}, {"x"}},
      {"bare cr", "[A]\rx=1\ry=2", {"A"}, {"x", "y"}},
      {"no final newline", "[A]\nx=1", {"A"}, {"x"}},
      {"blanks around names", "  [ A ]  \n\t x \t= 1\n", {"A"}, {"x"}},
      {"garbage",
       "lost=1\n[A]\nnoequals\n;x=comment\n=novalue\n\x01\x02\n[]\nq=1\n[B\nr=1\n[A]\nx=2",
       {"A"},
       {"x"}},
      {"repeated section joins the first", "[A]\nx=1\n[B]\n[a]\ny=2\n", {"A", "B"}, {"x", "y"}},
      {"keys differing in case are all listed",
       "[A]\nerror=e\nError=E\nerror=f\n",
       {"A"},
       {"error", "Error", "error"}},
      {"text after the header", "[A] ; the first\nx=1\n", {"A"}, {"x"}},
      {"bad utf-8 is kept as replacement", "[A]\n\xFFx=1\n", {"A"}, {"\xEF\xBF\xBDx"}},
  };
  for (const auto& c : cases) {
    IniFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(Utf8(ini.SectionNames()), c.sections) << c.name;
    // Asked for as "a" though the files say [A]: section names are matched without regard to case.
    EXPECT_EQ(Utf8(ini.KeyNames(u"a")), c.keysOfA) << c.name;
  }
}

TEST(IniFile, Values) {
  IniFile ini;
  ini.Parse(
      "[Sec]\n"
      "plain = some text  \n"
      "dup=first\n"
      "DUP=second\n"
      "empty=\n"
      "inner=a = b\n"
      "quoted=\"q\"\n"
      "utf8=Einf\xC3\xBC"
      "gen \xE4\xB8\xAD\xE6\x96\x87\n"
      "[Other]\n"
      "dup=other\n");
  struct Case {
    std::u16string section, key, expected;
  } cases[] = {
      {u"Sec", u"plain", u"some text"}, {u"sec", u"PLAIN", u"some text"},
      {u"Sec", u"dup", u"first"},       {u"Sec", u"Dup", u"first"},
      {u"Sec", u"empty", u""},          {u"Sec", u"inner", u"a = b"},
      {u"Sec", u"quoted", u"\"q\""},    {u"Sec", u"utf8", u"Einfügen 中文"},
      {u"Other", u"dup", u"other"},     {u"Sec", u"missing", u"dflt"},
      {u"Missing", u"plain", u"dflt"},
  };
  // Of keys that differ only in case the first wins, so every spelling of dup gives "first". A
  // value begins after the first '=' and keeps its quotes. An empty value is returned as such; the
  // default is for missing keys and sections.
  for (const auto& c : cases) {
    EXPECT_EQ(ini.GetString(c.section, c.key, u"dflt"), c.expected)
        << Utf16ToUtf8(c.section) << "/" << Utf16ToUtf8(c.key);
  }
}

TEST(IniFile, NamesFoldBeyondAscii) {
  IniFile ini;
  ini.Parse("[\xC3\x84RGER]\n\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7=1\n");  // ÄRGER / КЛЮЧ
  EXPECT_EQ(ini.GetString(u"ärger", u"ключ"), u"1");
  EXPECT_EQ(ini.GetString(u"ARGER", u"ключ"), u"");  // letters are not stripped of marks
}

TEST(IniFile, LongLinesAndValueCut) {
  const std::string huge(200000, 'x');
  std::string pair = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  // 1022 units plus the pair make 1024. A cut at 1023 would split the pair, so the whole character
  // goes and 1022 units remain.
  std::string surrogateAtCut = std::string(1022, 'y') + pair + "tail";
  IniFile ini;
  // The second long line has no '=' and is skipped; the keys after it must still be found.
  ini.Parse("[" + huge + "]\n[S]\nbig=" + huge + "\n" + huge + "\nsur=" + surrogateAtCut +
            "\nafter=ok\n" + std::string(1023, 'k') + "=exact\n");
  EXPECT_EQ(ini.GetString(u"S", u"big").size(), 1023u);
  EXPECT_EQ(ini.GetString(u"S", u"sur"), std::u16string(1022, u'y'));  // no half character
  EXPECT_EQ(ini.GetString(u"S", u"after"), u"ok");
  EXPECT_EQ(ini.GetString(u"S", std::u16string(1023, u'k')), u"exact");
  // The default is cut to the same length as a stored value.
  EXPECT_EQ(ini.GetString(u"S", u"none", std::u16string(5000, u'd')).size(), 1023u);
  // The long section name does not fit the list and ends it there.
  EXPECT_TRUE(ini.SectionNames().empty());
  EXPECT_EQ(ini.GetString(Utf8ToUtf16(huge), u"x", u"-"), u"-");
}

TEST(IniFile, EnumerationKeepsTheListLimits) {
  // Section list: 2048 units hold names of 9 units + terminator 204 times (2040),
  // plus the final empty name; a 205th is dropped, and so is everything after it.
  std::string text;
  // Each name is "Section", a digit and a letter, 9 units in all. The last one listed is i = 203:
  // 203 % 10 is 3 and 'a' + 20 is 'u', hence "Section3u".
  for (int i = 0; i < 210; ++i)
    text += "[Section" + std::to_string(i % 10) + char('a' + i / 10) + "]\n";
  text += "[S]\nx=1\n";
  IniFile ini;
  ini.Parse(text);
  auto names = ini.SectionNames();
  ASSERT_EQ(names.size(), 204u);
  EXPECT_EQ(Utf16ToUtf8(names.back()), "Section3u");
  EXPECT_EQ(ini.GetString(u"S", u"x"), u"1");  // still readable by name

  struct Case {
    std::size_t keyUnits, keysWritten, keysListed;
  } cases[] = {
      {9, 1023, 1023},  // 1023 * 10 + 1 = 10231 units fit
      {9, 1024, 1023},  // 10241 would not
      {10238, 1, 1},    // 10238 + 1 + 1 = 10240 fits exactly
      {10239, 1, 0},    // one unit more does not
  };
  // A key list takes each name plus a terminator and one final terminator, 10240 units at most.
  for (const auto& c : cases) {
    std::string keys = "[K]\n";
    for (std::size_t i = 0; i < c.keysWritten; ++i) {
      // Starting at 100000000 gives nine digits for each i, so the names differ yet have equal
      // length. The padding below needs keyUnits to be at least 9, or the subtraction would wrap
      // around.
      std::string n = std::to_string(100000000 + i);
      keys += std::string(c.keyUnits - n.size(), 'k') + n + "=v\n";
    }
    // Parsing again replaces the earlier keys, so one object serves all cases.
    ini.Parse(keys);
    EXPECT_EQ(ini.KeyNames(u"K").size(), c.keysListed) << c.keyUnits << " x " << c.keysWritten;
  }
}

// A number is an optional single '-' and the digits up to the first other character; a '+' is not
// accepted. Values out of range stop at the nearest 32-bit limit. A key that is present but holds
// no number gives 0, not the default of 77.
TEST(IniFile, Integers) {
  struct Case {
    const char* line;
    std::int32_t expected;
  } cases[] = {
      {"n=42", 42},
      {"n= 17 ", 17},
      {"n=-5", -5},
      {"n=12abc", 12},
      {"n=007", 7},
      {"n=abc", 0},
      {"n=", 0},
      {"n=-", 0},
      {"n=+3", 0},
      {"n=--3", 0},
      {"n=1 2", 1},
      {"n=2147483647", INT32_MAX},
      {"n=2147483648", INT32_MAX},
      {"n=99999999999999999999999", INT32_MAX},
      {"n=-2147483648", INT32_MIN},
      {"n=-2147483649", INT32_MIN},
      {"n=-99999999999999999999999", INT32_MIN},
      {"other=1", 77},  // missing key gives the default
  };
  for (const auto& c : cases) {
    IniFile ini;
    ini.Parse(std::string("[S]\n") + c.line + "\n");
    // Written as S and n but asked for as s and N, so each case also relies on matching without
    // regard to case.
    EXPECT_EQ(ini.GetInt(u"s", u"N", 77), c.expected) << c.line;
  }
}
