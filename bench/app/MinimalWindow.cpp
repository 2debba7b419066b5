// The baselines of the start-up benchmark: the smallest Qt program that shows a
// window, bare or (with a second argument) holding one line of text, which
// makes Qt load its fonts as every real window does. When the window is shown
// it appends a line to the file named by its first argument, as the client's
// window writes its first log line, and ends.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class ShownWindow : public QWidget {
 public:
  explicit ShownWindow(QString marker) : marker_(std::move(marker)) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    QFile file(marker_);
    if (file.open(QIODevice::Append)) file.write("shown\n");
    file.close();
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }

 private:
  QString marker_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  ShownWindow window(QString::fromLocal8Bit(argv[1]));
  if (argc > 2) (new QVBoxLayout(&window))->addWidget(new QLabel(QString::fromLocal8Bit(argv[2])));
  window.resize(400, 300);
  window.show();
  return app.exec();
}
