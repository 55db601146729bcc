/*
 * Parses a version strictly from left to right. `rest` shrinks as each part is taken, while `text`
 * stays whole so that every error can quote the full input. The first violation ends the parse,
 * and the labels' characters are checked last, once both have been split off.
 */
#include "config/app_version.h"

#include <charconv>

namespace valdenne::config {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

Error Invalid(std::string_view text, std::string_view why) {
  return Error{"invalid version \"" + std::string(text) + "\": " + std::string(why)};
}

// Reads the decimal number at the front of `rest` and drops it from `rest`.
Result<std::uint64_t> TakeNumber(std::string_view text, std::string_view& rest,
                                 std::string_view which) {
  std::size_t length = 0;
  while (length < rest.size() && IsDigit(rest[length])) ++length;
  if (length == 0) return Invalid(text, std::string(which) + " number missing");
  // "0" passes because its length is 1; "01" is refused.
  if (length > 1 && rest[0] == '0') {
    return Invalid(text, std::string(which) + " number has a leading zero");
  }
  std::uint64_t value = 0;
  // The characters are known to be digits, so the only failure left is a number above
  // 18446744073709551615.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
  if (error != std::errc() || end != rest.data() + length) {
    return Invalid(text, std::string(which) + " number is too large");
  }
  rest.remove_prefix(length);
  return value;
}

}  // namespace

Result<AppVersion> ParseAppVersion(std::string_view text) {
  AppVersion version;
  std::string_view rest = text;

  Result<std::uint64_t> major = TakeNumber(text, rest, "major");
  if (!major) return std::move(major).take_error();
  version.major = *major;
  if (!rest.starts_with('.')) return Invalid(text, "expected \".\" after the major number");
  rest.remove_prefix(1);

  Result<std::uint64_t> minor = TakeNumber(text, rest, "minor");
  if (!minor) return std::move(minor).take_error();
  version.minor = *minor;
  if (!rest.starts_with('.')) return Invalid(text, "expected \".\" after the minor number");
  rest.remove_prefix(1);

  Result<std::uint64_t> patch = TakeNumber(text, rest, "patch");
  if (!patch) return std::move(patch).take_error();
  version.patch = *patch;

  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
    // Without a "+" `end` is npos and the label takes all that remains. "1.2.3-rc.1+5" gives
    // "rc.1" and leaves "+5".
    const std::size_t end = rest.find('+');
    version.preRelease = std::string(rest.substr(0, end));
    rest.remove_prefix(version.preRelease.size());
  }
  // Everything after the first "+" is build text, hyphens included: "1.2.3+a-b" has build "a-b"
  // and no pre-release.
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
    version.build = std::string(rest);
    rest = {};
  }
  if (!rest.empty()) return Invalid(text, "unexpected text after the patch number");

  // A second "+" ends up inside the build text and is refused here, as in "1.0.0+a+b". Empty
  // labels pass, having no characters to check.
  for (const std::string* part : {&version.preRelease, &version.build}) {
    for (char c : *part) {
      if (!IsIdentifierCharacter(c)) return Invalid(text, "unexpected character in a label");
    }
  }
  return version;
}

}  // namespace valdenne::config
