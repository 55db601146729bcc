#include "host/win32/webview2/runtime_lookup.h"

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/webview2_runtime_search.h"
#include "host/win32/win32_util.h"

namespace valdenne::host::win32::webview2 {
namespace {

constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";
constexpr wchar_t kClientDllInFolder[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t kClientStateKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

std::filesystem::path ProgramFolder() { return std::filesystem::path(ProgramPath()).parent_path(); }

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A string or DWORD value, as text.
std::optional<std::wstring> ReadValue(HKEY root, const std::wstring& key, const wchar_t* name,
                                      REGSAM view = 0) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::wstring> value;
  if (RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      if (RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&number),
                           &size) == ERROR_SUCCESS) {
        value = std::to_wstring(number);
      }
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      if (RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                           &bytes) == ERROR_SUCCESS) {
        text.resize(wcsnlen(text.c_str(), text.size()));
        value = std::move(text);
      }
    }
  }
  RegCloseKey(opened);
  return value;
}

// The administrator's value for one setting: machine before user, the program's own
// file name before "*" where that counts.
std::optional<std::string> PolicyValue(std::string_view setting, PolicyNames names) {
  const std::wstring key = kPolicyKey + Utf8ToWide(setting);
  const std::wstring program = std::filesystem::path(ProgramPath()).filename().wstring();
  std::vector<const wchar_t*> valueNames = {program.c_str()};
  switch (names) {
    case PolicyNames::ProgramThenWildcard:
      valueNames.push_back(L"*");
      break;
    case PolicyNames::ProgramOnly:
      break;
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const wchar_t* name : valueNames) {
      if (*name == L'\0') continue;
      if (std::optional<std::wstring> value = ReadValue(root, key, name)) {
        return WideToUtf8(*value);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> EnvironmentVariable(std::string_view variable) {
  std::optional<std::wstring> value = EnvironmentValue(Utf8ToWide(variable));
  if (!value) return std::nullopt;
  return WideToUtf8(*value);
}

// The ProductVersion of a fixed runtime's client DLL.
std::optional<std::string> ProductVersion(const std::wstring& dll) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(dll.c_str(), 0, size, block.data())) return std::nullopt;
  void* text = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &text,
                      &length) ||
      length == 0) {
    return std::nullopt;
  }
  return WideToUtf8(std::wstring(static_cast<const wchar_t*>(text), length - 1));
}

bool IsUsable(const std::string& version) {
  std::optional<RuntimeVersion> parsed = ParseRuntimeVersion(version);
  return parsed && IsUsableRuntimeVersion(*parsed);
}

// What Microsoft's loader beside the program says, or none when the file can't serve as
// one (it doesn't load, or lacks an export the engine calls): the program's own lookup then
// takes over.
std::optional<Result<WebView2Runtime>> AskLoaderDll(const std::wstring& path) {
  HMODULE loader = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return std::nullopt;
  using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto getVersion = reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  const bool creates =
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions") != nullptr;
  std::optional<Result<WebView2Runtime>> answer;
  if (getVersion != nullptr && creates) {
    LPWSTR version = nullptr;
    if (SUCCEEDED(getVersion(nullptr, &version)) && version != nullptr) {
      answer = WebView2Runtime{WebView2Runtime::Kind::LoaderDll, path, WideToUtf8(version), {}};
    } else {
      answer = Error{"WebView2Loader.dll beside the program found no WebView2 runtime"};
    }
    CoTaskMemFree(version);
  }
  FreeLibrary(loader);
  return answer;
}

Result<WebView2Runtime> FindFixedRuntime(const std::string& folderText) {
  std::filesystem::path folder(Utf8ToWide(folderText));
  if (folder.is_relative()) folder = ProgramFolder() / folder;
  const std::wstring dll = (folder / kClientDllInFolder).wstring();
  if (!IsFile(dll)) {
    return Error{"the WebView2 runtime folder " + WideToUtf8(folder.wstring()) +
                 " has no EBWebView\\x64\\EmbeddedBrowserWebView.dll"};
  }
  std::optional<std::string> version = ProductVersion(dll);
  if (!version || !IsUsable(*version)) {
    return Error{"the WebView2 runtime in " + WideToUtf8(folder.wstring()) +
                 " has no usable version (" + version.value_or("none") + ")"};
  }
  return WebView2Runtime{WebView2Runtime::Kind::FixedRuntime, dll, *version, {}};
}

std::optional<WebView2Runtime> FindInstalledRuntime(RuntimeRegistration registration) {
  const std::wstring key = kClientStateKey + Utf8ToWide(ChannelClientGuid(registration.channel));
  HKEY root = HKEY_LOCAL_MACHINE;
  switch (registration.scope) {
    case RegistrationScope::Machine:
      break;
    case RegistrationScope::User:
      root = HKEY_CURRENT_USER;
      break;
  }
  std::optional<std::wstring> folder = ReadValue(root, key, L"EBWebView", KEY_WOW64_32KEY);
  if (!folder) return std::nullopt;
  std::optional<RuntimeVersion> version = VersionOfRuntimeFolder(WideToUtf8(*folder));
  if (!version || !IsUsableRuntimeVersion(*version)) return std::nullopt;
  const std::wstring dll = (std::filesystem::path(*folder) / kClientDllInFolder).wstring();
  if (!IsFile(dll)) return std::nullopt;
  std::string versionText;
  for (std::uint32_t part : *version) {
    versionText += (versionText.empty() ? "" : ".") + std::to_string(part);
  }
  return WebView2Runtime{WebView2Runtime::Kind::InstalledRuntime,
                         dll,
                         versionText + std::string(ChannelVersionSuffix(registration.channel)),
                         {}};
}

}  // namespace

Result<WebView2Runtime> FindWebView2Runtime() {
  const std::filesystem::path programFolder = ProgramFolder();
  if (!programFolder.empty()) {
    const std::wstring loader = (programFolder / kLoaderDll).wstring();
    if (IsFile(loader)) {
      if (std::optional<Result<WebView2Runtime>> answer = AskLoaderDll(loader)) return *answer;
    }
  }

  const RuntimeSearch search = ResolveRuntimeSearch({PolicyValue, EnvironmentVariable});
  Result<WebView2Runtime> found =
      Error{"no WebView2 runtime is registered for this machine or user"};
  if (search.browserExecutableFolder) {
    found = FindFixedRuntime(*search.browserExecutableFolder);
  } else {
    for (RuntimeRegistration registration : RegistrationsToSearch(search)) {
      if (std::optional<WebView2Runtime> installed = FindInstalledRuntime(registration)) {
        found = std::move(*installed);
        break;
      }
    }
  }
  if (found && search.userDataFolder) found->userDataFolder = Utf8ToWide(*search.userDataFolder);
  return found;
}

}  // namespace valdenne::host::win32::webview2
