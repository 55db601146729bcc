/*
 * Checks the arithmetic behind window sizes and DPI changes with fixed numbers and no real window.
 * The cases go from converting single lengths and clamping sizes, through the client and tracking
 * sizes derived from a window spec, to the size and the position after a DPI change. Size and
 * position are checked apart: EvaluateDpiChange gives a client size, while PlaceAfterDpiChange
 * starts from a client size and frame written into the case. Placement asks a MonitorLookup which
 * monitor holds a rectangle, and here a fake over a fixed list answers.
 */
#include "host/window_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace valdenne::host {

// Stands in valdenne::host, not in the unnamed namespace: gtest's templates find operator== and
// PrintTo by argument-dependent lookup, which searches the namespace of the type.
bool operator==(const PhysicalSize& a, const PhysicalSize& b) {
  return a.width == b.width && a.height == b.height;
}
void PrintTo(const PhysicalSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}
void PrintTo(const ScreenRect& r, std::ostream* out) {
  *out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

// Serves both as the value that too large lengths saturate at and as "no maximum" for a side
// without a limit.
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Sets a minimum but no maximum, which the tracking test relies on when it expects no maxTrack.
config::WindowSpec MainWindowSpec() {
  config::WindowSpec spec;
  spec.width = 1280;
  spec.height = 860;
  spec.minWidth = 360;
  spec.minHeight = 640;
  return spec;
}

TEST(WindowGeometryTest, ToPhysicalRoundsAndClampsToU32) {
  struct Case {
    double logical;
    double scale;
    std::uint32_t physical;
  };
  // Halves round up: 100.5 gives 101. Negative input and NaN give 0, and what lies past the 32-bit
  // range, infinity included, gives its maximum. Casting such a double straight to an integer is
  // undefined in C++, so the range has to be settled before the cast.
  const Case cases[] = {
      {1280, 1.0, 1280},
      {1280, 1.5, 1920},
      {860, 1.5, 1290},
      {860, 1.25, 1075},
      {100.4, 1.0, 100},
      {100.5, 1.0, 101},
      {1, 1.75, 2},
      {0, 2.0, 0},
      {-5, 1.0, 0},
      {5e9, 1.0, kMaxU32},
      {4294967295.0, 1.0, kMaxU32},
      {std::numeric_limits<double>::quiet_NaN(), 1.0, 0},
      {std::numeric_limits<double>::infinity(), 1.0, kMaxU32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToPhysical(c.logical, c.scale), c.physical) << c.logical << " x " << c.scale;
  }
}

TEST(WindowGeometryTest, ScaleFactorIsDpiOver96) {
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(96), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(120), 1.25);
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(144), 1.5);
  EXPECT_DOUBLE_EQ(ScaleFactorForDpi(192), 2.0);
  EXPECT_DOUBLE_EQ(ToLogical(1290, 1.5), 860.0);
}

TEST(WindowGeometryTest, ClampToLimits) {
  struct Case {
    LogicalSize in;
    SizeLimits limits;
    LogicalSize out;
  };
  // Limits are listed as minimum width, minimum height, maximum width, maximum height, and an
  // empty one leaves its side alone. Each axis is clamped by itself: 200 x 900 becomes 360 x 900.
  const Case cases[] = {
      {{1280, 860}, {360, 640, {}, {}}, {1280, 860}},
      {{200, 300}, {360, 640, {}, {}}, {360, 640}},
      {{200, 900}, {360, 640, {}, {}}, {360, 900}},
      {{2000, 2000}, {{}, {}, 1000, 800}, {1000, 800}},
      {{500, 500}, {}, {500, 500}},
      // A maximum below the minimum wins.
      {{100, 100}, {400, 400, 300, 300}, {300, 300}},
  };
  for (const Case& c : cases) {
    const LogicalSize out = ClampToLimits(c.in, c.limits);
    EXPECT_EQ(out.width, c.out.width);
    EXPECT_EQ(out.height, c.out.height);
  }
}

TEST(WindowGeometryTest, InitialClientSizeOfTheMainWindow) {
  EXPECT_EQ(InitialClientSize(MainWindowSpec(), ScaleFactorForDpi(96)), (PhysicalSize{1280, 860}));
  EXPECT_EQ(InitialClientSize(MainWindowSpec(), ScaleFactorForDpi(144)),
            (PhysicalSize{1920, 1290}));
  EXPECT_EQ(InitialClientSize(MainWindowSpec(), ScaleFactorForDpi(192)),
            (PhysicalSize{2560, 1720}));

  // The minimum is in logical units, so 100 x 100 is raised to 360 x 640 and comes out as 540 x
  // 960 at 1.5. Holding the scaled 150 x 150 against the unscaled minimum would give 360 x 640
  // instead.
  config::WindowSpec small = MainWindowSpec();
  small.width = 100;
  small.height = 100;
  EXPECT_EQ(InitialClientSize(small, 1.5), (PhysicalSize{540, 960}));

  EXPECT_EQ(InitialClientSize(config::WindowSpec{}, 1.0), (PhysicalSize{800, 600}));
}

TEST(WindowGeometryTest, TrackingSizesGrowClientLimitsByTheFrame) {
  // The insets are physical pixels and add 8 + 8 = 16 to the width and 31 + 8 = 39 to the height.
  // The scale applies to the client limits alone: at 1.5 the minimum width is 360 x 1.5 + 16 =
  // 556.
  const FrameInsets frame{8, 31, 8, 8};
  const SizeLimits limits = SizeLimits::FromSpec(MainWindowSpec());

  TrackingSizes at100 = TrackingSizesFor(limits, 1.0, frame);
  ASSERT_TRUE(at100.minTrack);
  EXPECT_EQ(*at100.minTrack, (PhysicalSize{376, 679}));
  EXPECT_FALSE(at100.maxTrack);

  TrackingSizes at150 = TrackingSizesFor(limits, 1.5, frame);
  ASSERT_TRUE(at150.minTrack);
  EXPECT_EQ(*at150.minTrack, (PhysicalSize{556, 999}));

  // One side limited: the other keeps the system's value (no minimum, no maximum).
  TrackingSizes oneSide = TrackingSizesFor({{}, 640, 1000, {}}, 1.0, frame);
  ASSERT_TRUE(oneSide.minTrack && oneSide.maxTrack);
  // A side without a limit gets no frame added: the minimum stays 0 rather than 16, and the
  // maximum stays at kMaxU32, where adding 39 would overflow.
  EXPECT_EQ(*oneSide.minTrack, (PhysicalSize{0, 679}));
  EXPECT_EQ(*oneSide.maxTrack, (PhysicalSize{1016, kMaxU32}));

  EXPECT_FALSE(TrackingSizesFor({}, 1.0, frame).minTrack);
}

TEST(WindowGeometryTest, DpiChangeKeepsLogicalSizeOfANormalWindow) {
  struct Case {
    double oldScale;
    std::uint32_t newDpi;
    PhysicalSize oldClient;
    PhysicalSize newClient;
  };
  // The new size is the old one divided by the old scale and multiplied by the new one: 450 / 1.25
  // = 360, and 360 x 1.5 = 540.
  const Case cases[] = {
      {1.0, 192, {1280, 860}, {2560, 1720}}, {2.0, 96, {2560, 1720}, {1280, 860}},
      {1.0, 144, {1281, 861}, {1922, 1292}},  // 1921.5 and 1291.5 round up
      {1.5, 96, {1921, 1291}, {1281, 861}},   // 1280.67, 860.67
      {1.25, 144, {450, 800}, {540, 960}},
  };
  for (const Case& c : cases) {
    const auto change = EvaluateDpiChange(c.oldScale, c.newDpi, c.oldClient,
                                          WindowSizeState::Normal, DragFullWindows::On);
    ASSERT_TRUE(change) << c.newDpi;
    EXPECT_DOUBLE_EQ(change->scaleFactor, c.newDpi / 96.0);
    EXPECT_EQ(change->clientSize, c.newClient) << c.oldScale << " -> " << c.newDpi;
  }
}

TEST(WindowGeometryTest, DpiChangeKeepsPhysicalSizeWhenMaximisedFullscreenOrNotDraggedLive) {
  const PhysicalSize client{1920, 1050};
  const struct {
    WindowSizeState state;
    DragFullWindows drag;
  } cases[] = {
      {WindowSizeState::Maximized, DragFullWindows::On},
      {WindowSizeState::Fullscreen, DragFullWindows::On},
      {WindowSizeState::Normal, DragFullWindows::OffOrUnknown},
  };
  for (const auto& c : cases) {
    const auto change = EvaluateDpiChange(1.0, 192, client, c.state, c.drag);
    ASSERT_TRUE(change);
    // The new scale is reported even though the size stays; the rule for normal windows would have
    // doubled the client to 3840 x 2100.
    EXPECT_DOUBLE_EQ(change->scaleFactor, 2.0);
    EXPECT_EQ(change->clientSize, client);
  }
}

TEST(WindowGeometryTest, DpiChangeToTheSameScaleDoesNothing) {
  EXPECT_FALSE(
      EvaluateDpiChange(1.0, 96, {1280, 860}, WindowSizeState::Normal, DragFullWindows::On));
  EXPECT_FALSE(EvaluateDpiChange(120.0 / 96.0, 120, {1280, 860}, WindowSizeState::Normal,
                                 DragFullWindows::On));
  // Below the 64-bit float epsilon the scale counts as the same; at it, as changed.
  EXPECT_FALSE(EvaluateDpiChange(std::nextafter(1.0, 0.0), 96, {1, 1}, WindowSizeState::Normal,
                                 DragFullWindows::On));
  // nextafter(1.0, 0.0) lies 2^-53 below 1, half the epsilon of 2^-52, so the two checks together
  // pin the comparison to a strict "less than epsilon".
  EXPECT_TRUE(EvaluateDpiChange(1.0 + std::numeric_limits<double>::epsilon(), 96, {1, 1},
                                WindowSizeState::Normal, DragFullWindows::On));
}

// Monitors as MonitorFromRect sees them: the one with the largest overlap, the first of
// equals, none when nothing overlaps.
class FakeMonitors : public MonitorLookup {
 public:
  explicit FakeMonitors(std::vector<ScreenRect> monitors) : monitors_(std::move(monitors)) {}
  std::optional<ScreenRect> MonitorOf(const ScreenRect& rect) const override {
    std::optional<ScreenRect> best;
    std::int64_t bestArea = 0;
    for (const ScreenRect& m : monitors_) {
      // Right and bottom edges are exclusive, so rectangles that merely touch give 0 and don't
      // overlap.
      const std::int64_t w = std::min(rect.right, m.right) - std::max(rect.left, m.left);
      const std::int64_t h = std::min(rect.bottom, m.bottom) - std::max(rect.top, m.top);
      // Both sides are tested before multiplying, since two negative overlaps would make a
      // positive area. The strict comparison keeps the first of equal monitors.
      if (w > 0 && h > 0 && w * h > bestArea) {
        best = m;
        bestArea = w * h;
      }
    }
    return best;
  }

 private:
  std::vector<ScreenRect> monitors_;
};

// Ends at x = 1920 and y = 1080, where kRight and kBelow begin; a shared edge like these gives the
// walk its direction.
const ScreenRect kLeft{0, 0, 1920, 1080};      // 100 %
const ScreenRect kRight{1920, 0, 3840, 2160};  // 200 %
const ScreenRect kBelow{0, 1080, 1920, 2160};  // under kLeft
const ScreenRect kFarAway{5000, 5000, 6000, 6000};

TEST(WindowGeometryTest, Windows11TakesTheSuggestedRectangle) {
  const FakeMonitors monitors({kLeft, kRight});
  DpiPlacement p;
  p.windowsBuild = 22000;
  // This is 2600 x 1800, while the new client with its frame would be 2592 x 1798, so a result
  // built from the window's own size can't pass by chance.
  p.suggested = {1800, 100, 4400, 1900};
  p.newClient = {2560, 1720};
  p.newFrame = {16, 62, 16, 16};
  p.windowMonitor = kRight;
  p.draggingCursorX = 1900;
  EXPECT_EQ(PlaceAfterDpiChange(p, monitors), p.suggested);
}

TEST(WindowGeometryTest, BeforeWindows11TheWindowGetsItsOwnSizeAtTheSuggestedCorner) {
  const FakeMonitors monitors({kLeft, kRight});
  DpiPlacement p;
  p.windowsBuild = 19045;
  p.suggested = {2000, 100, 4000, 1000};
  p.newClient = {1000, 600};
  p.newFrame = {16, 62, 16, 16};
  p.windowMonitor = kRight;
  // The width is 1000 + 16 + 16 = 1032 and the height 600 + 62 + 16 = 678. The window lies wholly
  // on kRight, so no walk is needed.
  EXPECT_EQ(PlaceAfterDpiChange(p, monitors), (ScreenRect{2000, 100, 3032, 778}));
}

TEST(WindowGeometryTest, DraggingKeepsTheCursorsPlaceOnTheTitleBar) {
  const FakeMonitors monitors({kLeft, kRight});
  DpiPlacement p;
  p.windowsBuild = 19045;
  p.suggested = {2000, 100, 3000, 700};  // width 1000, cursor at a quarter of it
  p.newClient = {1968, 1122};            // window 2000 × 1200
  p.newFrame = {16, 62, 16, 16};
  p.windowMonitor = kRight;
  p.draggingCursorX = 2250;
  const ScreenRect placed = PlaceAfterDpiChange(p, monitors);
  // The cursor is 250 of 1000 pixels in. A quarter of the new width is 500, and 2250 - 500 = 1750
  // is the left edge.
  EXPECT_EQ(placed, (ScreenRect{1750, 100, 3750, 1300}));
  EXPECT_EQ(placed.width(), 2000);
  EXPECT_DOUBLE_EQ((2250.0 - placed.left) / placed.width(), 0.25);
}

TEST(WindowGeometryTest, TheWindowIsWalkedOntoTheMonitorWithTheNewDpi) {
  struct Case {
    const char* name;
    std::vector<ScreenRect> monitors;
    ScreenRect suggested;
    PhysicalSize newClient;
    ScreenRect windowMonitor;
    ScreenRect expected;
  };
  // No frame or cursor is set, so the window is as large as newClient. To the right, at left =
  // 1420 each monitor holds 500 columns and the tie goes to kLeft, the first in the list; 1421
  // tips it. Downwards, 680 is the tie with 400 rows each, and 681 wins.
  const Case cases[] = {
      // Moved right onto the 200 % monitor, but doubling the size leaves most of the
      // window on the left one: walk right until the right monitor holds most of it.
      {"to the right",
       {kLeft, kRight},
       {1000, 100, 1500, 500},
       {1000, 800},
       kRight,
       {1421, 100, 2421, 900}},
      // Moved left back onto the 100 % monitor: already there after shrinking.
      {"to the left",
       {kLeft, kRight},
       {1500, 100, 2500, 900},
       {500, 400},
       kLeft,
       {1500, 100, 2000, 500}},
      // Moved down onto the monitor below.
      {"downwards",
       {kLeft, kBelow},
       {100, 300, 600, 700},
       {500, 800},
       kBelow,
       {100, 681, 600, 1481}},
  };
  for (const Case& c : cases) {
    const FakeMonitors monitors(c.monitors);
    DpiPlacement p;
    p.windowsBuild = 19045;
    p.suggested = c.suggested;
    p.newClient = c.newClient;
    p.windowMonitor = c.windowMonitor;
    const ScreenRect placed = PlaceAfterDpiChange(p, monitors);
    EXPECT_EQ(placed, c.expected) << c.name;
    EXPECT_EQ(monitors.MonitorOf(placed), c.windowMonitor) << c.name;
  }
}

TEST(WindowGeometryTest, TheWalkGivesUpWithoutASharedEdgeOrAfterItsBudget) {
  const FakeMonitors monitors({kLeft, kFarAway});
  const ScreenRect rect{100, 100, 600, 500};
  // No shared edge: no direction to walk in.
  EXPECT_EQ(NudgeOntoMonitor(rect, kLeft, kFarAway, monitors), rect);

  // A shared edge, but the target never wins (it is too small to hold most of the
  // window): the walk stops after the target's width plus height steps.
  const ScreenRect tiny{1920, 0, 1930, 10};
  const FakeMonitors withTiny({kLeft, tiny});
  // The budget is 10 + 10 = 20 steps of one pixel, which take the left edge from 100 to 120. The
  // result is the place reached, not the starting one.
  const ScreenRect walked = NudgeOntoMonitor(rect, kLeft, tiny, withTiny);
  EXPECT_EQ(walked.left - rect.left, 20);
  EXPECT_EQ(walked.top, rect.top);
}

}  // namespace
}  // namespace valdenne::host
