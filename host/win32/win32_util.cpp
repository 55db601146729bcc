/*
 * Converts between UTF-8 and UTF-16, reads system strings of unknown length, words error codes and
 * finds system functions at run time. The string readers retry with a larger buffer until the
 * result fits. The error helpers share SystemMessage and add the numeric code, so a code without a
 * system text still gives a usable message.
 */
#include "host/win32/win32_util.h"

#include <cstdio>

namespace valdenne::host::win32 {

std::wstring Utf8ToWide(std::string_view text) {
  // The conversion API treats a zero length as an error, so empty text returns early.
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::optional<std::wstring> EnvironmentValue(const std::wstring& name) {
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value and a failure both return length 0. Clearing the error first keeps an old
    // code from being mistaken for this call's result.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // On success the length excludes the terminator. For a value of 100 characters the first call
    // returns 101, the buffer grows to 101, and the second call returns 100. The loop repeats in
    // case the value grows in between.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // too small: the length asked for, terminator included
  }
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    // This API reports only that the path was cut off, not the size needed, so the buffer doubles:
    // 260, 520, 1040.
    path.resize(path.size() * 2);
  }
}

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If no text is found, the buffer is null and the length 0, which gives an empty string.
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return WideToUtf8(text);
}

}  // namespace

std::string OsErrorText(DWORD code) {
  std::string text = SystemMessage(code);
  if (text.empty()) text = "unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

Error LastOsError(std::string_view what) {
  // Read before any string is built, since allocations may change the thread's last error.
  const DWORD code = GetLastError();
  return Error{std::string(what) + ": " + OsErrorText(code)};
}

std::string HResultText(HRESULT result) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  std::string text = SystemMessage(static_cast<DWORD>(result));
  return text.empty() ? std::string(hex) : std::string(hex) + ": " + text;
}

DWORD WindowsBuildNumber() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  static const DWORD build = [] {
    auto getVersion = LookUp<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns 0 for success. A build of 0 makes callers' minimum-build checks fail,
    // so they take the path for older systems.
    if (getVersion == nullptr || getVersion(&info) != 0) return DWORD{0};
    return info.dwBuildNumber;
  }();
  return build;
}

FARPROC LookUpSystemFunction(const wchar_t* dll, const char* name) {
  HMODULE module = GetModuleHandleW(dll);
  // The module isn't freed, so function pointers taken from it stay valid.
  if (module == nullptr) module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return GetProcAddress(module, name);
}

}  // namespace valdenne::host::win32
