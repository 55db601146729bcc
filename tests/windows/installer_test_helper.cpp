// Test-only helper of installer_session.py (never shipped): what other programs of the
// learner's desktop do to the installer.
//
//   installer_test_helper.exe hold <file> <ms> <ready file> [<watched folder>]
//       keeps <file> open, shared with no one, for <ms> milliseconds (a program that
//       uses a file of the browsing profile), or until a second after <watched folder>
//       was first renamed or removed (a program that lets go of it a moment after the
//       uninstaller's first try, which under Wine renames the profile and puts it back)
//   installer_test_helper.exe shell <ms> <ready file> [--other-user]
//       makes its window the desktop's shell window for <ms> milliseconds. With
//       --other-user its process and token forbid every access, as those of a shell run
//       by another account do to the installer.
//   installer_test_helper.exe short <path> <answer file>
//       writes the short (8.3) form of <path> to <answer file>, in UTF-16
//   installer_test_helper.exe acl <path> <answer file>
//       writes the owner and access list of <path>, as Windows reports them, to
//       <answer file> as one SDDL line, in UTF-16
//
// The first two write <ready file> once they are in place.

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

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
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, &acl, nullptr) == ERROR_SUCCESS;
}

// Waits until <folder> is renamed or removed, at most until <end>; false when it wasn't.
bool WaitForRename(const wchar_t* folder, ULONGLONG end) {
  std::wstring parent = folder;
  const std::size_t slash = parent.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  const std::wstring name = parent.substr(slash + 1);
  parent.resize(slash);
  HANDLE directory = CreateFileW(
      parent.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  alignas(DWORD) BYTE changes[4096];
  bool seen = false;
  while (!seen && GetTickCount64() < end) {
    ResetEvent(overlapped.hEvent);
    if (!ReadDirectoryChangesW(directory, changes, sizeof changes, FALSE,
                               FILE_NOTIFY_CHANGE_DIR_NAME, nullptr, &overlapped, nullptr)) {
      break;
    }
    if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(end - GetTickCount64())) !=
        WAIT_OBJECT_0) {
      CancelIo(directory);
      break;
    }
    DWORD size = 0;
    if (!GetOverlappedResult(directory, &overlapped, &size, FALSE) || size == 0) continue;
    for (auto* change = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(changes);;
         change = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(reinterpret_cast<BYTE*>(change) +
                                                             change->NextEntryOffset)) {
      const std::wstring changed(change->FileName, change->FileNameLength / sizeof(wchar_t));
      if ((change->Action == FILE_ACTION_RENAMED_OLD_NAME ||
           change->Action == FILE_ACTION_REMOVED) &&
          CompareStringOrdinal(changed.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
        seen = true;
      }
      if (change->NextEntryOffset == 0) break;
    }
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(directory);
  return seen;
}

int Hold(const wchar_t* path, DWORD ms, const wchar_t* ready, const wchar_t* watched) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  if (!WriteReady(ready)) return 4;
  const ULONGLONG end = GetTickCount64() + ms;
  if (watched != nullptr && WaitForRename(watched, end)) {
    Sleep(1000);
  } else {
    while (GetTickCount64() < end) Sleep(50);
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

bool WriteAnswer(const wchar_t* answer, const wchar_t* text, DWORD length) {
  HANDLE file = CreateFileW(answer, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const WCHAR mark = 0xFEFF;
  DWORD written = 0;
  const bool ok = WriteFile(file, &mark, sizeof mark, &written, nullptr) &&
                  WriteFile(file, text, length * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return ok;
}

int Short(const wchar_t* path, const wchar_t* answer) {
  wchar_t shortPath[MAX_PATH];
  const DWORD length = GetShortPathNameW(path, shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 3;
  return WriteAnswer(answer, shortPath, length) ? 0 : 4;
}

int Acl(const wchar_t* path, const wchar_t* answer) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return 3;
  }
  wchar_t* text = nullptr;
  ULONG length = 0;
  const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      &length);
  LocalFree(descriptor);
  if (!converted) return 4;
  const bool ok = WriteAnswer(answer, text, static_cast<DWORD>(wcslen(text)));
  LocalFree(text);
  return ok ? 0 : 5;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"hold" && (argc == 5 || argc == 6)) {
    return Hold(argv[2], static_cast<DWORD>(_wtoi(argv[3])), argv[4],
                argc == 6 ? argv[5] : nullptr);
  }
  if (command == L"shell" && (argc == 4 || argc == 5)) {
    const bool otherUser = argc == 5 && std::wstring(argv[4]) == L"--other-user";
    return Shell(static_cast<DWORD>(_wtoi(argv[2])), argv[3], otherUser);
  }
  if (command == L"short" && argc == 4) return Short(argv[2], argv[3]);
  if (command == L"acl" && argc == 4) return Acl(argv[2], argv[3]);
  return 2;
}
