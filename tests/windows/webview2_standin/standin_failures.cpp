// The arguments of the runtime's process-failure events.

#include "standin_objects.h"

namespace valdenne::tests::standin {

// Enums go out as their numbers and the description as UTF-8; modulePath is not among the fields.
Json FailureJson(const ProcessFailure& failure) {
  return {{"kind", static_cast<int>(failure.kind)},
          {"reason", static_cast<int>(failure.reason)},
          {"exitCode", failure.exitCode},
          {"description", Utf8(failure.description)},
          {"kindOnly", failure.kindOnly}};
}

ProcessFailedArgs::ProcessFailedArgs(std::string tag, ProcessFailure failure)
    : ComObject("ProcessFailedArgs", std::move(tag)), failure_(std::move(failure)) {}

// With kindOnly set, QueryInterface answers E_NOINTERFACE for the two later interfaces, so a
// caller that got here through the first one can read the kind and nothing more.
bool ProcessFailedArgs::Answers(REFIID iid) const {
  if (iid == IID_ICoreWebView2ProcessFailedEventArgs) return true;
  return !failure_.kindOnly && (iid == IID_ICoreWebView2ProcessFailedEventArgs2 ||
                                iid == IID_ICoreWebView2ProcessFailedEventArgs3);
}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  // A null pointer is refused, but the refusal is recorded too, so the log shows the failed call.
  if (kind == nullptr) return Record("get_ProcessFailedKind", {}, E_POINTER);
  *kind = failure_.kind;
  return Record("get_ProcessFailedKind", {}, S_OK);
}

HRESULT ProcessFailedArgs::get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) {
  if (reason == nullptr) return Record("get_Reason", {}, E_POINTER);
  *reason = failure_.reason;
  return Record("get_Reason", {}, S_OK);
}

HRESULT ProcessFailedArgs::get_ExitCode(int* exitCode) {
  if (exitCode == nullptr) return Record("get_ExitCode", {}, E_POINTER);
  *exitCode = failure_.exitCode;
  return Record("get_ExitCode", {}, S_OK);
}

// The caller gets a string of its own, to free by the COM rule with CoTaskMemFree; failure_ keeps
// its text for the next call.
HRESULT ProcessFailedArgs::get_ProcessDescription(LPWSTR* description) {
  if (description == nullptr) return Record("get_ProcessDescription", {}, E_POINTER);
  *description = CoTaskCopy(failure_.description);
  return Record("get_ProcessDescription", {}, S_OK);
}

// Nothing is written through the pointer, so a caller must look at E_NOTIMPL before it reads the
// collection.
HRESULT ProcessFailedArgs::get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection**) {
  return Unused("get_FrameInfosForFailedProcess");
}

HRESULT ProcessFailedArgs::get_FailureSourceModulePath(LPWSTR* value) {
  if (value == nullptr) return Record("get_FailureSourceModulePath", {}, E_POINTER);
  *value = CoTaskCopy(failure_.modulePath);
  return Record("get_FailureSourceModulePath", {}, S_OK);
}

// This kind_ is the exit kind; the private kind_ in Tracked is a different member and holds the
// object name given to ComObject.
BrowserExitedArgs::BrowserExitedArgs(std::string tag, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind,
                                     UINT32 pid)
    : ComObject("BrowserExitedArgs", std::move(tag)), kind_(kind), pid_(pid) {}

// IUnknown needs no mention, as ComObject::QueryInterface accepts it before it asks here.
bool BrowserExitedArgs::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2BrowserProcessExitedEventArgs;
}

HRESULT BrowserExitedArgs::get_BrowserProcessExitKind(
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) {
  if (value == nullptr) return Record("get_BrowserProcessExitKind", {}, E_POINTER);
  *value = kind_;
  return Record("get_BrowserProcessExitKind", {}, S_OK);
}

// The process id is fixed at construction, so the answer does not depend on the process still
// running.
HRESULT BrowserExitedArgs::get_BrowserProcessId(UINT32* value) {
  if (value == nullptr) return Record("get_BrowserProcessId", {}, E_POINTER);
  *value = pid_;
  return Record("get_BrowserProcessId", {}, S_OK);
}

}  // namespace valdenne::tests::standin
