#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "prefs/Preferences.h"

namespace velmorant {

// Why computing is paused; None computes.
enum class PauseReason {
  None,
  User,              // the user's pause, until resumed
  UserUntil,         // the user's pause for a while (PausedUntil)
  ComputerInUse,     // "only while idle" and input came too recently
  OnBattery,         // "not on battery" and the machine runs on its battery
  OtherProgramsBusy  // other programs have used the processors for a while
};

// What the monitor has found out. Unknown idle time (no source) and unknown battery
// (no service) never pause.
struct PolicyInputs {
  std::int64_t nowSeconds = 0;  // since the epoch
  std::optional<std::chrono::milliseconds> idleTime;
  std::optional<bool> onBattery;
  bool otherProgramsBusy = false;
};

// The one place that weighs the preferences: the user's pause first, then the
// battery, the idle rule and the other programs.
PauseReason DecidePause(const PreferenceValues& prefs, const PolicyInputs& inputs);

// Whether DecidePause looks at an observed input with these preferences: the idle
// time, the battery or the other programs' load. Without one the decision follows
// from the preferences and the clock alone, and nothing needs sampling.
bool DecisionNeedsInputs(const PreferenceValues& prefs);

// The first moment (seconds since the epoch) after `nowSeconds` at which the clock
// alone changes the decision, a pause for a while that ends; nothing when it never
// does.
std::optional<std::int64_t> NextDecisionChange(const PreferenceValues& prefs,
                                               std::int64_t nowSeconds);

// Whether the user's own pause holds at `nowSeconds` (a pause for a while ends by
// itself once its time has passed).
bool UserPauseHolds(const PreferenceValues& prefs, std::int64_t nowSeconds);

// The language key that names a reason ("" for None).
const char16_t* PauseReasonKey(PauseReason reason);

// The user's pause: until resumed, or for `seconds` from `nowSeconds`.
void PauseComputing(PreferenceStore& store);
void PauseComputingFor(PreferenceStore& store, std::int64_t nowSeconds, std::int64_t seconds);
void ResumeComputing(PreferenceStore& store);

constexpr std::int64_t kPauseHourSeconds = 3600;

}  // namespace velmorant
