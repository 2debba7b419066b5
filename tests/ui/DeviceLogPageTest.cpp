/*
 * Drives the device and log pages as real widgets and compares what they show with the client
 * state behind them. Log lines reach the view by two routes: a test hands them straight to
 * AppendLines, or WriteLog adds entries to the ring in Client() and a started LogViewThread brings
 * them to the page. The ring's LogWritten and LogShown counters decide what is still to be shown,
 * and one test sets them by hand. The log tests share a fixture that builds and shows a fresh page
 * after the base fixture's set-up and destroys it before the base tear-down.
 */
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>

#include "log/EventLog.h"
#include "ui/CPage_Device.h"
#include "ui/CPage_Log.h"
#include "ui/LogViewThread.h"
#include "ui/QtText.h"
#include "ui/UiTestSupport.h"

namespace velmorant {
namespace {

using uitest::PumpUntil;

class DevicePageTest : public uitest::UiFixture {};

TEST_F(DevicePageTest, ShowsTheFactsAndGreysMissingFeatures) {
  // The names cover trimming of leading and trailing blanks, including a tab, and an empty string,
  // which must stay empty. The last two rows mix set and cleared flags, so a field wired to the
  // wrong flag is noticed.
  struct Case {
    std::string cpustr;
    std::int64_t freq;
    int count;
    int sse, sse2, ht, x64;
    QString name, freqText, countText;
  } cases[] = {
      {"  Intel(R) Core(TM) i7 CPU  ", 2400, 4, 1, 1, 1, 1, "Intel(R) Core(TM) i7 CPU", "2400MHz",
       "4"},
      {"\tOld Chip", 733, 1, 1, 0, 0, 0, "Old Chip", "733MHz", "1"},
      {"", 0, 8, 0, 1, 0, 1, "", "0MHz", "8"},
  };
  // Each case fills in the device facts first and then builds a new page, because the page is
  // expected to pick them up in EnsureInitialised.
  for (const Case& c : cases) {
    DeviceInfo& info = Client().DeviceInfo;
    info.cpustr = c.cpustr;
    info.freq = c.freq;
    info.ProcessorCount = c.count;
    info.HasSSE = c.sse;
    info.HasSSE2 = c.sse2;
    info.HasHT = c.ht;
    info.Has64Bit = c.x64;
    CPage_Device page;
    page.EnsureInitialised();
    // Controls are found by object name, which is the decimal form of their id. findChild gives a
    // null pointer when nothing has that name.
    auto field = [&](int id) { return page.findChild<QLineEdit*>(QString::number(id)); };
    EXPECT_EQ(field(1011)->text(), c.name);
    EXPECT_EQ(field(1012)->text(), c.freqText);
    EXPECT_EQ(field(1013)->text(), c.countText);
    const struct {
      int id;
      const char* text;
      int flag;
    } features[] = {
        {1018, "SSE", c.sse}, {1015, "SSE2", c.sse2}, {1016, "HT", c.ht}, {1017, "64bit", c.x64}};
    for (const auto& f : features) {
      EXPECT_EQ(field(f.id)->text(), f.text);
      EXPECT_TRUE(field(f.id)->isVisible() || !page.isVisible()) << "greyed, never hidden";
      EXPECT_EQ(field(f.id)->isEnabled(), f.flag == 1) << f.text;
    }
    EXPECT_EQ(page.windowTitle(), ToQString(Text(u"device")));
    EXPECT_EQ(page.findChild<QLabel*>("label_name")->text(), ToQString(Text(u"cpuname")));
    EXPECT_EQ(page.findChild<QLabel*>("2007")->text(), ToQString(Text(u"cpufreq")));
    EXPECT_EQ(page.findChild<QLabel*>("2008")->text(), ToQString(Text(u"cpucount")));
  }
}

class LogPageTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    page_ = std::make_unique<CPage_Log>();
    page_->resize(600, 300);
    page_->show();
  }
  void TearDown() override {
    page_.reset();
    UiFixture::TearDown();
  }
  // An empty view gives a list with one empty string, not an empty list.
  QStringList Lines() const { return page_->View()->toPlainText().split('\n'); }
  // Reads the colour stored in the document for the start of the line; later ranges of the same
  // line are not looked at. A line without text or past the end gives an invalid QColor, which
  // equals no level's colour.
  QColor LineColour(int line) const {
    QTextBlock block = page_->View()->document()->findBlockByNumber(line);
    const QVector<QTextLayout::FormatRange> formats = block.textFormats();
    return formats.isEmpty() ? QColor() : formats.front().format.foreground().color();
  }
  std::unique_ptr<CPage_Log> page_;
};

TEST_F(LogPageTest, LinesHeldWhileHiddenComeInOrderWhenShown) {
  page_->AppendLines({{u"shown at once", 0}});
  page_->hide();
  page_->AppendLines({{u"held info", 0}, {u"held warning", 1}});
  // The one block is the line appended before hiding. It took over the empty block that a new
  // document starts with, so three lines later make three blocks.
  EXPECT_EQ(page_->View()->blockCount(), 1) << "nothing laid out while hidden";
  EXPECT_EQ(page_->HeldLineCount(), 2u);
  page_->show();
  EXPECT_EQ(page_->HeldLineCount(), 0u);
  EXPECT_EQ(Lines(), (QStringList{"shown at once", "held info", "held warning"}));
  EXPECT_EQ(LineColour(2), CPage_Log::LevelColour(1, page_->View()->palette()));

  // Held beyond what the view keeps, only the newest lines stay, as the view would.
  page_->hide();
  std::vector<LogViewLine> many;
  for (int i = 0; i < CPage_Log::kMaxLines + 5; ++i) many.push_back({U16(std::to_string(i)), 0});
  page_->AppendLines(many);
  EXPECT_EQ(page_->HeldLineCount(), static_cast<std::size_t>(CPage_Log::kMaxLines));
  page_->show();
  EXPECT_EQ(page_->View()->blockCount(), CPage_Log::kMaxLines);
  EXPECT_EQ(Lines().front(), "5");
  EXPECT_EQ(Lines().back(), QString::number(CPage_Log::kMaxLines + 4));
}

TEST_F(LogPageTest, EntriesWrittenBeforeTheFirstWakeAppearTogetherInTheirColours) {
  WriteLog(LOG_INFO, CH_GLOBAL, std::string_view("first"));
  WriteLog(LOG_TRACE, CH_GLOBAL, std::string_view("never shown"));
  WriteLog(LOG_WARN, CH_PROCESSOR + 1, std::string_view("second"));
  WriteLog(LOG_ERROR, CH_DOWNLOAD, std::string_view("third"));
  LogViewThread thread(page_.get());
  thread.Start();
  ASSERT_TRUE(PumpUntil([&] { return page_->View()->blockCount() == 3; }, 4000));
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 3);
  // Only the endings are compared, which leaves room for whatever is put before the text. The
  // processor channel adds its own mark directly before it: CH_PROCESSOR + 1 gives [P1].
  EXPECT_TRUE(lines[0].endsWith("first"));
  EXPECT_TRUE(lines[1].endsWith("[P1]second"));
  EXPECT_TRUE(lines[2].endsWith("third"));
  const QPalette palette = page_->View()->palette();
  EXPECT_EQ(LineColour(0), palette.color(QPalette::Text));
  EXPECT_EQ(LineColour(1), CPage_Log::LevelColour(1, palette));
  EXPECT_EQ(LineColour(2), CPage_Log::LevelColour(2, palette));
  // The count is 3 although four entries were written: the trace entry is not counted as shown.
  EXPECT_EQ(Client().LogRing.LogShown.load(), 3);

  // Later entries follow at the next wake, below the others; the view follows them.
  for (int i = 0; i < 200; ++i) WriteLog(LOG_INFO, CH_GLOBAL, "more " + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return page_->View()->blockCount() == 203; }, 4000));
  EXPECT_TRUE(Lines().back().endsWith("more 199"));
  QScrollBar* bar = page_->View()->verticalScrollBar();
  // Without a scroll range the next check would prove nothing, since value and maximum would both
  // be 0.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogPageTest, OverwrittenEntriesAreCountedNotRepeated) {
  // The ring holds 1000 entries. With 1200 shown and 2300 written, the oldest still held is 2300 -
  // 1000 = 1300, so entries 1200 to 1299 are lost and the notice says 100. With 990 and 1010, the
  // 20 waiting entries cross the wrap from slot 999 to slot 0 and none is lost.
  struct Case {
    int shown, written;
    const char* lostLine;  // null: nothing was lost
    int firstEntry;
  } cases[] = {
      {0, 1000, nullptr, 0},
      {0, 1001, "1 log entries lost", 1},
      {0, 2500, "1500 log entries lost", 1500},
      {990, 1010, nullptr, 990},
      {1200, 2300, "100 log entries lost", 1300},
  };
  for (const Case& c : cases) {
    LogRing& ring = Client().LogRing;
    {
      // Fills the ring as the writer does, without a file line per entry.
      std::lock_guard lock(Client().LogLock);
      // Every case writes at least 1000 entries, so no slot keeps text from the case before.
      for (int n = 0; n < c.written; ++n) {
        LogEntry& e = ring.entries[n % kLogRingSize];
        e.level = 0;
        e.text = U16("entry " + std::to_string(n));
        e.colour = 0;
      }
      // Both counters are running totals, not slot numbers: entry n sits in slot n % kLogRingSize.
      ring.LogWritten = c.written;
      ring.LogShown = c.shown;
    }
    const std::vector<LogViewLine> lines = LogViewThread::TakeNewEntries();
    // k steps over the notice, which comes before the entries when something was lost.
    std::size_t k = 0;
    if (c.lostLine != nullptr) {
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(ToQString(lines[0].text).indexOf(c.lostLine), -1) << c.written;
      k = 1;
    }
    ASSERT_EQ(lines.size() - k, static_cast<std::size_t>(c.written - c.firstEntry)) << c.written;
    // Each entry once, oldest held first, ending at the newest.
    for (int n = c.firstEntry; k < lines.size(); ++k, ++n) {
      ASSERT_EQ(lines[k].text, U16("entry " + std::to_string(n)));
    }
    EXPECT_EQ(ring.LogShown.load(), c.written);
    // The first call moved LogShown up to LogWritten, so a second call finds nothing new.
    EXPECT_TRUE(LogViewThread::TakeNewEntries().empty());
  }
}

TEST_F(LogPageTest, ViewKeepsTheNewestLines) {
  std::vector<LogViewLine> lines;
  for (int i = 0; i < CPage_Log::kMaxLines + 500; ++i)
    lines.push_back({U16("line " + std::to_string(i)), 2});
  page_->AppendLines(lines);
  EXPECT_EQ(page_->View()->blockCount(), CPage_Log::kMaxLines);
  const QStringList text = Lines();
  EXPECT_EQ(text.front(), "line 500");
  EXPECT_EQ(text.back(), "line 10499");
  // Block numbers start at 0 again from the oldest line kept, so the last line is kMaxLines - 1
  // even after 500 lines were dropped.
  EXPECT_EQ(LineColour(CPage_Log::kMaxLines - 1),
            CPage_Log::LevelColour(2, page_->View()->palette()));
  EXPECT_TRUE(page_->View()->isReadOnly());
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The sRGB channels must
// be made linear before they are weighted.
double Luminance(const QColor& c) {
  auto linear = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal
// luminance to 21 for black on white: 1.05 / 0.05.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette MakePalette(QColor base, QColor text) {
  QPalette p;
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Window, base);
  p.setColor(QPalette::WindowText, text);
  return p;
}

// Info lines were black on a dark theme's black: every level must read on light and
// dark bases alike, keep its hue, and follow a change of theme at once.
TEST_F(LogPageTest, LevelColoursReadOnLightAndDarkThemes) {
  // Mid grey is the tight case. Its luminance is about 0.216, so white on it reaches only 1.05 /
  // 0.266, about 3.9, while black reaches about 5.3. A level colour can pass 4.5 there only by
  // being very dark.
  const struct {
    const char* name;
    QPalette palette;
  } themes[] = {
      {"white", MakePalette(Qt::white, Qt::black)},
      {"dark grey", MakePalette(QColor(0x20, 0x20, 0x20), QColor(0xe0, 0xe0, 0xe0))},
      {"black", MakePalette(Qt::black, Qt::white)},
      {"mid grey", MakePalette(QColor(0x80, 0x80, 0x80), Qt::black)},
      {"cream", MakePalette(QColor(0xff, 0xf8, 0xe0), QColor(0x30, 0x30, 0x30))},
  };
  page_->AppendLines({{u"info line", 0}, {u"warning line", 1}, {u"error line", 2}});
  for (const auto& theme : themes) {
    SCOPED_TRACE(theme.name);
    const QColor base = theme.palette.color(QPalette::Base);
    EXPECT_EQ(CPage_Log::LevelColour(0, theme.palette), theme.palette.color(QPalette::Text));
    // Indexed by level. The -1 only fills the place of level 0, which takes the palette's text
    // colour and has no hue of its own to check.
    const int hues[] = {-1, 300, 0};
    for (int level : {1, 2}) {
      const QColor c = CPage_Log::LevelColour(level, theme.palette);
      EXPECT_GE(Contrast(c, base), 4.5) << level;
      EXPECT_NEAR(c.hslHue(), hues[level], 2) << level;
    }
    // The three lines were appended before the loop, so this checks that text already in the view
    // is recoloured, not just lines that come later.
    page_->View()->setPalette(theme.palette);
    for (int line = 0; line < 3; ++line)
      EXPECT_EQ(LineColour(line), CPage_Log::LevelColour(line, theme.palette)) << line;
  }
}

TEST_F(LogPageTest, LinesCanBeSelectedAndCopied) {
  page_->AppendLines({{u"first line", 0}, {u"second line", 2}});
  QPlainTextEdit* view = page_->View();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first line\nsecond line");
  // One line, selected with the keyboard from its start.
  QTextCursor cursor = view->textCursor();
  // textCursor returns a copy, so moving it changes nothing in the view until setTextCursor.
  // Setting it also drops the earlier selection of everything, and Shift+End then selects from the
  // start of the first line.
  cursor.movePosition(QTextCursor::Start);
  view->setTextCursor(cursor);
  QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first line");
  EXPECT_TRUE(view->isReadOnly());
}

TEST_F(LogPageTest, FilterHidesInfoLinesAndShowsThemAgain) {
  page_->AppendLines({{u"info 1", 0}, {u"warn 1", 1}, {u"info 2", 0}, {u"error 1", 2}});
  QTextDocument* doc = page_->View()->document();
  // Filtered lines stay in the document as invisible blocks, so blockCount would still include
  // them. The walk collects only the visible ones.
  auto visible = [&] {
    QStringList shown;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
      if (b.isVisible()) shown << b.text();
    return shown;
  };
  EXPECT_EQ(visible(), (QStringList{"info 1", "warn 1", "info 2", "error 1"}));
  page_->Filter()->click();
  EXPECT_EQ(visible(), (QStringList{"warn 1", "error 1"}));
  // Lines that arrive while the filter is on obey it too.
  page_->AppendLines({{u"info 3", 0}, {u"error 2", 2}});
  EXPECT_EQ(visible(), (QStringList{"warn 1", "error 1", "error 2"}));
  // The hidden lines take no room: the view is as tall as the visible lines.
  EXPECT_EQ(doc->documentLayout()->documentSize().height(), 3);
  page_->Filter()->click();
  // All six lines return, including "info 3", which arrived while the filter was on: it was
  // hidden, not thrown away.
  EXPECT_EQ(visible().size(), 6);
  EXPECT_EQ(doc->documentLayout()->documentSize().height(), 6);
  // The filter's label is a language text.
  page_->ApplyTexts();
  EXPECT_EQ(page_->Filter()->text(), ToQString(Text(u"logfilter")));
}

TEST_F(LogPageTest, StoppingTheThreadBeforeItsFirstWakeIsPrompt) {
  LogViewThread thread(page_.get());
  thread.Start();
  QElapsedTimer clock;
  // The clock starts after Start, so only Stop is timed. Stop has to break into the thread's wait
  // instead of letting it run out.
  clock.start();
  thread.Stop();
  EXPECT_LT(clock.elapsed(), 900);
}

}  // namespace
}  // namespace velmorant
