/*
 * Counts references for the runtime's objects, writes their calls to the log and keeps event
 * handlers. A Tracked object joins a process-wide list when it is built, and LiveObjects() counts
 * from that list those not yet released. Record() logs a call first and then checks for a released
 * object or a foreign thread. EventTable owns one reference per stored handler, and Handlers()
 * takes further ones that its caller must release.
 */
#include "standin_com.h"

namespace valdenne::tests::standin {
namespace {

std::vector<Tracked*>& AllObjects() {
  static std::vector<Tracked*> objects;
  return objects;
}

// The first call fixes the answer for the whole process; the Tracked constructor makes that call,
// so the thread that builds the first object becomes the owner.
DWORD OwnerThread() {
  static const DWORD thread = GetCurrentThreadId();
  return thread;
}

}  // namespace

Tracked::Tracked(std::string kind, std::string tag) : kind_(std::move(kind)), tag_(std::move(tag)) {
  OwnerThread();
  AllObjects().push_back(this);
}

Json Tracked::LiveObjects() {
  Json live = Json::object();
  for (const Tracked* object : AllObjects()) {
    if (object->released_) continue;
    Json& count = live[object->tag_.empty() ? "runtime" : object->tag_][object->kind_];
    // A new tag or kind starts as a null entry, which is not a number, so the first object gives 1
    // and the second 2.
    count = count.is_number() ? count.get<int>() + 1 : 1;
  }
  return live;
}

ULONG Tracked::AddRefTracked() {
  if (released_) LogViolation("AddRef on a released object", {{"object", kind_}, {"tag", tag_}});
  return static_cast<ULONG>(++references_);
}

ULONG Tracked::ReleaseTracked() {
  if (released_) {
    LogViolation("Release on a released object", {{"object", kind_}, {"tag", tag_}});
    return 0;
  }
  const LONG left = --references_;
  if (left == 0) {
    // Set before OnFinalRelease(), so an AddRef or Release that comes back from there is caught.
    released_ = true;
    OnFinalRelease();
  }
  return static_cast<ULONG>(left);
}

HRESULT Tracked::Record(const char* method, Json fields, HRESULT hr) {
  Json line = {{"call", kind_ + "." + method}};
  if (!tag_.empty()) line["tag"] = tag_;
  if (fields.is_object()) line.update(fields);
  line["hr"] = Hex(hr);
  Log(std::move(line));
  if (released_) LogViolation("call on a released object", {{"object", kind_}, {"method", method}});
  // Like the real runtime's objects, these belong to the thread that made them.
  if (GetCurrentThreadId() != OwnerThread()) {
    LogViolation("call from another thread", {{"object", kind_}, {"method", method}});
  }
  return hr;
}

HRESULT EventTable::Add(const Tracked& owner, const char* event, IUnknown* handler,
                        EventRegistrationToken* token) {
  HRESULT hr = S_OK;
  if (handler == nullptr || token == nullptr) {
    hr = E_POINTER;
  } else if (CurrentScenario().scenario == Scenario::FailSubscription &&
             std::string_view(event) == "NavigationStarting") {
    hr = CurrentScenario().failure;
  } else {
    handler->AddRef();
    handlers_[event].push_back({nextToken_, handler});
    // The token is written only on success; a refused handler gets neither a token nor a
    // reference.
    token->value = nextToken_++;
  }
  Json line = {{"call", owner.kind() + ".add_" + event}};
  if (SUCCEEDED(hr)) line["token"] = token->value;
  line["hr"] = Hex(hr);
  Log(std::move(line));
  return hr;
}

HRESULT EventTable::Remove(const char* event, EventRegistrationToken token) {
  auto found = handlers_.find(event);
  if (found == handlers_.end()) return S_OK;
  std::vector<Entry>& entries = found->second;
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (entry->token != token.value) continue;
    IUnknown* handler = entry->handler;
    // Erased before Release(), which may run the handler's own code and come back to this table.
    entries.erase(entry);
    handler->Release();
    break;
  }
  return S_OK;
}

std::vector<IUnknown*> EventTable::Handlers(const std::string& event) const {
  std::vector<IUnknown*> held;
  auto found = handlers_.find(event);
  if (found == handlers_.end()) return held;
  for (const Entry& entry : found->second) {
    entry.handler->AddRef();
    held.push_back(entry.handler);
  }
  return held;
}

void EventTable::Clear() {
  // Moved out first, so that a Release() that calls back meets an empty table and not the one
  // being walked.
  auto handlers = std::move(handlers_);
  handlers_.clear();
  for (auto& [event, entries] : handlers) {
    for (const Entry& entry : entries) entry.handler->Release();
  }
}

}  // namespace valdenne::tests::standin
