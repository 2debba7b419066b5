/*
 * Decides from preferences and observed inputs whether computing pauses, and tells when that
 * decision can change. DecidePause and NextDecisionChange share UserPauseHolds, so both agree on
 * when a timed pause ends. The last three functions edit the stored preferences that the decision
 * reads.
 */
#include "prefs/PauseReason.h"

namespace velmorant {

bool UserPauseHolds(const PreferenceValues& prefs, std::int64_t nowSeconds) {
  // The end is exclusive: with PausedUntil 1000 the pause holds at 999 and is over at 1000. Zero
  // means no end.
  return prefs.Paused && (prefs.PausedUntil == 0 || nowSeconds < prefs.PausedUntil);
}

PauseReason DecidePause(const PreferenceValues& prefs, const PolicyInputs& in) {
  // The order of the tests picks the reason reported when several rules apply.
  if (UserPauseHolds(prefs, in.nowSeconds))
    return prefs.PausedUntil == 0 ? PauseReason::User : PauseReason::UserUntil;
  if (prefs.NotOnBattery && in.onBattery.value_or(false)) return PauseReason::OnBattery;
  // With IdleMinutes 5, an idle time of 299,999 ms pauses and 300,000 ms computes.
  if (prefs.IdleOnly && in.idleTime.has_value() &&
      *in.idleTime < std::chrono::minutes(prefs.IdleMinutes))
    return PauseReason::ComputerInUse;
  if (prefs.BusyPause && in.otherProgramsBusy) return PauseReason::OtherProgramsBusy;
  return PauseReason::None;
}

bool DecisionNeedsInputs(const PreferenceValues& prefs) {
  // The rules that DecidePause weighs with PolicyInputs beside the clock.
  return prefs.NotOnBattery || prefs.IdleOnly || prefs.BusyPause;
}

std::optional<std::int64_t> NextDecisionChange(const PreferenceValues& prefs,
                                               std::int64_t nowSeconds) {
  // The clock enters DecidePause only through the end of the user's pause.
  if (UserPauseHolds(prefs, nowSeconds) && prefs.PausedUntil != 0) return prefs.PausedUntil;
  return std::nullopt;
}

const char16_t* PauseReasonKey(PauseReason reason) {
  switch (reason) {
    case PauseReason::User:
      return u"pausedbyuser";
    case PauseReason::UserUntil:
      return u"pauseduntil";
    case PauseReason::ComputerInUse:
      return u"pausedinuse";
    case PauseReason::OnBattery:
      return u"pausedbattery";
    case PauseReason::OtherProgramsBusy:
      return u"pausedbusy";
    case PauseReason::None:
      break;
  }
  return u"";
}

void PauseComputing(PreferenceStore& store) {
  // Set takes the whole set of values, so the edit starts from the current ones to keep the other
  // preferences.
  PreferenceValues v = store.Get();
  v.Paused = true;
  v.PausedUntil = 0;
  store.Set(v);
}

void PauseComputingFor(PreferenceStore& store, std::int64_t nowSeconds, std::int64_t seconds) {
  PreferenceValues v = store.Get();
  v.Paused = true;
  v.PausedUntil = nowSeconds + seconds;
  store.Set(v);
}

void ResumeComputing(PreferenceStore& store) {
  PreferenceValues v = store.Get();
  v.Paused = false;
  // Clearing the end as well leaves no old time behind for a later pause.
  v.PausedUntil = 0;
  store.Set(v);
}

}  // namespace velmorant
