#include "bridge/wrong_key_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace valdenne::bridge {
namespace {

using std::chrono::milliseconds;

struct Written {
  std::vector<std::string> lines;
  bool blocked = false;  // the writer drops what it gets
};

WrongKeyReport ReportInto(Written& written) {
  return WrongKeyReport([&written](std::string_view line) {
    if (written.blocked) return false;
    written.lines.emplace_back(line);
    return true;
  });
}

// A flood: a line each up to the rate, then silence; the next second starts with the
// count of those not written, lines that were dropped included.
TEST(WrongKeyReportTest, WritesUpToTheRateThenTheCount) {
  Written written;
  WrongKeyReport report = ReportInto(written);
  const WrongKeyReport::Clock::time_point start{};
  for (int i = 0; i < 25; ++i) report.Report(start + milliseconds(i));
  ASSERT_EQ(written.lines.size(), 10u);
  for (const std::string& line : written.lines) EXPECT_EQ(line, kWrongKeyLine);

  written.blocked = true;
  report.Report(start + milliseconds(1100));  // the count and the line, both dropped
  written.blocked = false;
  report.Report(start + milliseconds(1200));
  ASSERT_EQ(written.lines.size(), 12u);
  EXPECT_EQ(written.lines[10], WrongKeyReport::CountLine(16));
  EXPECT_EQ(written.lines[10],
            "bridge: 16 more requests carried a wrong key; they were not run and are not "
            "answered\n");
  EXPECT_EQ(written.lines[11], kWrongKeyLine);

  // Requests at a slow pace each get their line.
  written.lines.clear();
  for (int i = 0; i < 30; ++i) report.Report(start + milliseconds(3000 + 200 * i));
  EXPECT_EQ(written.lines, std::vector<std::string>(30, std::string(kWrongKeyLine)));
}

}  // namespace
}  // namespace valdenne::bridge
