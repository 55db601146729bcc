// Test-only stand-in for Microsoft's WebView2 bootstrapper, served to the installer from
// loopback by installer_session.py (never shipped). It writes its arguments, one per line,
// to the file named by VALDENNE_STANDIN_REPORT, then registers a runtime for the user the
// way the real one does: the "pv" value of the Evergreen client key, which is what the
// installer looks for afterwards.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kVersion[] = L"143.0.3650.58";

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t reportPath[MAX_PATH];
  if (GetEnvironmentVariableW(L"VALDENNE_STANDIN_REPORT", reportPath, MAX_PATH) == 0) return 10;
  FILE* report = _wfopen(reportPath, L"wb");
  if (report == nullptr) return 11;
  for (int i = 1; i < argc; ++i) std::fprintf(report, "%s\n", Utf8(argv[i]).c_str());
  std::fclose(report);

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return 12;
  }
  const LONG written = RegSetValueExW(key, L"pv", 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(kVersion), sizeof kVersion);
  RegCloseKey(key);
  return written == ERROR_SUCCESS ? 0 : 13;
}
