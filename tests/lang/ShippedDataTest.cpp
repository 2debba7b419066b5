// The language and country files that ship next to the executable.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "lang/CountryTable.h"
#include "lang/LanguageTable.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

using namespace velmorant;

namespace {

const char* const kKeys[] = {
    // start-up and shutdown
    "Error", "error", "nonextstep", "regsucrestart", "toomanycpu", "unknownerr",
    "userchangedrestart", "windowslowversion",
    // download thread
    "cacheisfull", "databaseerr", "denydownload", "downloading", "downloadsuc",
    "downloadthreaddown", "insertwu", "maxretry", "networkerr", "noavawu", "notenoughcredit",
    "repeatwu", "retry1m", "servererr", "toooldver", "usernameorpwwrong", "usernameorpwwrongb",
    // upload thread
    "checksumerr", "databasesynfailed", "denyupload", "repeatupload", "retry10s", "uploading",
    "uploadsuc", "uploadsucexp", "uploadthreaddown",
    // slave launch and monitor threads
    "ready", "start", "compprocessisdown", "comprecover", "compverdismatch", "errcmd", "erroccured",
    "recvthreadisdown", "uninitialized", "wucomplete",
    // processor page
    "affinity", "assignwu", "begincomp", "cannotcomp", "compinit", "cputime", "current", "exptime",
    "from", "id", "initfailed", "nowuincache", "ops", "percent", "processing", "progress", "status",
    "stop", "stopcomp", "stopping", "to", "waiting",
    // main window and tray
    "bottomleft", "bottomright", "device", "exit", "guititle", "log", "progessb", "restore",
    "toooldverdisplay", "user", "welcome",
    // user page
    "autorun", "cache", "cachead1", "cachead2", "changeuserbutton", "chooselanguage", "credit",
    "donotdownloadwu", "download", "downloadnow", "upload", "uploadnow", "username", "wu",
    // change-user dialog
    "cancel", "changeuser", "countryregion", "email", "emailnote", "invalidcharnote", "nameinvalid",
    "nametoolong", "nametooshort", "noname", "ok", "password", "pwinvalid", "pwmismatch",
    "pwtoolong", "regfailed", "regnewuser", "regsuc", "rpassword", "stopallcpufirst", "useolduser",
    "userchanged",
    // device page
    "cpucount", "cpufreq", "cpuname",
    // event log
    "adduser", "downloadlog", "erro", "global", "info", "local", "unknown", "uploadlog", "warn",
    // message boxes, processors beyond eight, registration, tray, log and processor pages
    "yes", "no", "morecpus", "registertitle", "regnametaken", "regunreachable", "pwempty",
    "wrongaccount", "stopallcpuask", "closetotray", "timeleft", "logfilter", "cachemarksraised"};

const std::string kSourceData = std::string(VELMORANT_SOURCE_DIR) + "/data";

}  // namespace

TEST(ShippedData, EveryKeyHasATextInEveryLanguage) {
  ASSERT_EQ(std::size(kKeys), 138u);
  auto t = std::make_unique<LanguageTable>();
  t->LoadFile(kSourceData + "/language.ini", 9);
  ASSERT_GE(t->LanguageCount(), 3);
  for (int lang = 0; lang < t->LanguageCount(); ++lang) {
    const std::string code = Utf16ToUtf8(t->Language(lang).code);
    SCOPED_TRACE(code);
    EXPECT_FALSE(t->Language(lang).name.empty());
    EXPECT_NE(t->Language(lang).primaryId, 0);
    t->SelectLanguageIndex(lang);
    for (const char* key : kKeys) {
      const std::u16string k = Utf8ToUtf16(key);
      const std::u16string text = t->Lookup(k);
      EXPECT_NE(text, u"?" + k + u"?") << key;
      EXPECT_FALSE(text.empty()) << key;
      EXPECT_EQ(text.find(u'\uFFFD'), std::u16string::npos) << key;  // valid UTF-8
    }
    // The two spellings read the same value whichever comes first.
    EXPECT_EQ(t->Lookup(u"error"), t->Lookup(u"Error"));
    // The processor page recognises its status texts and captions by their text.
    std::set<std::u16string> status, captions;
    for (auto k :
         {u"uninitialized", u"ready", u"processing", u"cannotcomp", u"waiting", u"stopping"}) {
      status.insert(t->Lookup(k));
    }
    for (auto k : {u"start", u"stop", u"initfailed"}) captions.insert(t->Lookup(k));
    EXPECT_EQ(status.size(), 6u);
    EXPECT_EQ(captions.size(), 3u);
  }
}

TEST(ShippedData, OffersEnglishChineseAndGermanByTheirIds) {
  struct Case {
    int systemId;
    const char* code;
  } cases[] = {{9, "EN"}, {4, "ZH"}, {7, "DE"}, {0x0804, "ZH"}, {12, "EN"}};
  for (const auto& c : cases) {
    auto t = std::make_unique<LanguageTable>();
    t->LoadFile(kSourceData + "/language.ini", c.systemId);
    EXPECT_EQ(Utf16ToUtf8(t->CurrentCode()), c.code) << c.systemId;
  }
  // The build puts the same file next to the executable.
  auto shipped = std::make_unique<LanguageTable>();
  shipped->Load(VELMORANT_BIN_DIR);
  EXPECT_EQ(shipped->LanguageCount(), 3);
  // with the computing preferences, the warnings about untrusted slaves, units and disk,
  // and the registration, tray, log and processor texts
  EXPECT_EQ(shipped->TextCount(), 3 * (125 + 22 + 7 + 13));
}

TEST(ShippedData, CountryList) {
  auto t = std::make_unique<CountryTable>();
  t->Load(kSourceData);
  ASSERT_GE(t->Count(), 250);  // 249 ISO 3166-1 countries and "no country"
  EXPECT_EQ(t->Country(0).code, u"  ");
  EXPECT_FALSE(t->Country(0).fullname.empty());
  std::set<std::u16string> codes;
  for (int i = 1; i < t->Count(); ++i) {
    const CountryEntry& c = t->Country(i);
    EXPECT_EQ(c.code.size(), 2u) << Utf16ToUtf8(c.code);
    EXPECT_FALSE(c.fullname.empty()) << Utf16ToUtf8(c.code);
    codes.insert(c.code);
  }
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(t->Count() - 1));
  EXPECT_EQ(t->Country(t->FindOrAddCountry(u"DE")).fullname, u"Germany");
  EXPECT_EQ(t->Country(t->FindOrAddCountry(u"CN")).fullname, u"China");
  EXPECT_EQ(t->FindOrAddCountry(u"^^"), 0);
}

// The names in German and Chinese come from iso-codes' translations.
TEST(ShippedData, CountryNamesInEveryLanguage) {
  auto t = std::make_unique<CountryTable>();
  t->Load(kSourceData);
  const struct {
    const char16_t* code;
    const char16_t* language;
    const char* name;
  } names[] = {
      {u"DE", u"DE", "Deutschland"}, {u"DE", u"ZH", "德国"},
      {u"DE", u"EN", "Germany"},     {u"FR", u"DE", "Frankreich"},
      {u"CN", u"ZH", "中国"},        {u"US", u"DE", "Vereinigte Staaten"},
      {u"JP", u"ZH", "日本"},        {u"NZ", u"DE", "Neuseeland"},
  };
  for (const auto& n : names) {
    EXPECT_EQ(Utf16ToUtf8(t->DisplayName(t->FindOrAddCountry(n.code), n.language)), n.name)
        << Utf16ToUtf8(n.code) << " " << Utf16ToUtf8(n.language);
  }
  // "No country" is translated too, and nearly every country has a Chinese name.
  EXPECT_NE(t->DisplayName(0, u"DE"), t->Country(0).fullname);
  EXPECT_NE(t->DisplayName(0, u"ZH"), t->Country(0).fullname);
  int chinese = 0;
  for (int i = 1; i < t->Count(); ++i)
    chinese += t->DisplayName(i, u"ZH") != t->Country(i).fullname;
  EXPECT_GT(chinese, 240);
}
