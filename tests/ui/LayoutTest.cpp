// No text is cut: every page of the main window and the change-user dialog, in each
// shipped language, with the longest values the client shows, at the smallest size the
// window takes, with normal and doubled fonts. The suite runs once more with Qt's scale
// factor at 2.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <filesystem>

#include "ui/CMainDlg.h"
#include "ui/CPage_CPU.h"
#include "ui/CPage_User.h"
#include "ui/CSheet.h"
#include "ui/Cdlgchangeuser.h"
#include "ui/QtText.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

using uitest::PumpFor;

// Where the line edit draws its text: its contents rectangle without the text margins
// and the two pixels it keeps on either side of the text.
int VisibleTextWidth(const QLineEdit& edit) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  const QMargins margins = edit.textMargins();
  return contents.width() - margins.left() - margins.right() - 4;
}

// Every visible text of `root` that does not fit its control, described for the failure.
std::vector<std::string> CutTexts(QWidget& root) {
  std::vector<std::string> cut;
  auto note = [&](QWidget* w, const QString& text, int needed, int has) {
    cut.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                  std::to_string(needed) + " has " + std::to_string(has));
  };
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root) || w->window() != root.window()) continue;
    const QFontMetrics metrics(w->font());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (edit->echoMode() != QLineEdit::Normal || edit->text().isEmpty()) continue;
      const int needed = metrics.horizontalAdvance(edit->text());
      if (needed > VisibleTextWidth(*edit)) note(w, edit->text(), needed, VisibleTextWidth(*edit));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->wordWrap() || label->text().isEmpty()) continue;
      const int needed = metrics.horizontalAdvance(label->text());
      if (needed > label->contentsRect().width()) note(w, label->text(), needed, label->width());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (button->text().isEmpty()) continue;
      const int needed = button->minimumSizeHint().width();
      if (needed > button->width()) note(w, button->text(), needed, button->width());
    }
  }
  return cut;
}

struct LayoutCase {
  const char16_t* language;
  double fontScale;
};

class LayoutTest : public uitest::UiFixture, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    std::filesystem::copy_file(std::string(VELMORANT_SOURCE_DIR) + "/data/country.ini",
                               Path("country.ini"));
    LoadConfig(
        "[User]\nName=abcdefghijklmnopqrst\nCredit=9223372036854775807\n"
        "DownloadNumber=2147483647\nUploadNumber=2147483647\n");
    Client().Languages.SelectLanguage(GetParam().language);
    font_ = QApplication::font();
    QFont bigger = font_;
    bigger.setPointSizeF(font_.pointSizeF() * GetParam().fontScale);
    QApplication::setFont(bigger);
    InstallUserPage();
  }
  void TearDown() override {
    QApplication::setFont(font_);
    SetUserPageFactory({});
    UiFixture::TearDown();
  }
  QFont font_;
};

TEST_P(LayoutTest, NoTextOfTheMainWindowIsCut) {
  Client().DeviceInfo.ProcessorCount = 1;
  Client().DeviceInfo.cpustr = "Intel(R) Xeon(R) Platinum 8480+ CPU @ 2.00GHz";
  MainWindowOptions options;
  options.serverThreads = MainWindowOptions::ServerThreads::None;
  options.trayAvailable = true;
  CMainDlg window(options);
  window.show();
  CPage_CPU& page = *window.Sheet().ProcessorPage(0);
  // The widest values each field shows.
  const struct {
    int id;
    std::u16string text;
  } values[] = {
      {IDC_STATUS, Text(u"waiting")},
      {IDC_WUID, u"wu-000000000000000000001"},
      {IDC_EXPTIME, u"2026-12-31 23:59:59"},
      {IDC_FROM, u"9223372036854775000"},
      {IDC_TO, u"9223372036854775807"},
      {IDC_CURRENT, u"9223372036854775806"},
      {IDC_CPUTIME, u"8760:59:59"},
      {IDC_OPS, u"9223372036854775807"},
      {IDC_PERCENT, u"100.00%"},
      {IDC_AFFINITY, u"CPU0 CPU1 CPU2 CPU3 CPU4 CPU5 CPU6 CPU7"},
      {CPage_CPU::kTimeLeftId, u"36500d 23:59:59"},
  };
  for (const auto& v : values) page.SetText(v.id, v.text);
  for (int id : {IDC_STATUS, IDC_EXPTIME}) {
    // A status or a date that fits at once still fits after a longer one came and went.
    page.SetText(id, u"x");
  }
  for (const auto& v : values) page.SetText(v.id, v.text);
  // The smallest size the window takes: a user may shrink it that far.
  window.resize(1, 1);
  PumpFor(50);
  CSheet& sheet = window.Sheet();
  for (int tab = 0; tab < sheet.count(); ++tab) {
    sheet.setCurrentIndex(tab);
    PumpFor(30);
    SCOPED_TRACE(sheet.tabText(tab).toStdString());
    EXPECT_EQ(CutTexts(*sheet.currentWidget()), std::vector<std::string>{});
  }
  EXPECT_EQ(CutTexts(window), std::vector<std::string>{});
}

TEST_P(LayoutTest, NoTextOfTheChangeUserDialogIsCut) {
  Client().Email.Set(u"someone.with.a.long.address@example.org");
  Cdlgchangeuser dialog;
  dialog.show();
  dialog.resize(1, 1);
  PumpFor(50);
  EXPECT_EQ(CutTexts(dialog), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutTest,
                         ::testing::Values(LayoutCase{u"EN", 1}, LayoutCase{u"DE", 1},
                                           LayoutCase{u"ZH", 1}, LayoutCase{u"EN", 2},
                                           LayoutCase{u"DE", 2}, LayoutCase{u"ZH", 2}),
                         [](const auto& info) {
                           return ToQString(info.param.language).toStdString() + "_font" +
                                  std::to_string(static_cast<int>(info.param.fontScale)) + "x";
                         });

}  // namespace
}  // namespace velmorant
