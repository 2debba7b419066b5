#pragma once

#include "slave/ProcessorPageView.h"
#include "slave/SlaveChannel.h"

namespace velmorant {

// The controller of one processor slot: launches its slave, takes work units from
// the cache, begins and stops them and formats their progress. Its page (the
// CPage_CPU widget, or a test double) implements ProcessorPageView; all operations
// below run on the window thread, timers and clicks are forwarded to them.
class ProcessorController {
 public:
  explicit ProcessorController(int processorIndex);
  ~ProcessorController();
  ProcessorController(const ProcessorController&) = delete;
  ProcessorController& operator=(const ProcessorController&) = delete;

  void AttachView(ProcessorPageView* view);
  int Index() const;

  void OnInitDialog();
  void OnTimer(int timerId);
  int InitSlave();
  int AssignAndBegin();
  int BeginComp(const WorkUnitValues& values);
  int StopComp();
  void OnStartStop();
  int OnRefreshCPU();
  void ApplyTexts(bool relabel);
};

}  // namespace velmorant
