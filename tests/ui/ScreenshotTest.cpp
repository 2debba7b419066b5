// Pictures of the client at work for a person to look at, taken from a real run: the
// reference server with a small computation on loopback, a registered user, the real
// compute slave on two processors, the real download and upload threads. Once units
// have been computed and credited, every page is taken in English, German and Chinese,
// in the desktop's palette and in a dark one, and the change-user dialog in each
// language. They go into the build directory, or where VELMORANT_SCREENSHOT_DIR says
// (scripts/screenshots.sh makes the README's pictures under a real X server that way,
// once at scale 1 and once at scale 2). The test checks that each picture was made and
// shows what it should: computing processors, a credit, the page's own language.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <filesystem>
#include <memory>

#include "app/ChildProcess.h"
#include "net/ServerProtocol.h"
#include "settings/SettingsStore.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CPage_Device.h"
#include "ui/CPage_Log.h"
#include "ui/CPage_User.h"
#include "ui/CSheet.h"
#include "ui/Cdlgchangeuser.h"
#include "ui/QtText.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

// Wide enough that a unit takes its slave a few seconds on this range: the pictures
// catch processors in the middle of their units.
constexpr std::int64_t kWidth = 20000000000;

QPalette DarkPalette() {
  QPalette p;
  const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
  return p;
}

class ScreenshotTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    dir_out_ = OutputDirectory();
    std::filesystem::create_directories(dir_out_);
    std::filesystem::copy_file(std::string(VELMORANT_BIN_DIR) + "/country.ini",
                               Path("country.ini"));
    style_ = QApplication::style()->name();
    palette_ = QApplication::palette();
  }
  void TearDown() override {
    UseTheme(false);
    SetUserPageFactory({});
    UiFixture::TearDown();
  }

  static std::string OutputDirectory() {
    const char* chosen = std::getenv("VELMORANT_SCREENSHOT_DIR");
    return chosen != nullptr && chosen[0] != '\0' ? std::string(chosen)
                                                  : std::string(UI_SCREENSHOT_DIR);
  }
  // "1x" or "2x", from the screen's scale.
  static std::string Scale() {
    return std::to_string(static_cast<int>(qApp->devicePixelRatio() + 0.5)) + "x";
  }

  // Dark: Fusion with a dark palette; otherwise the style and palette the test began with.
  void UseTheme(bool dark) {
    if (dark) {
      QApplication::setStyle(QStyleFactory::create("Fusion"));
      QApplication::setPalette(DarkPalette());
    } else {
      QApplication::setStyle(QStyleFactory::create(style_));
      QApplication::setPalette(palette_);
    }
  }

  void Save(QWidget& widget, const std::string& name) {
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    const std::string file = dir_out_ + "/" + name + ".png";
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
    EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
    ++saved_;
  }

  int StartServer() {
    server_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{std::string(VELMORANT_BIN_DIR) + "/velmorant-server", "--listen",
                                 "127.0.0.1:0", "--db", Path("server.db"), "--param", "1",
                                 "--start", "1000000000000", "--width", std::to_string(kWidth),
                                 "--units", "40"},
        Path("server.out"));
    return uitest::ListeningPort(Path("server.out"), std::chrono::seconds(10));
  }

  std::string dir_out_;
  QString style_;
  QPalette palette_;
  int saved_ = 0;
  std::unique_ptr<testing::ChildProcess> server_;
};

const struct {
  const char16_t* code;
  const char* file;
} kLanguages[] = {{u"EN", "en"}, {u"DE", "de"}, {u"ZH", "zh"}};

std::string PageName(CSheet& sheet, int index) {
  QWidget* page = sheet.widget(index);
  if (page == sheet.UserPage()) return "user";
  if (page == sheet.DevicePage()) return "device";
  if (page == sheet.LogPage()) return "log";
  return page->objectName().toLower().toStdString();  // "p0", "p1"
}

TEST_F(ScreenshotTest, EveryPageOfARealRunInEachLanguageAndPalette) {
  const int port = StartServer();
  ASSERT_GT(port, 0) << uitest::ReadText(Path("server.out"));
  InstallSlave();
  LoadConfig("Server=127.0.0.1:" + std::to_string(port) +
             "\nCache_Low=4\nCache_High=6\n[User]\nName=volunteer\nEmail=volunteer@example.org\n");
  ASSERT_EQ(adduser(u"volunteer", u"s3cret", u"volunteer@example.org", u"NZ"), 0);
  Client().Password.Set(u"s3cret");
  Client().Ballon = false;
  InstallUserPage();
  MainWindowOptions options;
  options.serverThreads = MainWindowOptions::ServerThreads::Window;
  options.serverTiming.startDelay = std::chrono::milliseconds(0);
  options.trayAvailable = true;
  CMainDlg window(options);
  window.show();
  // Work done and credited, and both processors in the middle of a unit.
  auto computing = [] {
    for (int slot : {0, 1}) {
      const ProcessorRuntime& rt = Client().ProcessorRuntime[slot];
      if (rt.State.load() != Processing || rt.Current.load() == rt.From.load()) return false;
    }
    return true;
  };
  ASSERT_TRUE(uitest::PumpUntil([&] { return Client().Credit.load() > 0 && computing(); }, 90000))
      << uitest::ReadText(Path("GUILog.txt"));
  window.RefreshUserPage();
  uitest::PumpFor(1200);  // a progress refresh and the log view's wake

  auto* user = dynamic_cast<CPage_User*>(window.Sheet().UserPage());
  ASSERT_NE(user, nullptr);
  QComboBox* languages = user->findChild<QComboBox*>("1028");
  CSheet& sheet = window.Sheet();
  for (const auto& language : kLanguages) {
    // The list holds the languages in table order.
    int index = -1;
    for (int i = 0; i < Client().Languages.LanguageCount(); ++i)
      if (Client().Languages.Language(i).code == language.code) index = i;
    ASSERT_GE(index, 0);
    languages->setCurrentIndex(index);  // the user's own way to change the language
    ASSERT_EQ(Client().Languages.CurrentCode(), language.code);
    for (bool dark : {false, true}) {
      UseTheme(dark);
      for (int i = 0; i < sheet.count(); ++i) {
        sheet.setCurrentIndex(i);
        uitest::PumpFor(40);
        EXPECT_EQ(sheet.tabText(0), ToQString(Client().Languages.Lookup(u"user")));
        Save(window, std::string(language.file) + "-" + Scale() + (dark ? "-dark-" : "-") +
                         std::to_string(i) + "-" + PageName(sheet, i));
      }
    }
  }
  // The user page showed the credit the server granted.
  EXPECT_NE(user->findChild<QLineEdit*>("1012")->text(), "0");
  EXPECT_EQ(saved_, 3 * 2 * sheet.count());
}

TEST_F(ScreenshotTest, ChangeUserDialogInEachLanguage) {
  LoadConfig("[User]\nName=volunteer\nEmail=volunteer@example.org\n");
  for (const auto& language : kLanguages) {
    Client().Languages.SelectLanguage(language.code);
    for (bool dark : {false, true}) {
      UseTheme(dark);
      Cdlgchangeuser dialog;
      dialog.show();
      uitest::PumpFor(30);
      Save(dialog,
           std::string(language.file) + "-" + Scale() + (dark ? "-dark" : "") + "-change-user");
    }
  }
  EXPECT_EQ(saved_, 6);
}

}  // namespace
}  // namespace velmorant
