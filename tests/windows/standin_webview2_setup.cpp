// Test-only stand-in for Microsoft's WebView2 bootstrapper, served to the installer from
// loopback by installer_session.py (never shipped). It writes to the file named by
// VALDENNE_STANDIN_REPORT, one "key: value" line each, its arguments and whether its own
// file could be opened for writing or deleting while it runs. Then, as
// VALDENNE_STANDIN_MODE says, it registers a runtime for the user the way the real one
// does (the "pv" value of the Evergreen client key, which is what the installer looks for
// afterwards; the default), fails with exit code 1 ("fail"), or never ends ("hang"), with
// a process of its own that never ends either, as the real one's updater runs beside it.

#include <windows.h>

#include <cstdio>
#include <string>

#include "valdenne/build_constants.h"

namespace {

const std::wstring kClientKey = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") +
                                valdenne::build::kWebView2StableChannelGuidWide;
constexpr auto& kVersion = valdenne::build::kStandinRuntimeVersion;

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

// What another process could do to this program's file while it runs: "refused" when a
// handle open on it forbids that access.
const char* OwnFileAccess(DWORD access) {
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return "unknown";
  HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "refused";
  CloseHandle(file);
  return "allowed";
}

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// A copy of itself that never ends, as a child process.
bool StartChild() {
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
  std::wstring commandLine = L"\"" + std::wstring(path) + L"\" --child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--child") {
    Sleep(INFINITE);
    return 0;
  }
  const std::wstring reportPath = Environment(L"VALDENNE_STANDIN_REPORT");
  if (reportPath.empty()) return 10;
  FILE* report = _wfopen(reportPath.c_str(), L"wb");
  if (report == nullptr) return 11;
  for (int i = 1; i < argc; ++i) std::fprintf(report, "argument: %s\n", Utf8(argv[i]).c_str());
  std::fprintf(report, "own-file-write: %s\n", OwnFileAccess(GENERIC_WRITE));
  std::fprintf(report, "own-file-delete: %s\n", OwnFileAccess(DELETE));
  std::fclose(report);

  const std::wstring mode = Environment(L"VALDENNE_STANDIN_MODE");
  if (mode == L"fail") return 1;
  if (mode == L"hang") {
    if (!StartChild()) return 14;
    Sleep(INFINITE);
    return 0;
  }

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return 12;
  }
  const LONG written = RegSetValueExW(key, L"pv", 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(kVersion), sizeof kVersion);
  RegCloseKey(key);
  return written == ERROR_SUCCESS ? 0 : 13;
}
