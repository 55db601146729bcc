#include "host/win32/webview2/runtime_lookup.h"

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/webview2_runtime_search.h"
#include "host/win32/webview2/com.h"
#include "host/win32/win32_util.h"

namespace valdenne::host::win32::webview2 {
namespace {

constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";
constexpr wchar_t kClientDllInFolder[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t kClientStateKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";

std::filesystem::path ProgramFolder() { return std::filesystem::path(ProgramPath()).parent_path(); }

// A path whose attributes can't be read, because it is missing or access is denied, counts as no
// file.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A string or DWORD value, as text.
std::optional<std::wstring> ReadValue(HKEY root, const std::wstring& key, const wchar_t* name,
                                      REGSAM view = 0) {
  HKEY opened = nullptr;
  // `view` can add a registry view flag such as KEY_WOW64_32KEY; 0 reads the process's default
  // view.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::wstring> value;
  // This first query passes no buffer and learns just the type and size. Types other than those
  // handled below give no value.
  if (RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD number = 0;
      if (RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&number),
                           &size) == ERROR_SUCCESS) {
        value = std::to_wstring(number);
      }
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // Registry strings need not end in a null, so there is room for one more character: 6 stored
      // bytes get 4 characters, the last of them zero.
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      if (RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()),
                           &bytes) == ERROR_SUCCESS) {
        // Cuts at the first null, which drops the stored terminator and the spare character.
        text.resize(wcsnlen(text.c_str(), text.size()));
        value = std::move(text);
      }
    }
  }
  RegCloseKey(opened);
  return value;
}

// The administrator's value for one setting, for the machine or the user: the program's own
// file name before "*" where that counts.
std::optional<std::string> PolicyValue(std::string_view setting, PolicyNames names,
                                       PolicyScope scope) {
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
  const HKEY root = scope == PolicyScope::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  for (const wchar_t* name : valueNames) {
    if (*name == L'\0') continue;
    if (std::optional<std::wstring> value = ReadValue(root, key, name)) return WideToUtf8(*value);
  }
  return std::nullopt;
}

// The RID of the process token's integrity level, read as Microsoft's loader reads it;
// none when it can't be read.
std::optional<std::uint32_t> IntegrityLevelRid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::uint32_t> rid;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  if (size >= sizeof(TOKEN_MANDATORY_LABEL) &&
      GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (label != nullptr && IsValidSid(label) && *GetSidSubAuthorityCount(label) > 0) {
      rid = *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
    }
  }
  CloseHandle(token);
  return rid;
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
  // `text` will point into `block`, so it is copied before the function returns. A DLL without
  // this one string table counts as having no version.
  if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &text,
                      &length) ||
      length == 0) {
    return std::nullopt;
  }
  // `length` includes the terminating null: "143.0.3650.58" has 13 characters and reports 14.
  return WideToUtf8(std::wstring(static_cast<const wchar_t*>(text), length - 1));
}

bool IsUsable(const std::string& version) {
  std::optional<RuntimeVersion> parsed = ParseRuntimeVersion(version);
  return parsed && IsUsableRuntimeVersion(*parsed);
}

// Microsoft's loader: it reads the variables and policies itself, and calls the runtime a
// second time after a failed completion.
class LoaderDllRuntime final : public WebView2Runtime {
 public:
  LoaderDllRuntime(std::wstring dllPath, std::string version)
      : WebView2Runtime(std::move(dllPath), std::move(version)) {}

  Result<void> StartEnvironment(
      HMODULE dll, const std::optional<std::wstring>& browserExecutableFolder,
      const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const override {
    using CreateFn = HRESULT(STDAPICALLTYPE*)(
        PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
        ICoreWebView2EnvironmentOptions * options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler * handler);
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
      return HresultError("WebView2Loader.dll lacks CreateCoreWebView2EnvironmentWithOptions",
                          HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    }
    return Check(create(browserExecutableFolder ? browserExecutableFolder->c_str() : nullptr,
                        userDataFolder.c_str(), options, handler),
                 "the WebView2 environment could not be created");
  }

  bool ProgramRetriesFailedCompletion() const override { return false; }
};

// A runtime's client DLL that the program's own lookup found, installed or in a fixed
// folder: started through its internal export, with what the lookup read applied here.
class ClientDllRuntime final : public WebView2Runtime {
 public:
  enum class Type { Installed = 0, Fixed = 1 };  // the runtime's own numbers

  ClientDllRuntime(std::wstring dllPath, std::string version, Type type)
      : WebView2Runtime(std::move(dllPath), std::move(version)), type_(type) {}

  void ImposeUserDataFolder(std::wstring folder) { imposedUserDataFolder_ = std::move(folder); }

  Result<void> StartEnvironment(
      HMODULE dll, const std::optional<std::wstring>&, const std::wstring& userDataFolder,
      ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const override {
    using CreateFn = HRESULT(STDAPICALLTYPE*)(
        bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
    auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(
        GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr) {
      return HresultError("the WebView2 runtime's " + WideToUtf8(dllPath()) +
                              " lacks CreateWebViewEnvironmentWithOptionsInternal",
                          HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    }
    // As the loader does: a folder the environment or a policy imposes replaces the
    // program's. The options go as the program made them: the runtime itself applies
    // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS.
    const std::wstring& data = imposedUserDataFolder_ ? *imposedUserDataFolder_ : userDataFolder;
    return Check(create(true, static_cast<int>(type_), data.c_str(), options, handler),
                 "the WebView2 environment could not be created");
  }

  bool ProgramRetriesFailedCompletion() const override { return true; }

 private:
  Type type_;
  std::optional<std::wstring> imposedUserDataFolder_;
};

// What Microsoft's loader beside the program says, or none when the file can't serve as
// one (it doesn't load, or lacks an export the engine calls): the program's own lookup then
// takes over.
std::optional<Result<std::shared_ptr<const WebView2Runtime>>> AskLoaderDll(
    const std::wstring& path) {
  HMODULE loader = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return std::nullopt;
  using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto getVersion = reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  const bool creates =
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions") != nullptr;
  std::optional<Result<std::shared_ptr<const WebView2Runtime>>> answer;
  if (getVersion != nullptr && creates) {
    LPWSTR version = nullptr;
    if (SUCCEEDED(getVersion(nullptr, &version)) && version != nullptr) {
      answer = Result<std::shared_ptr<const WebView2Runtime>>(
          std::make_shared<const LoaderDllRuntime>(path, WideToUtf8(version)));
    } else {
      answer = Error{"WebView2Loader.dll beside the program found no WebView2 runtime"};
    }
    CoTaskMemFree(version);
  }
  FreeLibrary(loader);
  return answer;
}

Result<std::shared_ptr<ClientDllRuntime>> FindFixedRuntime(const std::string& folderText) {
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
  return std::make_shared<ClientDllRuntime>(dll, *version, ClientDllRuntime::Type::Fixed);
}

std::shared_ptr<ClientDllRuntime> FindInstalledRuntime(RuntimeRegistration registration) {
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
  if (!folder) return nullptr;
  std::optional<RuntimeVersion> version = VersionOfRuntimeFolder(WideToUtf8(*folder));
  if (!version || !IsUsableRuntimeVersion(*version)) return nullptr;
  const std::wstring dll = (std::filesystem::path(*folder) / kClientDllInFolder).wstring();
  if (!IsFile(dll)) return nullptr;
  std::string versionText;
  for (std::uint32_t part : *version) {
    versionText += (versionText.empty() ? "" : ".") + std::to_string(part);
  }
  return std::make_shared<ClientDllRuntime>(
      dll, versionText + std::string(ChannelVersionSuffix(registration.channel)),
      ClientDllRuntime::Type::Installed);
}

}  // namespace

Result<std::shared_ptr<const WebView2Runtime>> FindWebView2Runtime() {
  const std::filesystem::path programFolder = ProgramFolder();
  if (!programFolder.empty()) {
    const std::wstring loader = (programFolder / kLoaderDll).wstring();
    if (IsFile(loader)) {
      if (auto answer = AskLoaderDll(loader)) return *answer;
    }
  }

  const RuntimeSearch search = ResolveRuntimeSearch({PolicyValue, EnvironmentVariable},
                                                    ElevationOfIntegrityLevel(IntegrityLevelRid()));
  Result<std::shared_ptr<ClientDllRuntime>> found =
      Error{"no WebView2 runtime is registered for this machine or user"};
  if (search.browserExecutableFolder) {
    found = FindFixedRuntime(*search.browserExecutableFolder);
  } else {
    for (RuntimeRegistration registration : RegistrationsToSearch(search)) {
      if (std::shared_ptr<ClientDllRuntime> installed = FindInstalledRuntime(registration)) {
        found = std::move(installed);
        break;
      }
    }
  }
  if (!found) return std::move(found).take_error();
  if (search.userDataFolder) (*found)->ImposeUserDataFolder(Utf8ToWide(*search.userDataFolder));
  return std::shared_ptr<const WebView2Runtime>(std::move(*found));
}

}  // namespace valdenne::host::win32::webview2
