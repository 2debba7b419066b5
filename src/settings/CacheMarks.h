#pragma once

#include <cstdint>

namespace velmorant {

// The processor slots that compute: below the processor count (at most eight), with
// Init and Enable on.
int EnabledProcessorSlots();

// For a freshly registered client: on a machine with more enabled processors than the
// default high mark, raises both marks so that every enabled processor has a unit and
// one waits behind it (twice the processors; the low mark as high, so that each finished
// unit is replaced at once). Marks already higher stay. True when a mark changed.
bool FitCacheMarksToProcessors(int enabledProcessors);

}  // namespace velmorant
