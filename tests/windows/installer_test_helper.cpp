// Test-only helper of installer_session.py (never shipped): what other programs of the
// learner's desktop do to the installer.
//
//   installer_test_helper.exe hold <file> <ms> <ready file> [<watched file>]
//       keeps <file> open, shared with no one, for <ms> milliseconds (a program that
//       uses a file of the browsing profile), or until a second after <watched file> is
//       gone (a program that lets go of it a moment after the uninstaller's first try)
//   installer_test_helper.exe shell <ms> <ready file> [--other-user]
//       makes its window the desktop's shell window for <ms> milliseconds. With
//       --other-user its process and token forbid every access, as those of a shell run
//       by another account do to the installer.
//
// Each writes <ready file> once it is in place.

#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <string>

namespace {

bool WriteReady(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// An empty, protected DACL: no access for anyone but what ownership itself gives.
bool DenyEveryone(HANDLE object) {
  ACL acl;
  if (!InitializeAcl(&acl, sizeof acl, ACL_REVISION)) return false;
  return SetSecurityInfo(object, SE_KERNEL_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, &acl, nullptr) == ERROR_SUCCESS;
}

int Hold(const wchar_t* path, DWORD ms, const wchar_t* ready, const wchar_t* watched) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  if (!WriteReady(ready)) return 4;
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    if (watched != nullptr && GetFileAttributesW(watched) == INVALID_FILE_ATTRIBUTES) {
      Sleep(1000);
      break;
    }
    Sleep(50);
  }
  CloseHandle(file);
  return 0;
}

int Shell(DWORD ms, const wchar_t* ready, bool otherUser) {
  // Not exported by the import library: Explorer is its only ordinary caller.
  using SetShellWindowFunction = BOOL(WINAPI*)(HWND);
  auto setShellWindow = reinterpret_cast<SetShellWindowFunction>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow"));
  HWND window = CreateWindowW(L"STATIC", L"Stand-in shell", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                              nullptr, nullptr, nullptr);
  if (setShellWindow == nullptr || window == nullptr || !setShellWindow(window)) return 3;
  if (otherUser) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), WRITE_DAC, &token)) return 4;
    const bool denied = DenyEveryone(token) && DenyEveryone(GetCurrentProcess());
    CloseHandle(token);
    if (!denied) return 5;
  }
  if (!WriteReady(ready)) return 6;
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"hold" && (argc == 5 || argc == 6)) {
    return Hold(argv[2], static_cast<DWORD>(_wtoi(argv[3])), argv[4], argc == 6 ? argv[5] : nullptr);
  }
  if (command == L"shell" && (argc == 4 || argc == 5)) {
    const bool otherUser = argc == 5 && std::wstring(argv[4]) == L"--other-user";
    return Shell(static_cast<DWORD>(_wtoi(argv[2])), argv[3], otherUser);
  }
  return 2;
}
