// The loader DLL's documented exports, for a program that finds WebView2Loader.dll beside
// itself. This stand-in is its own runtime: it reports its version and starts itself.

#include <array>
#include <cwchar>

#include "standin.h"

using namespace valdenne::tests::standin;

namespace {

// Splits a version into numbers so that it can be compared by value. Reading stops at the first
// part that doesn't match and the rest stay zero: "120.5" gives {120, 5, 0, 0}, and text after the
// fourth number is ignored. The version must not be null.
std::array<unsigned long, 4> VersionParts(PCWSTR version) {
  std::array<unsigned long, 4> parts{};
  std::swscanf(version, L"%lu.%lu.%lu.%lu", &parts[0], &parts[1], &parts[2], &parts[3]);
  return parts;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
  HRESULT hr = S_OK;
  // The folder is logged but has no influence on the version. On success the caller owns the
  // string and frees it with CoTaskMemFree.
  if (versionInfo == nullptr) {
    hr = E_POINTER;
  } else {
    *versionInfo = CoTaskCopy(kRuntimeVersion);
  }
  Log({{"call", "GetAvailableCoreWebView2BrowserVersionString"},
       {"browserExecutableFolder", TextArg(browserExecutableFolder)},
       {"hr", Hex(hr)}});
  return hr;
}

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateEnvironment("CreateCoreWebView2EnvironmentWithOptions",
                           {{"browserExecutableFolder", TextArg(browserExecutableFolder)},
                            {"userDataFolder", TextArg(userDataFolder)}},
                           options, handler);
}

extern "C" HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR version1, PCWSTR version2,
                                                         int* result) {
  HRESULT hr = S_OK;
  // On a null argument nothing is written to result, but the call is still logged below.
  if (version1 == nullptr || version2 == nullptr || result == nullptr) {
    hr = E_INVALIDARG;
  } else {
    const auto first = VersionParts(version1);
    const auto second = VersionParts(version2);
    *result = first < second ? -1 : (second < first ? 1 : 0);
  }
  Log({{"call", "CompareBrowserVersions"},
       {"version1", TextArg(version1)},
       {"version2", TextArg(version2)},
       {"hr", Hex(hr)}});
  return hr;
}
