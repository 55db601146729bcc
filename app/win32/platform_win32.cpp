// The start-up platform on Windows: the stack-overflow report, thread names and stacks,
// the Win32 event loop and window system, the WebView2 loader, known folders and the
// fail-fast end.

#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// windows.h maps this name to SetEnvironmentVariableW, which would rename the Platform
// method in this file only.
#undef SetEnvironmentVariable

#include <cstdio>
#include <cstring>
#include <string>

#include "app/fatal.h"
#include "app/platform.h"
#include "base/thread_checker.h"
#include "host/win32/webview2/runtime_lookup.h"
#include "host/win32/webview2/webview2_engine.h"
#include "host/win32/win32_appearance.h"
#include "host/win32/win32_event_loop.h"
#include "host/win32/win32_util.h"
#include "host/win32/win32_window_system.h"

namespace valdenne::app {
namespace {

using host::win32::OsErrorText;
using host::win32::Utf8ToWide;
using host::win32::WideToUtf8;

// Room the system keeps on a thread's stack for the overflow handler to run in.
constexpr ULONG kStackGuarantee = 0x5000;
constexpr unsigned int kFastFailFatalAppExit = 7;

// --- Stack-overflow report ------------------------------------------------------------
// The handler runs on the overflowing thread with only the guaranteed stack: no C run
// time, no allocation, only WriteFile of text prepared beforehand. Each thread's name is
// kept in a TLS slot as a plain C string for it.

DWORD g_threadNameSlot = TLS_OUT_OF_INDEXES;

void WriteToStderr(const char* text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

LONG CALLBACK ReportStackOverflow(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    const char* name = g_threadNameSlot == TLS_OUT_OF_INDEXES
                           ? nullptr
                           : static_cast<const char*>(TlsGetValue(g_threadNameSlot));
    WriteToStderr("\nthread '");
    WriteToStderr(name != nullptr ? name : "<unknown>");
    WriteToStderr("' has overflowed its stack\nfatal runtime error: stack overflow\n");
  }
  // The process then ends with the system's own status for the exception.
  return EXCEPTION_CONTINUE_SEARCH;
}

void RememberThreadNameForOverflowReport(std::string_view name) {
  if (g_threadNameSlot == TLS_OUT_OF_INDEXES) return;
  delete[] static_cast<char*>(TlsGetValue(g_threadNameSlot));
  auto* copy = new char[name.size() + 1];
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  TlsSetValue(g_threadNameSlot, copy);
}

void ForgetThreadName() {
  if (g_threadNameSlot == TLS_OUT_OF_INDEXES) return;
  delete[] static_cast<char*>(TlsGetValue(g_threadNameSlot));
  TlsSetValue(g_threadNameSlot, nullptr);
}

void GuaranteeStackForOverflowReport() {
  ULONG size = kStackGuarantee;
  SetThreadStackGuarantee(&size);
}

// SetThreadDescription exists from Windows 10 1607; older systems keep threads unnamed.
void DescribeCurrentThread(std::string_view name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto describe =
      host::win32::LookUp<SetThreadDescriptionFn>(L"kernel32.dll", "SetThreadDescription");
  if (describe == nullptr) return;
  // Some implementations answer with a success code other than S_OK; either way there is
  // nothing to do about a failure.
  (void)SUCCEEDED(describe(GetCurrentThread(), Utf8ToWide(name).c_str()));
}

struct DedicatedThreadStart {
  std::string name;
  std::function<void()> work;
  Platform* platform;
};

DWORD WINAPI RunDedicatedThread(void* raw) {
  auto* start = static_cast<DedicatedThreadStart*>(raw);
  GuaranteeStackForOverflowReport();
  start->platform->SetCurrentThreadName(start->name);
  start->work();
  ForgetThreadName();
  return 0;
}

class Win32Platform final : public Platform {
 public:
  void PrepareMainThread() override {
    // The C runtime buffers some writes to a stderr that is a file or a pipe until the
    // exit; each line must be out when it is written.
    setvbuf(stderr, nullptr, _IONBF, 0);
    g_threadNameSlot = TlsAlloc();
    AddVectoredExceptionHandler(1, ReportStackOverflow);
    GuaranteeStackForOverflowReport();
    SetCurrentThreadName("main");
  }

  void SetCurrentThreadName(std::string_view name) override {
    RememberThreadNameForOverflowReport(name);
    DescribeCurrentThread(name);
    NoteThreadNameForFatalReports(name);
  }

  Result<void> RunOnDedicatedThread(std::string_view name, std::size_t stackReservation,
                                    std::function<void()> work) override {
    // std::thread can't choose a stack size; CreateThread can, as a reservation so that
    // only the pages touched get committed.
    DedicatedThreadStart start{std::string(name), std::move(work), this};
    HANDLE thread = CreateThread(nullptr, stackReservation, RunDedicatedThread, &start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return Error{OsErrorText(GetLastError())};
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
  }

  Result<std::unique_ptr<host::EventLoop>> CreateEventLoop() override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    // Process-wide, before any window exists.
    host::win32::DeclareDpiAwareness();
    host::win32::OptIntoDarkMode();
    auto loop = host::win32::Win32EventLoop::Create();
    if (!loop) return std::move(loop).take_error();
    return std::unique_ptr<host::EventLoop>(std::move(loop).value());
  }

  Result<std::unique_ptr<host::WindowSystem>> CreateWindowSystem(host::EventLoop&) override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    // Looked for once: a runtime installed while the shell runs counts from the next start.
    const host::win32::WebViewRuntime presence =
        Runtime() ? host::win32::WebViewRuntime::Installed : host::win32::WebViewRuntime::Missing;
    return std::unique_ptr<host::WindowSystem>(
        std::make_unique<host::win32::Win32WindowSystem>(presence));
  }

  std::unique_ptr<host::WebViewEngine> CreateEngine(host::EventLoop&) override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    // The runtime whose presence the window system recorded is the one that starts.
    return std::make_unique<host::win32::webview2::WebView2Engine>(Runtime());
  }

  std::optional<std::string> LocalAppDataFolder() override {
    PWSTR path = nullptr;
    std::optional<std::string> folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path))) {
      folder = WideToUtf8(path);
    }
    CoTaskMemFree(path);
    return folder;
  }

  std::string UserLanguage() override {
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) > 0) {
      return WideToUtf8(name);
    }
    return "en-US";
  }

  std::optional<std::string> ResourceFolder() override {
    const std::wstring path = host::win32::ProgramPath();
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return std::nullopt;
    return WideToUtf8(path.substr(0, separator));
  }

  Result<void> SetEnvironmentVariable(std::string_view name, std::string_view value) override {
    if (!::SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str())) {
      return Error{OsErrorText(GetLastError())};
    }
    return {};
  }

  std::optional<std::string> EnvironmentVariable(std::string_view name) override {
    std::optional<std::wstring> value = host::win32::EnvironmentValue(Utf8ToWide(name));
    if (!value) return std::nullopt;
    return WideToUtf8(*value);
  }

  void ReportEngineLost() override {
    VALDENNE_DCHECK_ON_MAIN_THREAD();
    constexpr wchar_t kContent[] =
        L"The pages stopped working twice in a row, so the program has to close.\n\nStart it "
        L"again. If this keeps happening, restart your computer or reinstall the Microsoft "
        L"Edge WebView2 Runtime.";
    TASKDIALOGCONFIG dialog{};
    dialog.cbSize = sizeof dialog;
    dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    dialog.dwCommonButtons = TDCBF_OK_BUTTON;
    dialog.pszWindowTitle = L"Error";
    dialog.pszMainIcon = TD_ERROR_ICON;
    dialog.pszContent = kContent;
    // The task dialog is in version 6 of the common controls, which the manifest selects.
    TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr);
  }

  [[noreturn]] void FailFast() override {
    // __fastfail(FAST_FAIL_FATAL_APP_EXIT): MinGW's headers lack the intrinsic, so this is
    // its body. The system ends the process at once, with no handler, unwinding or
    // clean-up.
    __asm__ volatile("int $0x29" : : "c"(kFastFailFatalAppExit) : "memory");
    __builtin_unreachable();
  }

 private:
  // The one lookup of the WebView2 runtime, made when it is first needed.
  const Result<std::shared_ptr<const host::win32::webview2::WebView2Runtime>>& Runtime() {
    if (!runtime_) runtime_.emplace(host::win32::webview2::FindWebView2Runtime());
    return *runtime_;
  }

  std::optional<Result<std::shared_ptr<const host::win32::webview2::WebView2Runtime>>> runtime_;
};

}  // namespace

std::unique_ptr<Platform> CreatePlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace valdenne::app
