// Test-only: makes the process it is loaded into see its own token at Medium integrity, as a
// standard user's process on Windows does. Wine gives every token High, so without it every
// run under Wine is an elevated run. wine_runner.exe loads it into the suspended program
// before its entry point (--medium-integrity); nothing shipped carries or loads it.
//
// GetTokenInformation's code itself is redirected, not one module's import of it: the
// program imports it at start, and Microsoft's WebView2 loader loads advapi32 and looks the
// function up later. Every class but TokenIntegrityLevel is answered as before; that one is
// the system's answer with the label's level replaced by Medium.

#include <windows.h>
// After windows.h.
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr UINT kInstallFailed = 0x4D454449;  // "MEDI"

using QueryTokenFn = NTSTATUS(NTAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);

QueryTokenFn queryToken = nullptr;
StatusToErrorFn statusToError = nullptr;

BOOL WINAPI MediumGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID buffer,
                                      DWORD size, PDWORD needed) {
  const NTSTATUS status = queryToken(token, what, buffer, size, needed);
  if (status < 0) {
    SetLastError(statusToError(status));
    return FALSE;
  }
  if (what == TokenIntegrityLevel && buffer != nullptr) {
    PSID label = static_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    if (label != nullptr && *GetSidSubAuthorityCount(label) > 0) {
      *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1) =
          SECURITY_MANDATORY_MEDIUM_RID;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Overwrites the start of `target` with an absolute jump to the replacement:
// mov rax, imm64; jmp rax.
bool Redirect(void* target) {
  unsigned char jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
  const auto to = reinterpret_cast<std::uintptr_t>(&MediumGetTokenInformation);
  std::memcpy(jump + 2, &to, sizeof to);
  DWORD was = 0;
  if (!VirtualProtect(target, sizeof jump, PAGE_EXECUTE_READWRITE, &was)) return false;
  std::memcpy(target, jump, sizeof jump);
  VirtualProtect(target, sizeof jump, was, &was);
  FlushInstructionCache(GetCurrentProcess(), target, sizeof jump);
  return true;
}

bool Install() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  queryToken = reinterpret_cast<QueryTokenFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationToken")));
  statusToError = reinterpret_cast<StatusToErrorFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (queryToken == nullptr || statusToError == nullptr) return false;
  // advapi32 stays loaded with this DLL, so a later LoadLibrary of it finds the patched one;
  // its export may be kernelbase's own (a forward), which is then redirected once.
  void* redirected = nullptr;
  for (const wchar_t* name : {L"kernelbase.dll", L"advapi32.dll"}) {
    HMODULE module = LoadLibraryW(name);
    if (module == nullptr) continue;
    void* function = reinterpret_cast<void*>(GetProcAddress(module, "GetTokenInformation"));
    if (function == nullptr || function == redirected) continue;
    if (!Redirect(function)) return false;
    redirected = function;
  }
  return redirected != nullptr;
}

}  // namespace

// The runner waits for this event, named after the process, before it trusts the run to be
// a Medium one; a process that could not be made to see Medium ends at once.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  if (!Install()) TerminateProcess(GetCurrentProcess(), kInstallFailed);
  const std::wstring name =
      L"Local\\valdenne-medium-integrity-" + std::to_wstring(GetCurrentProcessId());
  if (HANDLE installed = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
    SetEvent(installed);
    CloseHandle(installed);
  }
  return TRUE;
}
