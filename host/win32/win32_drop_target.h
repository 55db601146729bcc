#pragma once

// The shell's own OLE drop target: dragged files become file drag events, and nothing
// reaches the page below.

#include <ole2.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/window_system.h"

namespace valdenne::host::win32 {

// Main thread only (OLE calls it there, from the drag-and-drop modal loop).
class FileDropTarget final : public IDropTarget {
 public:
  // Positions are reported in client coordinates of `window`.
  FileDropTarget(HWND window, std::function<void(const FileDragEvent&)> onEvent);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL point,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL point,
                                 DWORD* effect) override;

 private:
  ~FileDropTarget() = default;
  PhysicalPosition ClientPosition(POINTL point) const;
  void Raise(FileDragKind kind, std::vector<std::string> paths, POINTL point);

  LONG references_ = 1;
  HWND window_;
  std::function<void(const FileDragEvent&)> onEvent_;
  bool carriesFiles_ = false;
  DWORD effect_ = DROPEFFECT_NONE;
};

// The full paths of the files in `data` (the standard file-drop format), or nothing when
// it has no file list or a path can't be read.
std::optional<std::vector<std::string>> ReadDroppedFiles(IDataObject* data);

// Revokes whatever drop target `window` has and registers `target`. Returns false for a
// window that revoking reports as invalid, or when registering fails.
bool ReplaceDropTarget(HWND window, IDropTarget* target);

}  // namespace valdenne::host::win32
