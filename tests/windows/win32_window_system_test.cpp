// The Win32 window system against real Win32 (run under Wine): window class, styles,
// sizes at the display's DPI, limits, icon, theme, drops, and closing.
//
// The expected DPI comes from VALDENNE_EXPECTED_DPI (the test runner sets the display's
// LogPixels to it); 96 when unset.

#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "config/default_icon.h"
#include "host/win32/win32_appearance.h"
#include "host/win32/win32_drop_target.h"
#include "host/win32/win32_event_loop.h"
#include "host/win32/win32_window_system.h"
#include "host/window_geometry.h"

namespace valdenne::host::win32 {
namespace {

// An unset variable means 96, the unscaled DPI. The text goes through atoi, so "144" gives 144,
// while text that is not a number gives 0 and ends in the failing default case of the client size
// test.
UINT ExpectedDpi() {
  const char* value = std::getenv("VALDENNE_EXPECTED_DPI");
  return value != nullptr ? static_cast<UINT>(std::atoi(value)) : 96;
}

// Builds the shell's real settings with an empty asset table and hands back the first window's
// spec by value, so a test can change the label or theme of its copy without touching another
// test's.
config::WindowSpec MainWindowSpec() {
  Result<config::ShellSettings> settings = config::BuildShellSettings(config::AssetTable{});
  EXPECT_TRUE(settings.ok());
  return settings->windowSpecs.at(0);
}

// The size in physical pixels, since the suite declares DPI awareness before it creates a window.
SIZE ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

// GetClassNameW returns the number of characters copied without the terminator, which becomes the
// string's length; a failed call returns 0 and gives an empty string.
std::wstring ClassName(HWND window) {
  wchar_t name[256];
  return std::wstring(name, static_cast<std::size_t>(GetClassNameW(window, name, 256)));
}

// A controller whose every call succeeds; the window system only uses it as a token.
class NullController final : public CoreWebView2Controller {
 public:
  // Aborting turns any use of the core web view into a crash of the test, so attaching has to get
  // by with the controller alone.
  CoreWebView2& get_CoreWebView2() override { std::abort(); }
  Result<void> put_Bounds(const Rect&) override { return {}; }
  Result<void> put_IsVisible(bool) override { return {}; }
  Result<void> NotifyParentWindowPositionChanged() override { return {}; }
  Result<void> MoveFocus(MoveFocusReason) override { return {}; }
  void Close() override {}
};

// What the window reported.
struct Recorded {
  // In order of arrival, so back() is the latest size. Tests clear it first when they care only
  // about what a later step reports.
  std::vector<PhysicalSize> resized;
  int closeRequests = 0;
  int destroyed = 0;
  // The new scale factor with the client size in physical pixels that was reported along with it.
  std::vector<std::pair<double, PhysicalSize>> scaleChanges;
  std::vector<config::Theme> themes;
  std::vector<FileDragEvent> drags;
};

// Each test gets a fresh loop, window system and record. Windows made through Create() report into
// recorded_, so a test acts on a window and then compares what was recorded.
class Win32WindowSystemTest : public ::testing::Test {
 protected:
  // Once for the suite and ahead of every test: DPI awareness belongs to the process and has to be
  // settled before its first window exists.
  static void SetUpTestSuite() { DeclareDpiAwareness(); }

  // A fatal failure here makes GoogleTest skip the test's body, so tests can use loop_ and system_
  // without checking them.
  void SetUp() override {
    Result<std::unique_ptr<Win32EventLoop>> loop = Win32EventLoop::Create();
    ASSERT_TRUE(loop.ok()) << loop.error().message;
    loop_ = std::move(loop).value();
    system_ = std::make_unique<Win32WindowSystem>(WebViewRuntime::Missing);
  }

  // The callbacks hold a pointer to the fixture and do nothing but record. In particular
  // closeRequested doesn't destroy the window; the closing test wires up its own events for that.
  WindowEvents Events() {
    WindowEvents events;
    events.resized = [this](PhysicalSize size) { recorded_.resized.push_back(size); };
    events.closeRequested = [this] { ++recorded_.closeRequests; };
    events.destroyed = [this] { ++recorded_.destroyed; };
    events.scaleChanged = [this](double scale, PhysicalSize size) {
      recorded_.scaleChanges.emplace_back(scale, size);
    };
    events.themeChanged = [this](config::Theme theme) { recorded_.themes.push_back(theme); };
    events.fileDrag = [this](const FileDragEvent& event) { recorded_.drags.push_back(event); };
    return events;
  }

  // Keeps the window alive in windows_ until the test ends. The reference returned stays good when
  // a later call grows the vector, because only the owning pointers move, not the windows.
  Win32Window& Create(const config::WindowSpec& spec) {
    Result<std::unique_ptr<NativeWindow>> window =
        system_->CreateNativeWindow(spec, config::DefaultWindowIcon(), Events());
    EXPECT_TRUE(window.ok()) << window.error().message;
    windows_.push_back(std::move(window).value());
    return static_cast<Win32Window&>(*windows_.back());
  }

  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Members are destroyed in reverse order, so the windows go first, then the system and the loop,
  // and the record last. Events raised while a window is being destroyed therefore still have
  // somewhere to go; keep this order.
  Recorded recorded_;
  std::unique_ptr<Win32EventLoop> loop_;
  std::unique_ptr<Win32WindowSystem> system_;
  std::vector<std::unique_ptr<NativeWindow>> windows_;
};

TEST_F(Win32WindowSystemTest, MainWindowHasItsTitleClassAndStyles) {
  Win32Window& window = Create(MainWindowSpec());
  HWND hwnd = window.handle();
  ASSERT_NE(hwnd, nullptr);

  wchar_t title[64];
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"Valdenne \u00B7 Quillmere");

  EXPECT_EQ(ClassName(hwnd), L"Window Class");
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCL_STYLE), CS_HREDRAW | CS_VREDRAW | CS_OWNDC);
  // The class carries no icon, cursor or background brush. The icon belongs to the window itself,
  // which is why the icon test asks for it with WM_GETICON.
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HICON), 0u);
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HCURSOR), 0u);
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND), 0u);

  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  for (DWORD expected :
       {DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_CLIPSIBLINGS}, DWORD{WS_SIZEBOX},
        DWORD{WS_MINIMIZEBOX}, DWORD{WS_MAXIMIZEBOX}, DWORD{WS_VISIBLE}}) {
    // Compared with the whole mask, not just with zero, because WS_CAPTION is two bits (WS_BORDER
    // and WS_DLGFRAME) and one of them alone must not pass. Other style bits are left open.
    EXPECT_EQ(style & expected, expected) << std::hex << expected;
  }
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  EXPECT_EQ(exStyle & (WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES),
            DWORD{WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES});
  EXPECT_EQ(exStyle & WS_EX_TOPMOST, 0u);
  EXPECT_FALSE(IsZoomed(hwnd));

  // The close item of the system menu is enabled.
  HMENU menu = GetSystemMenu(hwnd, FALSE);
  ASSERT_NE(menu, nullptr);
  // For a missing item GetMenuState returns 0xFFFFFFFF, which has the MF_GRAYED bit set, so a
  // system menu without a close item fails here as well.
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
}

TEST_F(Win32WindowSystemTest, ClientAreaIsTheLogicalSizeAtTheDisplayScale) {
  const UINT dpi = ExpectedDpi();
  Win32Window& window = Create(MainWindowSpec());
  // Divided by 96.0 to keep the fraction: 144 DPI is a scale of 1.5, where integer division would
  // give 1.
  EXPECT_DOUBLE_EQ(window.scaleFactor(), dpi / 96.0);
  const SIZE client = ClientSize(window.handle());
  // The sizes are written out instead of computed with the shell's own conversion, so a mistake
  // there can't hide. The logical size is 1280 x 860; at 1.5 that makes 1920 x 1290.
  switch (dpi) {
    case 96:
      EXPECT_EQ(client.cx, 1280);
      EXPECT_EQ(client.cy, 860);
      break;
    case 144:
      EXPECT_EQ(client.cx, 1920);
      EXPECT_EQ(client.cy, 1290);
      break;
    // A DPI without written-out sizes fails rather than passing unchecked; running the suite at
    // another scale needs a case of its own here.
    default:
      FAIL() << "no expectation for " << dpi << " DPI";
  }
  const Rect rect = window.clientRect();
  EXPECT_EQ(rect.width, client.cx);
  EXPECT_EQ(rect.height, client.cy);
}

TEST_F(Win32WindowSystemTest, TheClientAreaCantBeMadeSmallerThanTheMinimum) {
  Win32Window& window = Create(MainWindowSpec());
  const double scale = window.scaleFactor();
  // Asks for an outer size of 50 x 50, far below the limit; SWP_NOMOVE makes the two zeros before
  // it meaningless. The minimum is logical, so at 144 DPI the client area has to stop at 540 x 960
  // pixels.
  SetWindowPos(window.handle(), nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
  const SIZE client = ClientSize(window.handle());
  EXPECT_EQ(client.cx, static_cast<LONG>(ToPhysical(360, scale)));
  EXPECT_EQ(client.cy, static_cast<LONG>(ToPhysical(640, scale)));

  // The tracking size the user drags against is the same limit grown by the frame.
  MINMAXINFO info{};
  // Sent by hand with a zeroed structure, so the minimum compared below was filled in while the
  // window handled this message.
  SendMessageW(window.handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT frame{0, 0, static_cast<LONG>(ToPhysical(360, scale)),
             static_cast<LONG>(ToPhysical(640, scale))};
  // Turns a client rectangle into the outer one. Its left and top become negative as the frame is
  // added around the origin, so the size has to be taken as a difference and not from right and
  // bottom.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window.handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(window.handle(), GWL_EXSTYLE)));
  EXPECT_EQ(info.ptMinTrackSize.x, frame.right - frame.left);
  EXPECT_EQ(info.ptMinTrackSize.y, frame.bottom - frame.top);
}

TEST_F(Win32WindowSystemTest, SmallIconIsTheDefaultIconWithRedAndBlueSwapped) {
  Win32Window& window = Create(MainWindowSpec());
  auto icon = reinterpret_cast<HICON>(SendMessageW(window.handle(), WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(icon, nullptr);
  // Only the small icon is set; the window has no big one.
  EXPECT_EQ(SendMessageW(window.handle(), WM_GETICON, ICON_BIG, 0), 0);

  ICONINFO info{};
  // GetIconInfo creates new bitmaps for the colour and the mask, and the caller has to delete
  // both.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 32;
  format.bmiHeader.biHeight = -32;  // top-down, like the source
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // Four bytes a pixel, 4096 in all. Rows of 32-bit pixels are already a multiple of four bytes
  // long, so there is no padding and a pixel starts at its index times 4.
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  HDC screen = GetDC(nullptr);
  // Returns the number of rows copied, or 0 on failure. It is checked only after the bitmaps and
  // the screen's device context are released, so a failing assertion doesn't leak them.
  const int rows = GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  ASSERT_EQ(rows, 32);

  const config::RgbaImage source = config::DefaultWindowIcon();
  ASSERT_EQ(source.rgba.size(), 4096u);
  // The four corners of the 32 x 32 image: pixels 0, 31, 992 and 1023. Offset 3 within a pixel is
  // its alpha.
  for (std::size_t pixel :
       {std::size_t{0}, std::size_t{31}, std::size_t{32 * 31}, std::size_t{32 * 32 - 1}}) {
    EXPECT_EQ(bgra[pixel * 4 + 3], 0) << "corner " << pixel << " is transparent";
  }
  // Row 16, column 16 is pixel 528, which starts at byte 2112.
  const std::size_t middle = 16 * 32 + 16;
  // Windows stores blue first and the source stores red first, so bytes 0 and 2 trade places while
  // green and alpha keep theirs.
  EXPECT_EQ(bgra[middle * 4 + 0], source.rgba[middle * 4 + 2]);
  EXPECT_EQ(bgra[middle * 4 + 1], source.rgba[middle * 4 + 1]);
  EXPECT_EQ(bgra[middle * 4 + 2], source.rgba[middle * 4 + 0]);
  EXPECT_EQ(bgra[middle * 4 + 3], source.rgba[middle * 4 + 3]);

  // The default icon is referenced in place from read-only data.
  MEMORY_BASIC_INFORMATION memory{};
  // Asks for the protection of the page that holds the pixels. A copy on the heap or the stack
  // would lie in a writable page and fail the check below.
  ASSERT_NE(VirtualQuery(source.rgba.data(), &memory, sizeof memory), 0u);
  EXPECT_EQ(memory.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE), 0u);
}

TEST_F(Win32WindowSystemTest, RefusesALabelInUseAndAnInvalidIcon) {
  // Stays open in windows_, which is what keeps its label in use for the next call.
  Create(MainWindowSpec());
  Result<std::unique_ptr<NativeWindow>> again =
      system_->CreateNativeWindow(MainWindowSpec(), config::DefaultWindowIcon(), Events());
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("\"main\""), std::string::npos);

  config::WindowSpec other = MainWindowSpec();
  // A free label, so that the refusal below can only be put down to the icon.
  other.label = "other";
  // One byte short of the 4096 that 32 x 32 pixels need.
  const std::vector<std::uint8_t> short_pixels(4095, 0);
  Result<std::unique_ptr<NativeWindow>> bad =
      system_->CreateNativeWindow(other, config::RgbaImage{short_pixels, 32, 32}, Events());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("invalid icon"), std::string::npos);
}

TEST_F(Win32WindowSystemTest, WebViewContainerFillsTheClientAreaAndFollowsIt) {
  Win32Window& window = Create(MainWindowSpec());
  Result<ContainerWindow> container = window.CreateWebViewContainer();
  ASSERT_TRUE(container.ok()) << container.error().message;
  auto child = container->native->window;
  EXPECT_EQ(GetParent(child), window.handle());
  EXPECT_EQ(ClassName(child), L"Truss WebView Host");
  // The container gives the title as UTF-8, whereas the window itself holds it as UTF-16.
  EXPECT_EQ(container->title, "Valdenne \u00B7 Quillmere");
  EXPECT_EQ(container->bounds.width, ClientSize(window.handle()).cx);
  EXPECT_EQ(container->bounds.height, ClientSize(window.handle()).cy);

  recorded_.resized.clear();
  // The window belongs to this thread, so its size messages are handled before SetWindowPos
  // returns and the results can be checked without running the message loop. 1500 x 1000 is the
  // outer size; the expected values come from the client area measured afterwards.
  SetWindowPos(window.handle(), nullptr, 0, 0, 1500, 1000, SWP_NOMOVE | SWP_NOZORDER);
  const SIZE client = ClientSize(window.handle());
  EXPECT_EQ(ClientSize(child).cx, client.cx);
  EXPECT_EQ(ClientSize(child).cy, client.cy);
  // Stops the test here when nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(recorded_.resized.empty());
  EXPECT_EQ(recorded_.resized.back().width, static_cast<std::uint32_t>(client.cx));
  EXPECT_EQ(recorded_.resized.back().height, static_cast<std::uint32_t>(client.cy));

  // Minimised, the web view keeps its size and nothing is reported.
  recorded_.resized.clear();
  ShowWindow(window.handle(), SW_MINIMIZE);
  EXPECT_TRUE(recorded_.resized.empty());
  // Compared with the size measured before minimising; a minimised window's own client area is no
  // guide to what the child should keep.
  EXPECT_EQ(ClientSize(child).cx, client.cx);
  ShowWindow(window.handle(), SW_RESTORE);
  EXPECT_EQ(ClientSize(child).cx, ClientSize(window.handle()).cx);

  // Takes down only the child; the window that held it has to survive.
  window.DestroyWebViewContainer();
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(IsWindow(window.handle()));
}

// A drop target that only counts references, standing in for the web view's own.
class CountingDropTarget final : public IDropTarget {
 public:
  // Starts at 1 for the test's own hold on the object. Release never deletes, as the object lives
  // on the stack, so a count back at 1 means that everybody else has let go.
  LONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
};

TEST_F(Win32WindowSystemTest, WebViewDropTargetsAreReplacedByTheShells) {
  Win32Window& window = Create(MainWindowSpec());
  Result<ContainerWindow> container = window.CreateWebViewContainer();
  ASSERT_TRUE(container.ok());
  // Two windows of the web view, one nested, each with the web view's drop target.
  HWND outer = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                               container->native->window, nullptr, nullptr, nullptr);
  HWND inner = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, outer,
                               nullptr, nullptr, nullptr);
  CountingDropTarget engineTarget;
  // OLE takes a reference to the target for each registration. The call fails unless OLE is
  // initialised on this thread.
  ASSERT_EQ(RegisterDragDrop(outer, &engineTarget), S_OK);
  ASSERT_EQ(RegisterDragDrop(inner, &engineTarget), S_OK);
  // Shows that the registrations really raised the count; otherwise finding 1 after attaching
  // would prove nothing.
  ASSERT_GT(engineTarget.references, 1);

  NullController controller;
  window.AttachWebView(controller);
  // The web view's target was revoked on both; something (the shell's) is registered now.
  EXPECT_EQ(engineTarget.references, 1);
  // RevokeDragDrop returns S_OK only for a window that has a target registered, so this both
  // proves the replacement and removes it.
  EXPECT_EQ(RevokeDragDrop(outer), S_OK);
  EXPECT_EQ(RevokeDragDrop(inner), S_OK);
}

// A data object with just a file list (CF_HDROP), or nothing.
class FileListData final : public IDataObject {
 public:
  // An empty list stands for a drag that carries something other than files: GetData then refuses
  // every format.
  explicit FileListData(std::vector<std::wstring> files) : files_(std::move(files)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed numbers, because the object lives on the test's stack and nobody may free it through its
  // count. QueryInterface can skip AddRef for the same reason.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (files_.empty() || format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
    std::wstring list;
    // CF_HDROP wants each path ended by a null and the whole list by one more. Paths "a" and "b"
    // become a, null, b, null, null: five characters, ten bytes.
    for (const std::wstring& file : files_) list += file + L'\0';
    list += L'\0';
    // GHND gives movable memory filled with zeros, so the DROPFILES fields not set below are zero.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // The offset of the list from the start of the structure; the list is copied directly behind
    // it, at drop + 1.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // With no releaser named, whoever receives the medium owns the memory and frees it with
    // ReleaseStgMedium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Not answered even for files, so a drop target learns about the list only by asking GetData for
  // it.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> files_;
};

TEST_F(Win32WindowSystemTest, DraggedFilesBecomeFileDragEventsInClientCoordinates) {
  Win32Window& window = Create(MainWindowSpec());
  POINT origin{0, 0};
  // OLE hands drop targets screen coordinates. Adding the client area's screen origin to 10, 20
  // must come back as 10, 20 in the event, wherever the window happens to be.
  ClientToScreen(window.handle(), &origin);
  // A COM object, let go with Release at the end of the test rather than deleted.
  auto* target = new FileDropTarget(
      window.handle(), [this](const FileDragEvent& event) { recorded_.drags.push_back(event); });

  FileListData files({L"C:\\data\\notes.txt", L"C:\\data\\\u00E9t\u00E9.png"});
  // On the way in, this is what the source allows; the target has to narrow it to copying.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  target->DragEnter(&files, 0, POINTL{origin.x + 10, origin.y + 20}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  // Set to something else so that the check shows DragOver writing the effect itself, not leaving
  // the value from DragEnter.
  effect = DROPEFFECT_MOVE;
  target->DragOver(0, POINTL{origin.x + 11, origin.y + 21}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  target->Drop(&files, 0, POINTL{origin.x + 12, origin.y + 22}, &effect);
  // The drop ended the first drag, so leaving needs a second one. Together the calls make five
  // events: enter, over, drop, enter, leave.
  target->DragEnter(&files, 0, POINTL{origin.x, origin.y}, &effect);
  target->DragLeave();

  ASSERT_EQ(recorded_.drags.size(), 5u);
  // The paths went in as UTF-16 and come out as UTF-8, where each accented letter takes the two
  // bytes C3 A9.
  const std::vector<std::string> paths = {"C:\\data\\notes.txt", "C:\\data\\\xC3\xA9t\xC3\xA9.png"};
  EXPECT_EQ(recorded_.drags[0].kind, FileDragKind::Enter);
  EXPECT_EQ(recorded_.drags[0].paths, paths);
  EXPECT_EQ(recorded_.drags[0].position.x, 10);
  EXPECT_EQ(recorded_.drags[0].position.y, 20);
  EXPECT_EQ(recorded_.drags[1].kind, FileDragKind::Over);
  EXPECT_EQ(recorded_.drags[1].position.x, 11);
  EXPECT_EQ(recorded_.drags[2].kind, FileDragKind::Drop);
  EXPECT_EQ(recorded_.drags[2].paths, paths);
  EXPECT_EQ(recorded_.drags[2].position.y, 22);
  EXPECT_EQ(recorded_.drags[4].kind, FileDragKind::Leave);

  // Anything but files: no event, no drop.
  recorded_.drags.clear();
  FileListData text({});
  // Offers copying again, so that DROPEFFECT_NONE afterwards must come from the target.
  effect = DROPEFFECT_COPY;
  target->DragEnter(&text, 0, POINTL{origin.x, origin.y}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  target->DragOver(0, POINTL{origin.x, origin.y}, &effect);
  target->Drop(&text, 0, POINTL{origin.x, origin.y}, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  EXPECT_TRUE(recorded_.drags.empty());
  target->Release();
}

// Sets the current user's app theme for as long as the object lives: 0 is dark, 1 is light. The
// destructor deletes the value, so two of these must not overlap, or the inner one would take the
// outer one's setting with it.
class AppThemeOverride {
 public:
  explicit AppThemeOverride(DWORD appsUseLightTheme) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_DWORD, &appsUseLightTheme,
                    sizeof appsUseLightTheme);
  }
  ~AppThemeOverride() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme"); }

 private:
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
};

TEST_F(Win32WindowSystemTest, FrameFollowsTheAppThemeSettingWhileRunning) {
  Win32Window& window = Create(MainWindowSpec());
  {
    AppThemeOverride dark(0);
    EXPECT_EQ(SystemFrameTheme(), config::Theme::Dark);
    // The message Windows broadcasts when the colours change, naming what changed in lParam. The
    // registry value is written first, as the message carries no theme, and since it is sent, not
    // posted, the event is recorded by the time the call returns.
    SendMessageW(window.handle(), WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  }
  {
    AppThemeOverride light(1);
    EXPECT_EQ(SystemFrameTheme(), config::Theme::Light);
    SendMessageW(window.handle(), WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    // No change, no event.
    SendMessageW(window.handle(), WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  }
  // Three messages but two events: the second message under the light setting finds nothing to
  // change.
  const std::vector<config::Theme> expected = {config::Theme::Dark, config::Theme::Light};
  EXPECT_EQ(recorded_.themes, expected);

  // A window with a theme of its own keeps it.
  config::WindowSpec fixed = MainWindowSpec();
  // The first window is still open under the spec's own label, so this one needs another.
  fixed.label = "fixed";
  fixed.theme = config::Theme::Light;
  Win32Window& fixedWindow = Create(fixed);
  recorded_.themes.clear();
  // The opposite of the window's fixed theme, so that following the setting would show up as an
  // event.
  AppThemeOverride dark(0);
  SendMessageW(fixedWindow.handle(), WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_TRUE(recorded_.themes.empty());
}

TEST_F(Win32WindowSystemTest, DpiChangeRescalesAndPlacesTheWindow) {
  Win32Window& window = Create(MainWindowSpec());
  const double oldScale = window.scaleFactor();
  // Twice the current DPI: a scale of 1.5 is 144 DPI, which becomes 288 and a scale of 3.
  const UINT newDpi = static_cast<UINT>(oldScale * 96) * 2;

  // The same DPI again: nothing happens.
  RECT same{};
  GetWindowRect(window.handle(), &same);
  const UINT oldDpi = static_cast<UINT>(oldScale * 96);
  // WM_DPICHANGED carries the DPI in both halves of wParam and a suggested outer rectangle in
  // lParam.
  SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(oldDpi, oldDpi),
               reinterpret_cast<LPARAM>(&same));
  EXPECT_TRUE(recorded_.scaleChanges.empty());

  RECT suggested{40, 30, 1000, 800};
  // Measured before the message, because the window has a different size afterwards.
  const SIZE before = ClientSize(window.handle());
  SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi),
               reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(recorded_.scaleChanges.size(), 1u);
  EXPECT_DOUBLE_EQ(recorded_.scaleChanges[0].first, oldScale * 2);
  EXPECT_DOUBLE_EQ(window.scaleFactor(), oldScale * 2);
  BOOL dragFullWindows = FALSE;
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &dragFullWindows, 0);
  const PhysicalSize reported = recorded_.scaleChanges[0].second;
  // The reported size depends on the user's setting for showing window contents while dragging.
  // With it on, the client area grows with the scale, 1280 x 860 becoming 2560 x 1720; with it
  // off, the old pixel size is reported.
  if (dragFullWindows) {
    EXPECT_EQ(reported.width, static_cast<std::uint32_t>(before.cx * 2));
    EXPECT_EQ(reported.height, static_cast<std::uint32_t>(before.cy * 2));
  } else {
    EXPECT_EQ(reported.width, static_cast<std::uint32_t>(before.cx));
    EXPECT_EQ(reported.height, static_cast<std::uint32_t>(before.cy));
  }
  // Before Windows 11 the window keeps the suggested corner and gets its own size.
  RECT placed{};
  GetWindowRect(window.handle(), &placed);
  // Only the corner is compared: the 960 x 770 of the suggestion is not the size the window has to
  // take.
  EXPECT_EQ(placed.left, suggested.left);
  EXPECT_EQ(placed.top, suggested.top);
}

TEST_F(Win32WindowSystemTest, ClosingIsARequestAndTheLoopEndsWithZero) {
  config::WindowSpec spec = MainWindowSpec();
  HWND hwnd = nullptr;
  int closeRequests = 0;
  std::unique_ptr<NativeWindow> window;
  WindowEvents events;
  // The request alone leaves the window standing; this handler destroys it. That raises destroyed,
  // which quits the loop with 0, and Run returns that code. The window variable is captured by
  // reference and filled in before the request can arrive.
  events.closeRequested = [&] {
    ++closeRequests;
    window->Destroy();
  };
  events.destroyed = [&] { loop_->Quit(0); };
  const int exitCode = loop_->Run([&] {
    Result<std::unique_ptr<NativeWindow>> created =
        system_->CreateNativeWindow(spec, config::DefaultWindowIcon(), events);
    ASSERT_TRUE(created.ok());
    window = std::move(created).value();
    hwnd = static_cast<Win32Window&>(*window).handle();
    // As the close button, Alt+F4 or the task bar do.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Win32WindowSystemTest, EventLoopRunsPostedAndDelayedTasksInOrder) {
  std::vector<int> order;
  const int exitCode = loop_->Run([&] {
    order.push_back(0);
    // Posted first but due last. It also ends the loop, so tasks that came after it would be
    // missing from the list.
    loop_->PostDelayedToMain(std::chrono::milliseconds(50), [&] {
      order.push_back(3);
      loop_->Quit(7);
    });
    // Joining makes sure the other thread's task is queued before the next line posts its own.
    // Both add a 2, so the test doesn't tell the two apart.
    std::thread([&] { loop_->PostToMain([&] { order.push_back(2); }); }).join();
    loop_->PostToMain([&] { order.push_back(2); });
    // Comes before the 2s although they were posted earlier: posted tasks wait until this callback
    // returns, even when posted from the loop's own thread.
    order.push_back(1);
  });
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 2, 3}));
}

}  // namespace
}  // namespace valdenne::host::win32
