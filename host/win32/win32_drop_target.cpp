/*
 * Turns OLE drag-and-drop calls on a window into FileDragEvent callbacks. DragEnter reads the file
 * list and fixes, for the whole drag, whether events are raised and which effect is shown;
 * DragOver, DragLeave and Drop rely on that state. Drags without a readable file list are refused
 * with DROPEFFECT_NONE and raise nothing. The object is reference counted and deletes itself,
 * starting with one reference that belongs to its creator.
 */
#include "host/win32/win32_drop_target.h"

#include <shellapi.h>

#include <optional>
#include <utility>

#include "host/win32/win32_util.h"

namespace valdenne::host::win32 {

FileDropTarget::FileDropTarget(HWND window, std::function<void(const FileDragEvent&)> onEvent)
    : window_(window), onEvent_(std::move(onEvent)) {}

HRESULT STDMETHODCALLTYPE FileDropTarget::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FileDropTarget::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE FileDropTarget::Release() {
  // The count is copied first, because references_ is gone once the object has deleted itself.
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragEnter(IDataObject* data, DWORD, POINTL point,
                                                    DWORD* effect) {
  std::optional<std::vector<std::string>> paths = ReadDroppedFiles(data);
  carriesFiles_ = paths.has_value();
  effect_ = carriesFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (effect != nullptr) *effect = effect_;
  if (carriesFiles_) Raise(FileDragKind::Enter, std::move(*paths), point);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  // DragOver gets no data object, so it repeats the effect chosen in DragEnter.
  if (effect != nullptr) *effect = effect_;
  if (carriesFiles_) Raise(FileDragKind::Over, {}, point);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::DragLeave() {
  if (carriesFiles_) Raise(FileDragKind::Leave, {}, POINTL{});
  carriesFiles_ = false;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE FileDropTarget::Drop(IDataObject* data, DWORD, POINTL point,
                                               DWORD* effect) {
  if (effect != nullptr) *effect = effect_;
  if (carriesFiles_) {
    // The list is read again here, since DragEnter moved its own copy into the Enter event.
    if (std::optional<std::vector<std::string>> paths = ReadDroppedFiles(data)) {
      Raise(FileDragKind::Drop, std::move(*paths), point);
    }
  }
  carriesFiles_ = false;
  return S_OK;
}

PhysicalPosition FileDropTarget::ClientPosition(POINTL point) const {
  POINT client{point.x, point.y};
  ScreenToClient(window_, &client);
  return {static_cast<double>(client.x), static_cast<double>(client.y)};
}

void FileDropTarget::Raise(FileDragKind kind, std::vector<std::string> paths, POINTL point) {
  if (!onEvent_) return;
  FileDragEvent event;
  event.kind = kind;
  event.paths = std::move(paths);
  switch (kind) {
    case FileDragKind::Enter:
    case FileDragKind::Over:
    case FileDragKind::Drop:
      event.position = ClientPosition(point);
      break;
    case FileDragKind::Leave:
      break;
  }
  onEvent_(event);
}

std::optional<std::vector<std::string>> ReadDroppedFiles(IDataObject* data) {
  if (data == nullptr) return std::nullopt;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return std::nullopt;

  std::optional<std::vector<std::string>> paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<std::string> read;
    bool complete = true;
    for (UINT i = 0; i < count && complete; ++i) {
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length, L'\0');
      // The buffer size passed includes the terminator, the returned length doesn't. For a path of
      // 13 characters the first call returns 13, this one is given 14 and must return 13 again;
      // the terminator lands in the string's own closing null.
      complete = length > 0 && DragQueryFileW(drop, i, path.data(), length + 1) == length;
      if (complete) read.push_back(WideToUtf8(path));
    }
    GlobalUnlock(medium.hGlobal);
    // One unreadable path discards the whole list, so callers don't get a partial one. A list of
    // zero files still yields an empty vector, not nullopt.
    if (complete) paths = std::move(read);
  }
  // Needed after every successful GetData, whether or not the lock or the reading worked.
  ReleaseStgMedium(&medium);
  return paths;
}

bool ReplaceDropTarget(HWND window, IDropTarget* target) {
  // A window without a target also makes this call fail, but that is fine. Revoking comes first
  // because RegisterDragDrop refuses a window that already has a target.
  if (RevokeDragDrop(window) == DRAGDROP_E_INVALIDHWND) return false;
  return SUCCEEDED(RegisterDragDrop(window, target));
}

}  // namespace valdenne::host::win32
