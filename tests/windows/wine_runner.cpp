// Runs one Windows program under Wine and reports, from the Windows side, what Wine's own
// exit status can't be trusted with: the program's exit code (crashes and fail-fasts
// included) and, on request, the missing-runtime task dialog it shows.
//
//   wine_runner.exe <report file> <timeout s> [--medium-integrity]
//                   [--dismiss-error-dialog | --close-main-window |
//                    --close-main-window-when <file>] <program> [args...]
//   wine_runner.exe <report file> <timeout s> [--medium-integrity] --command-line <command line>
//
// --medium-integrity: the program runs as a standard user's process, seeing its token at
// Medium integrity (medium_integrity.dll beside the runner, loaded before the program's entry
// point); without it, it runs as Wine gives every process: elevated, at High.
// --close-main-window: once the error dialog shows, the user closes the program's main
// window instead of the dialog. The second form runs a command line as it is, as a
// deployment tool runs a registered command or an administrator's quoting reaches a
// program. --close-main-window-when: once <file> exists (the test has seen what it waited
// for), the user closes the program's main window.
//
// The report has one "key: value" line per fact. The program inherits the runner's
// standard handles, so its stderr lands wherever the runner's goes.

#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/win32/win32_util.h"

namespace {

using valdenne::host::win32::WideToUtf8;

// Builds one command-line token. An empty argument still gets its quotes, since otherwise it would
// vanish from the child's argv; say "hi" becomes "say \"hi\"".
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (wchar_t c : argument) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

std::wstring WindowText(HWND window) {
  // The reported length leaves out the terminator, so one extra slot makes room for it. The resize
  // then trims to the count actually copied, which gives an empty string when the window has no
  // text or the call fails.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// Carries the wanted process id into the EnumWindows callback and the match back out; found stays
// null when no window qualifies.
struct DialogSearch {
  DWORD processId;
  HWND found = nullptr;
};

BOOL CALLBACK FindErrorDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // #32770 is the system's dialog window class. Checking the owning process first keeps another
  // program's "Error" dialog from matching.
  if (owner == search->processId && IsWindowVisible(window) && ClassOf(window) == L"#32770" &&
      WindowText(window) == L"Error") {
    search->found = window;
    // FALSE ends the enumeration at the first match, so callers must look at found rather than at
    // EnumWindows' result.
    return FALSE;
  }
  return TRUE;
}

// The program's own visible top-level window, other than its dialogs.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window) && ClassOf(window) != L"#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectTexts(HWND child, LPARAM data) {
  const std::wstring text = WindowText(child);
  if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(text);
  return TRUE;
}

// Queues LoadLibraryW of medium_integrity.dll on the suspended program's first thread, which
// runs it once the program's imports are loaded and before its entry point, then lets it
// run and waits for the DLL's word that the program sees Medium. "medium", or what failed.
std::string StartAtMedium(const PROCESS_INFORMATION& process) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dll(self, length);
  dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"medium_integrity.dll";
  if (GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES) return "no " + WideToUtf8(dll);

  const std::wstring eventName =
      L"Local\\valdenne-medium-integrity-" + std::to_wstring(process.dwProcessId);
  HANDLE installed = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  if (installed == nullptr) return "event " + std::to_string(GetLastError());
  const SIZE_T bytes = (dll.size() + 1) * sizeof(wchar_t);
  void* remote =
      VirtualAllocEx(process.hProcess, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  // kernel32 lies at the same address in every process of the session.
  auto* loadLibrary = reinterpret_cast<PAPCFUNC>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  std::string result = "medium";
  if (remote == nullptr ||
      !WriteProcessMemory(process.hProcess, remote, dll.c_str(), bytes, nullptr)) {
    result = "write " + std::to_string(GetLastError());
  } else if (QueueUserAPC(loadLibrary, process.hThread, reinterpret_cast<ULONG_PTR>(remote)) == 0) {
    result = "apc " + std::to_string(GetLastError());
  }
  ResumeThread(process.hThread);
  if (result == "medium") {
    const HANDLE either[] = {installed, process.hProcess};
    switch (WaitForMultipleObjects(2, either, FALSE, 30000)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_OBJECT_0 + 1:
        result = "the program ended first";
        break;
      default:
        result = "no word from medium_integrity.dll";
    }
  }
  CloseHandle(installed);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: wine_runner <report> <timeout s> [--medium-integrity] "
                 "[--dismiss-error-dialog | --close-main-window] <program> [args...]\n");
    return 2;
  }
  FILE* report = _wfopen(argv[1], L"wb");
  if (report == nullptr) return 2;
  const DWORD timeoutMs = static_cast<DWORD>(_wtoi(argv[2])) * 1000;
  int next = 3;
  const bool medium = std::wstring(argv[next]) == L"--medium-integrity";
  if (medium) ++next;
  if (next >= argc) return 2;
  const bool dismissDialog = std::wstring(argv[next]) == L"--dismiss-error-dialog";
  const bool closeMainWindow = std::wstring(argv[next]) == L"--close-main-window";
  if (dismissDialog || closeMainWindow) ++next;
  std::wstring closeWhen;
  if (std::wstring(argv[next]) == L"--close-main-window-when" && next + 2 < argc) {
    closeWhen = argv[next + 1];
    next += 2;
  }

  std::wstring commandLine;
  if (std::wstring(argv[next]) == L"--command-line" && next + 2 == argc) {
    commandLine = argv[next + 1];
  } else {
    for (int i = next; i < argc; ++i) {
      if (!commandLine.empty()) commandLine += L' ';
      commandLine += Quote(argv[i]);
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                      medium ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(report, "start-error: %lu\n", GetLastError());
    std::fclose(report);
    return 0;
  }
  if (medium) {
    const std::string level = StartAtMedium(process);
    std::fprintf(report, "integrity: %s\n", level.c_str());
    if (level != "medium") {
      TerminateProcess(process.hProcess, 0xDEAD);
      WaitForSingleObject(process.hProcess, 5000);
    }
  }

  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool dialogSeen = false;
  for (;;) {
    if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline) {
      std::fprintf(report, "timed-out: yes\n");
      TerminateProcess(process.hProcess, 0xDEAD);
      WaitForSingleObject(process.hProcess, 5000);
      break;
    }
    if (!closeWhen.empty() && GetFileAttributesW(closeWhen.c_str()) != INVALID_FILE_ATTRIBUTES) {
      DialogSearch main{process.dwProcessId};
      EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&main));
      if (main.found != nullptr) PostMessageW(main.found, WM_CLOSE, 0, 0);
      std::fprintf(report, "main-window-closed: %s\n", main.found != nullptr ? "yes" : "no");
      std::fflush(report);
      closeWhen.clear();
    }
    if (!(dismissDialog || closeMainWindow) || dialogSeen) continue;
    DialogSearch search{process.dwProcessId};
    EnumWindows(FindErrorDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) continue;
    dialogSeen = true;
    std::fprintf(report, "dialog-title: %s\n", WideToUtf8(WindowText(search.found)).c_str());
    std::vector<std::wstring> texts;
    EnumChildWindows(search.found, CollectTexts, reinterpret_cast<LPARAM>(&texts));
    for (const std::wstring& text : texts) {
      std::string line = WideToUtf8(text);
      for (char& c : line) {
        if (c == '\n') c = '|';
        if (c == '\r') c = ' ';
      }
      std::fprintf(report, "dialog-text: %s\n", line.c_str());
    }
    std::fflush(report);
    if (closeMainWindow) {
      DialogSearch main{process.dwProcessId};
      EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&main));
      if (main.found != nullptr) PostMessageW(main.found, WM_CLOSE, 0, 0);
      std::fprintf(report, "main-window-closed: %s\n", main.found != nullptr ? "yes" : "no");
      continue;
    }
    // As if the user pressed OK.
    SendMessageW(search.found, TDM_CLICK_BUTTON, IDOK, 0);
    std::fprintf(report, "dialog-dismissed: yes\n");
  }

  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  std::fprintf(report, "exit-code: 0x%08lX\n", exitCode);
  std::fclose(report);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
