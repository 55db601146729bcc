/*
 * Decides from the time since earlier recoveries whether a dead renderer or browser gets another
 * try. Refusals record nothing, so they don't prolong the wait.
 */
#include "host/engine_recovery.h"

#include <utility>

namespace valdenne::host {

RecoveryBudget::RecoveryBudget(SteadyClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

RecoveryBudget::RendererVerdict RecoveryBudget::RendererDied() {
  const auto now = clock_();
  if (lastRecovery_ && now - *lastRecovery_ < kSettleTime) return RendererVerdict::KeepsFailing;
  while (!reloads_.empty() && now - reloads_.front() >= kReloadWindow) reloads_.pop_front();
  // Reloads at 0 s and 20 s fill the window: a death at 40 s is refused, one at 60 s reloads, the
  // first having dropped out.
  if (reloads_.size() >= static_cast<std::size_t>(kReloadsPerWindow)) {
    return RendererVerdict::KeepsFailing;
  }
  reloads_.push_back(now);
  lastRecovery_ = now;
  return RendererVerdict::Reload;
}

RecoveryBudget::BrowserVerdict RecoveryBudget::BrowserDied() {
  const auto now = clock_();
  if (lastRestart_ && now - *lastRestart_ < kRestartWindow) return BrowserVerdict::GiveUp;
  lastRestart_ = now;
  lastRecovery_ = now;
  return BrowserVerdict::Restart;
}

}  // namespace valdenne::host
