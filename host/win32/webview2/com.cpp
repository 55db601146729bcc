/*
 * Turns HRESULTs into the engine's error values and copies strings into COM task memory.
 */
#include "host/win32/webview2/com.h"

#include <cstring>

namespace valdenne::host::win32::webview2 {

Error HresultError(std::string_view what, HRESULT result) {
  return Error{std::string(what) + " (HRESULT " + HResultText(result) + ")"};
}

Result<void> Check(HRESULT result, std::string_view what) {
  // S_FALSE and other non-negative codes pass as success.
  if (FAILED(result)) return HresultError(what, result);
  return {};
}

HRESULT CopyForCaller(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The extra character is the terminating null: 3 characters take 8 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

}  // namespace valdenne::host::win32::webview2
