#pragma once

// Small Win32 helpers shared by the window host and the start-up platform.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace valdenne::host::win32 {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The system's text for an error code, then " (os error N)".
std::string OsErrorText(DWORD code);
// OsErrorText(GetLastError()) as an Error, after `what` and ": ".
Error LastOsError(std::string_view what);
// An HRESULT as "0x80070002: <system text>".
std::string HResultText(HRESULT result);

// The variable's value; none when it isn't set (an empty value is a value).
std::optional<std::wstring> EnvironmentValue(const std::wstring& name);

// The full path of the running program; empty if the system can't tell.
std::wstring ProgramPath();

// The running Windows build number as the kernel reports it (no compatibility shims).
DWORD WindowsBuildNumber();

// A function of a system DLL, looked up at run time (the DLL is loaded from System32 if
// it isn't loaded yet); null where the system lacks it.
FARPROC LookUpSystemFunction(const wchar_t* dll, const char* name);

template <typename Function>
Function LookUp(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(LookUpSystemFunction(dll, name)));
}

}  // namespace valdenne::host::win32
