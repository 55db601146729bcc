#pragma once

// The shell's windows by label, with what each one owns. Main thread only (it is a member
// of WebViewHost, which checks the thread).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/window_spec.h"
#include "host/engine_recovery.h"
#include "host/web_view_engine.h"
#include "host/window_system.h"

namespace valdenne::host {

// Members are destroyed bottom-up: the engine objects go before the window that holds them.
struct WindowEntry {
  config::WindowSpec spec;  // copied at creation
  std::unique_ptr<NativeWindow> window;
  std::unique_ptr<CoreWebView2Environment> environment;
  std::unique_ptr<CoreWebView2Controller> controller;
  // Set once the web view is up; cleared when the page closed itself and its container went away:
  // the window stays, its web view is gone.
  bool webViewAttached = false;

  // Recovery from the engine's process failures. Each new environment is a new engine
  // generation: events of an older one are stale.
  std::optional<RecoveryBudget> recovery;
  // The container made at start-up; a new engine goes into the same one.
  std::optional<ContainerWindow> container;
  std::uint64_t engineGeneration = 0;
  bool browserRecoveryPosted = false;
  bool rendererRecoveryPosted = false;
  // From a recovery's navigation until it starts, whatever the page sends is the dead
  // document's: it gets no answer.
  bool awaitingRecoveryNavigation = false;
  bool unresponsiveReported = false;
  std::string lastNavigation;  // the last top-level navigation the host allowed
};

class WindowRegistry {
 public:
  bool Contains(std::string_view label) const { return entries_.find(label) != entries_.end(); }

  WindowEntry* Find(std::string_view label) {
    auto found = entries_.find(label);
    return found == entries_.end() ? nullptr : found->second.get();
  }

  WindowEntry& Add(std::string label, std::unique_ptr<WindowEntry> entry) {
    return *entries_.emplace(std::move(label), std::move(entry)).first->second;
  }

  std::unique_ptr<WindowEntry> Remove(std::string_view label) {
    auto found = entries_.find(label);
    if (found == entries_.end()) return nullptr;
    std::unique_ptr<WindowEntry> entry = std::move(found->second);
    entries_.erase(found);
    return entry;
  }

  bool empty() const { return entries_.empty(); }

  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : entries_) labels.push_back(label);
    return labels;
  }

 private:
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> entries_;
};

}  // namespace valdenne::host
