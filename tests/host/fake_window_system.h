/*
 * The code plays a desktop in memory, so host code can run on one thread with no real window or
 * message loop. The fake system keeps a shared record per window label and hands out a native
 * window that writes into the same record. A test reads that record or raises the events stored in
 * it, even after the host has dropped the window. Calls are noted in a log the test supplies,
 * while posted tasks wait in a queue until the loop is drained.
 */
#pragma once

// A window system and an event loop for the host's tests. Windows report their events
// the way a real system does: Destroy() raises `destroyed` before it returns.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/event_loop.h"
#include "host/window_system.h"

namespace valdenne::host::testing {

struct FakeWindowState {
  std::string label;
  config::WindowSpec spec;
  config::RgbaImage icon;
  WindowEvents events;
  // Borrowed from the fake system when the window is made; null means that the window's calls are
  // not logged.
  std::vector<std::string>* log = nullptr;
  bool containerDestroyed = false;
  bool destroyed = false;
  bool webViewAttached = false;
  Rect client{0, 0, 1280, 860};
};

class FakeNativeWindow final : public NativeWindow {
 public:
  explicit FakeNativeWindow(std::shared_ptr<FakeWindowState> state) : state_(std::move(state)) {}
  const std::string& label() const override { return state_->label; }
  double scaleFactor() const override { return 1.0; }
  Rect clientRect() const override { return state_->client; }
  Result<ContainerWindow> CreateWebViewContainer() override {
    if (state_->log) state_->log->push_back("CreateWebViewContainer");
    return ContainerWindow{nullptr, state_->spec.title, state_->client, 1.0};
  }
  void DestroyWebViewContainer() override {
    if (state_->log) state_->log->push_back("DestroyWebViewContainer");
    state_->containerDestroyed = true;
  }
  void AttachWebView(CoreWebView2Controller&) override {
    if (state_->log) state_->log->push_back("AttachWebView");
    state_->webViewAttached = true;
  }
  void Destroy() override {
    if (state_->destroyed) return;
    // The flag is set before the event is raised, so a handler that calls Destroy() again returns
    // at the check above instead of recursing.
    state_->destroyed = true;
    if (state_->events.destroyed) state_->events.destroyed();
  }

 private:
  std::shared_ptr<FakeWindowState> state_;
};

class FakeWindowSystem final : public WindowSystem {
 public:
  bool runtimeInstalled = true;
  int dialogsShown = 0;
  // The attempt is still logged, but no record is stored in `windows`.
  bool failCreation = false;
  std::vector<std::string>* log = nullptr;  // shared with the engine for one ordered log
  std::function<void()> whileDialogShows;   // what the user does meanwhile
  std::map<std::string, std::shared_ptr<FakeWindowState>> windows;

  bool webViewRuntimeInstalled() const override { return runtimeInstalled; }
  void ShowRuntimeMissingDialog() override {
    ++dialogsShown;
    if (log) log->push_back("ShowRuntimeMissingDialog");
    if (whileDialogShows) whileDialogShows();
  }
  Result<std::unique_ptr<NativeWindow>> CreateNativeWindow(const config::WindowSpec& spec,
                                                           const config::RgbaImage& icon,
                                                           WindowEvents events) override {
    if (log) log->push_back("CreateNativeWindow(" + spec.label + ")");
    if (failCreation) return Error{"CreateWindowExW failed"};
    auto state = std::make_shared<FakeWindowState>();
    state->label = spec.label;
    state->spec = spec;
    state->icon = icon;
    state->events = std::move(events);
    state->log = log;
    // A second window with the same label takes over the entry; the earlier window keeps its own
    // record through its shared pointer.
    windows[spec.label] = state;
    return std::unique_ptr<NativeWindow>(std::make_unique<FakeNativeWindow>(state));
  }
};

// Runs tasks on the calling thread; Run() returns when Quit() was called and the current
// task is done, or when nothing is left to run.
class FakeEventLoop final : public EventLoop {
 public:
  // Empty until Quit() is called; Run() then reports -1, which tells a drained queue from a real
  // exit.
  std::optional<int> quitCode;
  int quitCalls = 0;

  int Run(std::function<void()> onReady) override {
    onReady();
    RunUntilIdle();
    return quitCode.value_or(-1);
  }
  void Quit(int exitCode) override {
    ++quitCalls;
    quitCode = exitCode;
  }
  void PostToMain(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  void PostDelayedToMain(std::chrono::milliseconds, std::function<void()> task) override {
    // The delay is ignored, so delayed tasks run in posting order among the others.
    tasks_.push_back(std::move(task));
  }
  void RunUntilIdle() {
    while (!tasks_.empty() && !quitCode) {
      // The task leaves the queue before it runs, so it can post more tasks, which this same loop
      // then reaches.
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

 private:
  std::deque<std::function<void()>> tasks_;
};

}  // namespace valdenne::host::testing
