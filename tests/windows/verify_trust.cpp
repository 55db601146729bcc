// Asks Windows whether files carry a valid Authenticode signature (WinVerifyTrust, no UI,
// no revocation check), as Explorer and SmartScreen do before running a download.
//
//   verify_trust.exe <report file> <file>...
//
// The report has one line per file, tab-separated: the file, WinVerifyTrust's result
// (0x%08X) and the signer's name as Windows shows it (empty without a valid signature).

#include <windows.h>
// After windows.h.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

#include "host/win32/win32_util.h"

namespace {

std::wstring SignerName(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer =
      provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* cert = signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (cert == nullptr) return L"";
  wchar_t name[256] = L"";
  CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  return name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: verify_trust <report> <file>...\n");
    return 2;
  }
  FILE* report = _wfopen(argv[1], L"wb");
  if (report == nullptr) return 2;
  for (int i = 2; i < argc; ++i) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = argv[i];
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const std::wstring signer = result == 0 ? SignerName(data.hWVTStateData) : L"";
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::fprintf(report, "%s\t0x%08lX\t%s\n", valdenne::host::win32::WideToUtf8(argv[i]).c_str(),
                 static_cast<unsigned long>(result),
                 valdenne::host::win32::WideToUtf8(signer).c_str());
  }
  std::fclose(report);
  return 0;
}
