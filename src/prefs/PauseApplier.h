#pragma once

#include <sys/types.h>

#include <vector>

namespace velmorant {

class ProcessorController;

// The processor slots as the window holds them.
class ProcessorSlots {
 public:
  virtual ~ProcessorSlots() = default;
  virtual int Count() const = 0;
  // The slot's controller, or null when the slot has no page.
  virtual ProcessorController* Controller(int slot) const = 0;
  // Has the slot take a work unit shortly, as its Start does (its timer 1).
  virtual void TakeWorkSoon(int slot) = 0;
};

// Pauses or resumes every slot through the processor control itself: a pause holds
// each slot and stops those that compute or wait for work (their Stop saves the
// checkpoint); a resume releases the holds and starts again the slots whose Enable
// is on. A slot the user stopped has Enable off and so stays stopped; the pause
// never changes Enable. Window thread only.
void ApplyPause(bool paused, ProcessorSlots& slots);

// The slaves of the slots that compute now (for the CPU limit and the load).
std::vector<pid_t> ComputingSlaves(const ProcessorSlots& slots);

}  // namespace velmorant
