#pragma once

// The little COM the WebView2 engine needs: an owning interface pointer, objects of the
// program's own that the runtime calls (handlers, the environment options), and strings
// the callee allocates.

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "host/win32/win32_util.h"

namespace valdenne::host::win32::webview2 {

// The IID of a COM interface, as InterfaceId<Interface>::kIid (webview2_sdk.h gives those of
// WebView2).
template <typename Interface>
struct InterfaceId;

// Holds one reference.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(Interface* pointer) : pointer_(pointer) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already holds (a new object's first one).
  static ComPtr Adopt(Interface* pointer) {
    ComPtr adopted;
    adopted.pointer_ = pointer;
    return adopted;
  }

  void Reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out parameters: releases what it held first.
  Interface** Put() {
    Reset();
    return &pointer_;
  }

  // QueryInterface for another of the object's interfaces; empty if it has none.
  template <typename Other>
  ComPtr<Other> As() const {
    ComPtr<Other> other;
    if (pointer_ != nullptr) {
      pointer_->QueryInterface(InterfaceId<Other>::kIid, reinterpret_cast<void**>(other.Put()));
    }
    return other;
  }

 private:
  Interface* pointer_ = nullptr;
};

// A string handed out by a callee, freed with CoTaskMemFree.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }
  LPWSTR* Put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  bool empty() const { return text_ == nullptr; }
  std::string Utf8() const { return text_ == nullptr ? std::string() : WideToUtf8(text_); }
  // At most the first `units` UTF-16 units, for a text that may be of any size.
  std::string Utf8Prefix(std::size_t units) const {
    return text_ == nullptr ? std::string() : WideToUtf8(std::wstring_view(text_).substr(0, units));
  }

 private:
  LPWSTR text_ = nullptr;
};

// "<what> (HRESULT 0x........)".
Error HresultError(std::string_view what, HRESULT result);
Result<void> Check(HRESULT result, std::string_view what);

// A copy of `text` for a caller that frees it with CoTaskMemFree (what WebView2 expects
// of strings an object of the program hands out).
HRESULT CopyForCaller(const std::wstring& text, LPWSTR* out);

// Reference counting and QueryInterface for an object implementing `Interfaces` (each
// derived from IUnknown, each with its InterfaceId). Created with one reference held by the
// creator. Objects live on the thread that made them, but the count is atomic because
// the runtime may release them from its own threads.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (Match<Interfaces>(iid, object) || ...);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  template <typename First_, typename...>
  struct FirstOf {
    using Type = First_;
  };
  using First = typename FirstOf<Interfaces...>::Type;

  template <typename Interface>
  bool Match(REFIID iid, void** object) {
    if (!IsEqualIID(iid, InterfaceId<Interface>::kIid)) return false;
    *object = static_cast<Interface*>(this);
    return true;
  }

  std::atomic<ULONG> references_{1};
};

// A completion or event handler whose Invoke calls a function. `Interface` has the one
// method Invoke(Arguments...).
template <typename Interface, typename... Arguments>
class Handler final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Arguments...)>;

  static ComPtr<Interface> Create(Function function) {
    return ComPtr<Interface>::Adopt(new Handler(std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return function_(arguments...);
  }

 private:
  explicit Handler(Function function) : function_(std::move(function)) {}
  Function function_;
};

}  // namespace valdenne::host::win32::webview2
