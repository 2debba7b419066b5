#include <QImage>
#include <QPixmap>
#include <filesystem>

#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CPage_User.h"
#include "ui/CSheet.h"
#include "ui/Cdlgchangeuser.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

// Renders the main window with each page in front, and the change-user dialog, into
// PNG files for a person to look at: in the build directory, or where
// VELMORANT_SCREENSHOT_DIR says (scripts/screenshots.sh makes the README's pictures
// under a real X server that way). The test checks that each picture was made.
class ScreenshotTest : public uitest::UiFixture {
 protected:
  static std::string OutputDirectory() {
    const char* chosen = std::getenv("VELMORANT_SCREENSHOT_DIR");
    return chosen != nullptr && chosen[0] != '\0' ? std::string(chosen)
                                                  : std::string(UI_SCREENSHOT_DIR);
  }

  static void Save(QWidget& widget, const std::string& file) {
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
    EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
  }
};

TEST_F(ScreenshotTest, MainWindowWithEachPage) {
  LoadConfig(
      "[User]\nName=volunteer\nEmail=volunteer@example.org\nCredit=123400000000\n"
      "UploadNumber=1234\nDownloadNumber=1236\nCacheNumber=2\n");
  InstallUserPage();
  Client().DeviceInfo.cpustr = "  Example Processor 3000  ";
  Client().DeviceInfo.freq = 2400;
  Client().DeviceInfo.HasSSE = Client().DeviceInfo.HasSSE2 = 1;
  Client().DeviceInfo.Has64Bit = 1;
  MainWindowOptions options;
  options.serverThreads = MainWindowOptions::ServerThreads::None;
  options.trayAvailable = true;
  CMainDlg window(options);
  window.show();
  // A processor page with numbers on it, and a few log lines.
  ProcessorRuntime& rt = Client().ProcessorRuntime[0];
  rt.From = 1000000;
  rt.Current = 1375000;
  rt.To = 2000000;
  rt.CpuTime = 754000000;
  rt.Opn = 28711;
  window.Sheet().ProcessorPage(0)->SetText(1004, u"wu-20261218-0042");
  window.Sheet().ProcessorPage(0)->SendRefreshCpu();
  WriteLog(LOG_INFO, CH_GLOBAL, std::string_view("an information"));
  WriteLog(LOG_WARN, CH_PROCESSOR, std::string_view("a warning"));
  WriteLog(LOG_ERROR, CH_UPLOAD, std::string_view("an error"));
  uitest::PumpFor(1300);  // the log view's first wake

  const std::string dir = OutputDirectory();
  std::filesystem::create_directories(dir);
  CSheet& sheet = window.Sheet();
  for (int i = 0; i < sheet.count(); ++i) {
    sheet.setCurrentIndex(i);
    uitest::PumpFor(30);
    Save(window,
         dir + "/main-" + std::to_string(i) + "-" + sheet.tabText(i).toStdString() + ".png");
  }
}

TEST_F(ScreenshotTest, ChangeUserDialog) {
  LoadConfig();
  std::filesystem::copy_file(std::string(VELMORANT_BIN_DIR) + "/country.ini", Path("country.ini"),
                             std::filesystem::copy_options::overwrite_existing);
  Cdlgchangeuser dialog;
  dialog.show();
  uitest::PumpFor(30);
  const std::string dir = OutputDirectory();
  std::filesystem::create_directories(dir);
  Save(dialog, dir + "/change-user.png");
}

}  // namespace
}  // namespace velmorant
