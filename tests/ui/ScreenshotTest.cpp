#include <QImage>
#include <QPixmap>
#include <filesystem>

#include "cache/CacheOperations.h"
#include "log/EventLog.h"
#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CSheet.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

// Renders the main window with each page in front into PNG files of the build
// directory, for a person to look at; the test checks that each picture was made.
class ScreenshotTest : public uitest::UiFixture {};

TEST_F(ScreenshotTest, MainWindowWithEachPage) {
  LoadConfig();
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

  const std::string dir = std::string(UI_SCREENSHOT_DIR);
  std::filesystem::create_directories(dir);
  CSheet& sheet = window.Sheet();
  for (int i = 0; i < sheet.count(); ++i) {
    sheet.setCurrentIndex(i);
    uitest::PumpFor(30);
    const QImage image = window.grab().toImage();
    const std::string file =
        dir + "/main-" + std::to_string(i) + "-" + sheet.tabText(i).toStdString() + ".png";
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
    EXPECT_GT(std::filesystem::file_size(file), 1000u) << file;
  }
}

}  // namespace
}  // namespace velmorant
