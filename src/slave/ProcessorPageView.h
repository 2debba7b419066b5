#pragma once

#include <string>

namespace velmorant {

// What the processor's controller and its monitor threads do to the processor page.
// The CPage_CPU widget implements it on the window thread; tests record the calls.
// Any thread may call; the widget carries each call out on the window thread. Only
// SendRefreshCpu waits for the window thread: every other call from another thread is
// queued and returns at once (the monitor threads call them while the window thread may
// be waiting for a slave). Text and ButtonCaption are read on the window thread only.
class ProcessorPageView {
 public:
  virtual ~ProcessorPageView() = default;

  // Edit fields by control id: 1003 status, 1004 ID, 1005 From, 1006 To, 1007 Current,
  // 1008 CPU time, 1009 OPs, 1010 Percent, 1011 expiry, 1013 affinity; labels by their
  // ids (2007..2010, 1022..1027, and 0 for the "Status" label).
  virtual void SetText(int controlId, const std::u16string& text) = 0;
  virtual std::u16string Text(int controlId) const = 0;
  virtual void SetProgress(int position) = 0;  // 0..10000

  virtual void SetButtonCaption(const std::u16string& caption) = 0;
  virtual std::u16string ButtonCaption() const = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;
  // Repaints the page at once (the "stopping" status before a blocking stop).
  virtual void Repaint() = 0;

  // Single-shot timer of the page; re-arming restarts it. Fires on the window thread.
  virtual void SetTimer(int timerId, int milliseconds) = 0;
  virtual void KillTimer(int timerId) = 0;

  // WM_REFRESHCPU: calls the controller's OnRefreshCPU on the window thread and returns
  // after it; directly when already there. Once the page is being destroyed it must
  // return without waiting, because the controller's destructor joins the caller.
  virtual void SendRefreshCpu() = 0;
};

// A page that takes every call and shows nothing: what the controller talks to once no
// page may be reached any more, and what measurements of the channel use.
class NullProcessorPageView final : public ProcessorPageView {
 public:
  void SetText(int, const std::u16string&) override {}
  std::u16string Text(int) const override { return {}; }
  void SetProgress(int) override {}
  void SetButtonCaption(const std::u16string&) override {}
  std::u16string ButtonCaption() const override { return {}; }
  void SetButtonEnabled(bool) override {}
  void Repaint() override {}
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  void SendRefreshCpu() override {}
};

// Control ids of the processor page.
enum ProcessorPageControl : int {
  IDC_STATUS_LABEL = 0,
  IDC_PROGRESS = 1002,
  IDC_STATUS = 1003,
  IDC_WUID = 1004,
  IDC_FROM = 1005,
  IDC_TO = 1006,
  IDC_CURRENT = 1007,
  IDC_CPUTIME = 1008,
  IDC_OPS = 1009,
  IDC_PERCENT = 1010,
  IDC_EXPTIME = 1011,
  IDC_STARTSTOP = 1012,
  IDC_AFFINITY = 1013,
  IDC_LABEL_ID = 2007,
  IDC_LABEL_EXPTIME = 2008,
  IDC_LABEL_FROM = 2009,
  IDC_LABEL_TO = 2010,
  IDC_LABEL_CURRENT = 1022,
  IDC_LABEL_CPUTIME = 1023,
  IDC_LABEL_OPS = 1024,
  IDC_LABEL_PERCENT = 1025,
  IDC_LABEL_PROGRESS = 1026,
  IDC_LABEL_AFFINITY = 1027,
};

}  // namespace velmorant
