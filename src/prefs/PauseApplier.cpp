/*
 * Carries a pause decision to the processor slots and lists the slaves at work. ApplyPause acts on
 * a slot only when its hold changes, so repeating the same decision stops or starts nothing.
 */
#include "prefs/PauseApplier.h"

#include "slave/ProcessorController.h"
#include "state/ClientState.h"

namespace velmorant {

void ApplyPause(bool paused, ProcessorSlots& slots) {
  ClientState& client = Client();
  for (int i = 0; i < slots.Count(); ++i) {
    ProcessorController* controller = slots.Controller(i);
    if (controller == nullptr) continue;
    // Must be read before SetHeld, which would hide whether this call changes the hold.
    const bool wasHeld = controller->Held();
    controller->SetHeld(paused);
    const std::int32_t state = client.ProcessorRuntime[i].State.load();
    const bool enabled = client.ProcessorSettings[i].Enable.load();
    if (paused && !wasHeld) {
      if (state == Processing || state == Waiting) controller->StopComp();
      // Shows the slot as paused (the hold refuses the work unit).
      if (enabled && client.ProcessorRuntime[i].State.load() == Ready) controller->AssignAndBegin();
    } else if (!paused && wasHeld) {
      // Init and Ready are required as well as Enable, so a slot in another state is left as it
      // is.
      if (enabled && client.ProcessorSettings[i].Init.load() && state == Ready)
        slots.TakeWorkSoon(i);
    }
  }
}

std::vector<pid_t> ComputingSlaves(const ProcessorSlots& slots) {
  std::vector<pid_t> pids;
  for (int i = 0; i < slots.Count(); ++i) {
    if (Client().ProcessorRuntime[i].State.load() != Processing) continue;
    if (ProcessorController* controller = slots.Controller(i)) {
      const pid_t pid = controller->SlavePid();
      // Zero and negative numbers are left out, because they do not name a single process.
      if (pid > 0) pids.push_back(pid);
    }
  }
  return pids;
}

}  // namespace velmorant
