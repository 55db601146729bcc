/*
 * Writes the test run's log, one JSON object per line, and supplies the text, module, IID and
 * task-memory helpers that turn COM arguments into loggable values. LogViolation goes through Log,
 * which opens the file on first use and stamps each line with the step last given to SetStep. The
 * handle, the opened flag and the step are shared by the whole module. CloseLog and ReopenLog
 * reset the first two, so the next Log reads the environment variable again.
 */
#include <cstdio>

#include "standin.h"

namespace valdenne::tests::standin {
namespace {

HANDLE logFile = INVALID_HANDLE_VALUE;
// Records that opening was tried, not that it worked: after a failure LogFile keeps returning the
// invalid handle without another attempt.
bool logOpened = false;
std::string currentStep = "setup";

HANDLE LogFile() {
  if (logOpened) return logFile;
  logOpened = true;
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"VALDENNE_STANDIN_LOG", path, MAX_PATH);
  // Zero means unset or empty. A path that doesn't fit returns the size needed instead, and the
  // buffer can't be used then.
  if (length == 0 || length >= MAX_PATH) return logFile;
  // Appended to: the loader DLL may be unloaded and loaded again within one run.
  logFile = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return logFile;
}

struct NamedIid {
  const IID* iid;
  const char* name;
};

// STANDIN_IID(ICoreWebView2) becomes { &IID_ICoreWebView2, "ICoreWebView2" }, so the logged name
// can't drift from the identifier.
#define STANDIN_IID(Name) \
  { &IID_##Name, #Name }
constexpr NamedIid kKnownIids[] = {
    STANDIN_IID(ICoreWebView2Environment),
    STANDIN_IID(ICoreWebView2Environment5),
    STANDIN_IID(ICoreWebView2ProcessFailedEventArgs2),
    STANDIN_IID(ICoreWebView2ProcessFailedEventArgs3),
    STANDIN_IID(ICoreWebView2EnvironmentOptions),
    STANDIN_IID(ICoreWebView2EnvironmentOptions2),
    STANDIN_IID(ICoreWebView2EnvironmentOptions8),
    STANDIN_IID(ICoreWebView2Controller),
    STANDIN_IID(ICoreWebView2),
    STANDIN_IID(ICoreWebView2_2),
    STANDIN_IID(ICoreWebView2_3),
    STANDIN_IID(ICoreWebView2_4),
    STANDIN_IID(ICoreWebView2_5),
    STANDIN_IID(ICoreWebView2_6),
    STANDIN_IID(ICoreWebView2_7),
    STANDIN_IID(ICoreWebView2_8),
    STANDIN_IID(ICoreWebView2_9),
    STANDIN_IID(ICoreWebView2_10),
    STANDIN_IID(ICoreWebView2_11),
    STANDIN_IID(ICoreWebView2_12),
    STANDIN_IID(ICoreWebView2_13),
    STANDIN_IID(ICoreWebView2_14),
    STANDIN_IID(ICoreWebView2_15),
    STANDIN_IID(ICoreWebView2_16),
    STANDIN_IID(ICoreWebView2_17),
    STANDIN_IID(ICoreWebView2_18),
    STANDIN_IID(ICoreWebView2_19),
    STANDIN_IID(ICoreWebView2_20),
    STANDIN_IID(ICoreWebView2_21),
    STANDIN_IID(ICoreWebView2_22),
    STANDIN_IID(ICoreWebView2Settings),
    STANDIN_IID(ICoreWebView2Settings2),
    STANDIN_IID(ICoreWebView2Settings3),
    STANDIN_IID(ICoreWebView2Settings4),
    STANDIN_IID(ICoreWebView2Settings5),
    STANDIN_IID(ICoreWebView2Settings6),
    STANDIN_IID(ICoreWebView2Settings7),
    STANDIN_IID(ICoreWebView2Settings8),
    STANDIN_IID(ICoreWebView2Settings9),
    STANDIN_IID(ICoreWebView2WebResourceRequestedEventArgs),
    STANDIN_IID(ICoreWebView2WebResourceRequestedEventArgs2),
    STANDIN_IID(ICoreWebView2WebResourceRequest),
    STANDIN_IID(ICoreWebView2WebResourceResponse),
    STANDIN_IID(ICoreWebView2HttpRequestHeaders),
    STANDIN_IID(ICoreWebView2HttpResponseHeaders),
    STANDIN_IID(ICoreWebView2HttpHeadersCollectionIterator),
    STANDIN_IID(ICoreWebView2Deferral),
    STANDIN_IID(ICoreWebView2WebMessageReceivedEventArgs),
    STANDIN_IID(ICoreWebView2NavigationStartingEventArgs),
    STANDIN_IID(ICoreWebView2NewWindowRequestedEventArgs),
    {&IID_IUnknown, "IUnknown"},
    {&IID_IStream, "IStream"},
    {&IID_ISequentialStream, "ISequentialStream"},
    {&IID_IMarshal, "IMarshal"},
    {&IID_IAgileObject, "IAgileObject"},
};
#undef STANDIN_IID

}  // namespace

void Log(Json line) {
  HANDLE file = LogFile();
  if (file == INVALID_HANDLE_VALUE) return;
  Json stamped = {{"step", currentStep}};
  // Merged over the stamp, so "step" is the default and a line with its own "step" key replaces
  // it.
  stamped.update(line);
  // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw. Indent
  // -1 keeps the object on one line, since line breaks inside strings are escaped.
  const std::string text =
      stamped.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void LogViolation(std::string what, Json details) {
  Json line = {{"violation", std::move(what)}};
  // update throws on anything but an object, so other details, null included, are dropped and the
  // violation is still logged.
  if (details.is_object()) line.update(details);
  Log(std::move(line));
}

void SetStep(std::string step) { currentStep = std::move(step); }
const std::string& CurrentStep() { return currentStep; }

// Doesn't open the file itself: false until a first Log has succeeded in opening it.
bool LogOpen() { return logFile != INVALID_HANDLE_VALUE; }

void ReopenLog() {
  if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
  logFile = INVALID_HANDLE_VALUE;
  logOpened = false;
}

void CloseLog(const char* reason) {
  if (logFile == INVALID_HANDLE_VALUE) return;
  // Must come before CloseHandle, as Log writes through the same handle.
  Log({{"event", "unloaded"}, {"reason", reason}});
  CloseHandle(logFile);
  logFile = INVALID_HANDLE_VALUE;
  logOpened = false;
}

std::string Utf8(std::wstring_view text) {
  // The conversion call fails for a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Keeps a null pointer (JSON null) distinct from an empty string ("") in the log.
Json TextArg(LPCWSTR text) { return text == nullptr ? Json(nullptr) : Json(Utf8(text)); }

Json ModuleOf(const void* address) {
  HMODULE module = nullptr;
  // Finds the module containing the address. The reference count stays unchanged, so there is no
  // FreeLibrary to pair with it.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring_view full(path, length);
  // For C:\app\host.dll the last separator is at 6, so the name starts at 7. With no separator,
  // npos + 1 wraps to 0 and the whole text is kept.
  return Utf8(full.substr(full.find_last_of(L"\\/") + 1));
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::string IidName(REFIID iid) {
  for (const NamedIid& known : kKnownIids) {
    if (*known.iid == iid) return known.name;
  }
  // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
  wchar_t text[40];
  StringFromGUID2(iid, text, 40);
  return Utf8(text);
}

// The caller owns the result and frees it with CoTaskMemFree. Empty text still gets an allocated,
// terminated string; null means out of memory.
LPWSTR CoTaskCopy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  text.copy(copy, text.size());
  // wstring_view::copy writes no terminator.
  copy[text.size()] = L'\0';
  return copy;
}

// Returns 1 if the COM task allocator made the block, 0 if not, and -1 if that can't be told.
int FromCoTaskMem(void* memory) {
  IMalloc* allocator = nullptr;
  if (FAILED(CoGetMalloc(1, &allocator))) return -1;
  const int did = allocator->DidAlloc(memory);
  allocator->Release();
  return did;
}

}  // namespace valdenne::tests::standin
