// The version parser against a second, independent reading of its grammar:
// "MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD]", decimal numbers without leading zeros that
// fit in 64 bits, labels of ASCII letters, digits, "-" and ".", possibly empty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_version.h"
#include "fuzz/property.h"

namespace {

using valdenne::config::AppVersion;

std::optional<std::uint64_t> ReadNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  // Compared as text: the largest value has 20 digits, so equal lengths order like numbers.
  if (digits.size() == 20 && digits > "18446744073709551615") return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool IsLabel(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<AppVersion> Expected(std::string_view text) {
  // The build part is everything after the first "+"; the pre-release part everything
  // between the first "-" after the numbers and that "+".
  std::string_view build;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  std::string_view numbers = text;
  std::string_view preRelease;
  if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
    numbers = text.substr(0, minus);
    preRelease = text.substr(minus + 1);
  }
  const std::size_t dot1 = numbers.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const std::size_t dot2 = numbers.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = ReadNumber(numbers.substr(0, dot1));
  auto minor = ReadNumber(numbers.substr(dot1 + 1, dot2 - dot1 - 1));
  auto patch = ReadNumber(numbers.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  if (!IsLabel(preRelease) || !IsLabel(build)) return std::nullopt;
  return AppVersion{*major, *minor, *patch, std::string(preRelease), std::string(build)};
}

std::string Describe(const AppVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
         " pre=[" + v.preRelease + "] build=[" + v.build + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const valdenne::Result<AppVersion> parsed = valdenne::config::ParseAppVersion(text);
  const std::optional<AppVersion> expected = Expected(text);

  FUZZ_PROPERTY(parsed.ok() == expected.has_value(),
                std::string(text) + (parsed ? " parsed as " + Describe(*parsed)
                                            : " refused: " + parsed.error().message));
  if (!parsed) {
    FUZZ_PROPERTY(!parsed.error().message.empty(), std::string(text));
    return 0;
  }
  FUZZ_PROPERTY(*parsed == *expected,
                std::string(text) + ": " + Describe(*parsed) + " vs " + Describe(*expected));

  // Written back, the version reads as the same value.
  std::string written = std::to_string(parsed->major) + "." + std::to_string(parsed->minor) + "." +
                        std::to_string(parsed->patch);
  if (!parsed->preRelease.empty()) written += "-" + parsed->preRelease;
  if (!parsed->build.empty()) written += "+" + parsed->build;
  const valdenne::Result<AppVersion> again = valdenne::config::ParseAppVersion(written);
  FUZZ_PROPERTY(again.ok() && *again == *parsed, written);
  return 0;
}
