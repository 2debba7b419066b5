#include "app/ResponsiveWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <thread>

namespace velmorant {

int WaitKeepingWindowsAlive(const std::function<int()>& work) {
  if (QCoreApplication::instance() == nullptr) return work();
  QEventLoop loop;
  int result = 0;
  std::thread worker([&] {
    result = work();
    // Queued, so a quit that comes before the loop runs still ends it.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return result;
}

}  // namespace velmorant
