#pragma once

// The browser's command line: splitting argument texts and merging the list-valued
// switches that the engine and its caller may both set. Chromium keeps only the last of
// two equal switches, so without merging one side's value would be lost silently.

#include <string>
#include <string_view>
#include <vector>

namespace valdenne::host::chromium {

// Splits an argument text the way a command line is split (the rules WebView2's
// argument texts are written for): blanks separate arguments; double quotes group,
// and are removed; 2n backslashes before a quote give n backslashes and the quote acts,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; a doubled
// quote inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Joins the values of every `--host-resolver-rules`, `--disable-features` and
// `--enable-features` into one switch each, at the place of the first. Rules keep
// their order (the first matching rule wins, so the earliest switch's rules stay in
// front); feature lists keep the first occurrence of each name. Other arguments are
// left as they are.
std::vector<std::string> MergeListSwitches(const std::vector<std::string>& arguments);

// "--name=value" → value, if `argument` is that switch.
bool SwitchValue(std::string_view argument, std::string_view name, std::string* value);

}  // namespace valdenne::host::chromium
