#pragma once

// Reference counting and call recording shared by every object the stand-in hands out.
//
// Objects are never freed: one whose count reaches zero stays in memory, marked released,
// so that a later call on it or an extra Release() is recorded as a violation instead of
// touching freed memory. Each object carries a tag (the page step it belongs to); the page
// checks by tag that the program let go of every object of an answered request.

#include <cstdint>

#include "standin.h"

namespace valdenne::tests::standin {

class Tracked {
 public:
  Tracked(std::string kind, std::string tag);
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  virtual ~Tracked() = default;

  const std::string& kind() const { return kind_; }
  const std::string& tag() const { return tag_; }
  LONG references() const { return references_; }

  // Live objects by tag and kind, e.g. {"wrong-key": {"Deferral": 1}}.
  static Json LiveObjects();

 protected:
  ULONG AddRefTracked();
  ULONG ReleaseTracked();
  // Runs once, when the count reaches zero: the object lets go of what it holds.
  virtual void OnFinalRelease() {}

  // Records one call, with its answer; `fields` are the arguments. A call on a released
  // object is a violation (it still answers, as the object is still in memory).
  HRESULT Record(const char* method, Json fields, HRESULT hr);
  HRESULT Unused(const char* method) { return Record(method, {{"unused", true}}, E_NOTIMPL); }

 private:
  std::string kind_;
  std::string tag_;
  LONG references_ = 1;
  bool released_ = false;
};

// `Interface` is the most derived interface of one inheritance chain; QueryInterface
// answers for IUnknown and for every interface of the chain the object admits to.
template <typename Interface>
class ComObject : public Interface, public Tracked {
 public:
  using Tracked::Tracked;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const bool answered = iid == IID_IUnknown || Answers(iid);
    const HRESULT hr = answered ? S_OK : E_NOINTERFACE;
    if (LogsQueries()) Record("QueryInterface", {{"iid", IidName(iid)}}, hr);
    if (!answered) return hr;
    *out = static_cast<Interface*>(this);
    AddRefTracked();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefTracked(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseTracked(); }

 protected:
  virtual bool Answers(REFIID iid) const = 0;
  virtual bool LogsQueries() const { return true; }
};

// Handlers of one object's events, by event name, in registration order. Each handler is
// held (AddRef) until it is removed or the web view closes.
class EventTable {
 public:
  HRESULT Add(const Tracked& owner, const char* event, IUnknown* handler,
              EventRegistrationToken* token);
  HRESULT Remove(const char* event, EventRegistrationToken token);
  // Held copies (AddRef'd): a handler may remove itself while it runs.
  std::vector<IUnknown*> Handlers(const std::string& event) const;
  void Clear();

 private:
  struct Entry {
    std::int64_t token;
    IUnknown* handler;
  };
  std::map<std::string, std::vector<Entry>> handlers_;
  std::int64_t nextToken_ = 1;
};

// Invokes every handler of `event` with (sender, args); the handler type is known from the
// typed add_ method that registered it.
template <typename Handler, typename Sender, typename Args>
void RaiseEvent(const EventTable& events, const std::string& event, Sender* sender, Args* args) {
  for (IUnknown* handler : events.Handlers(event)) {
    const HRESULT hr = reinterpret_cast<Handler*>(handler)->Invoke(sender, args);
    Log({{"event", "handler-returned"}, {"name", event}, {"hr", Hex(hr)}});
    handler->Release();
  }
}

// add_/remove_ pairs that only keep the handler.
#define STANDIN_EVENT(Name, Handler)                                                               \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return events_.Add(*this, #Name, reinterpret_cast<IUnknown*>(handler), token);                 \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return Record("remove_" #Name, {{"token", token.value}}, events_.Remove(#Name, token));        \
  }

}  // namespace valdenne::tests::standin
