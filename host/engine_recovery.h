#pragma once

// How far the shell goes to bring a window's engine back after one of its processes died:
// budgets of automatic reloads and restarts, counted on an injectable clock. One per
// window; main thread only (a member of the window's entry).

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace valdenne::host {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class RecoveryBudget {
 public:
  // A document that dies again this soon after the last recovery is left to its error page.
  static constexpr std::chrono::seconds kSettleTime{10};
  // At most kReloadsPerWindow automatic reloads within kReloadWindow, rolling.
  static constexpr int kReloadsPerWindow = 2;
  static constexpr std::chrono::seconds kReloadWindow{60};
  // A browser that dies again within this of the last restart is not restarted.
  static constexpr std::chrono::seconds kRestartWindow{120};

  enum class RendererVerdict { Reload, KeepsFailing };
  enum class BrowserVerdict { Restart, GiveUp };

  explicit RecoveryBudget(SteadyClock clock);

  // The top document's renderer died: whether it is reloaded. A reload counts.
  RendererVerdict RendererDied();
  // The browser died: whether a new one is started. A restart counts, and it is a recovery
  // for the renderer's settle time too.
  BrowserVerdict BrowserDied();

 private:
  SteadyClock clock_;
  std::deque<std::chrono::steady_clock::time_point> reloads_;
  std::optional<std::chrono::steady_clock::time_point> lastRecovery_;
  std::optional<std::chrono::steady_clock::time_point> lastRestart_;
};

}  // namespace valdenne::host
