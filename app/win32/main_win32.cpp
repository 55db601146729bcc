#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/platform.h"
#include "app/shell_main.h"
#include "host/win32/win32_util.h"

// GUI-subsystem entry (-municode -mwindows): no console, wide command line.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Captured for the shell's environment record; no argument changes anything.
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(valdenne::host::win32::WideToUtf8(argv[i]));
    LocalFree(argv);
  }
  std::unique_ptr<valdenne::app::Platform> platform = valdenne::app::CreatePlatform();
  const int exitCode = valdenne::app::RunShell(*platform, std::move(arguments));
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(exitCode));
}
