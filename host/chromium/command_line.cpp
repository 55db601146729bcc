/*
 * Turns a quoted argument text into separate arguments, and folds repeated list-valued switches
 * into one switch of each name. The merge works on arguments that are already split: it recognises
 * a switch by its exact name and `=`, cuts the value at commas, and collects the items per switch
 * before writing the joined text back. Nothing is kept between calls; the table of list switches
 * decides which names are merged and how.
 */
#include "host/chromium/command_line.h"

#include <algorithm>
#include <optional>

namespace valdenne::host::chromium {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

enum class ListKind { Rules, Features };

struct ListSwitch {
  std::string_view name;
  ListKind kind;
  std::string_view separator;
};

constexpr ListSwitch kListSwitches[] = {
    {"host-resolver-rules", ListKind::Rules, ", "},
    {"disable-features", ListKind::Features, ","},
    {"enable-features", ListKind::Features, ","},
};

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Blank items are dropped and the rest trimmed, so "a, ,b," gives "a" and "b", and an empty value
// gives no items.
std::vector<std::string> SplitList(std::string_view value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string item = Trim(value.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      size_t slashes = 0;
      while (i < text.size() && text[i] == '\\') {
        ++slashes;
        ++i;
      }
      // Backslashes alone start an argument. Before a quote, three of them give one backslash and
      // a literal quote; two give one backslash and leave the quote for the next pass, where it
      // opens or closes a group.
      inArgument = true;
      if (i < text.size() && text[i] == '"') {
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          current.push_back('"');
          ++i;
        }
      } else {
        current.append(slashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      // A quote starts an argument even if nothing follows, so "" yields an empty argument rather
      // than none.
      inArgument = true;
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    if (IsBlank(c) && !quoted) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    current.push_back(c);
    inArgument = true;
    ++i;
  }
  // An unclosed quote is no error: the text up to the end becomes the last argument.
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

bool SwitchValue(std::string_view argument, std::string_view name, std::string* value) {
  // The 3 counts the two dashes and the `=`, so an empty value still matches, while a bare
  // `--name` does not.
  if (argument.size() < name.size() + 3 || argument.substr(0, 2) != "--") return false;
  if (argument.substr(2, name.size()) != name || argument[2 + name.size()] != '=') return false;
  *value = std::string(argument.substr(3 + name.size()));
  return true;
}

std::vector<std::string> MergeListSwitches(const std::vector<std::string>& arguments) {
  struct Collected {
    std::optional<size_t> position;  // index in `merged` of the first occurrence
    std::vector<std::string> items;
  };
  Collected collected[std::size(kListSwitches)];
  std::vector<std::string> merged;
  for (const std::string& argument : arguments) {
    bool taken = false;
    for (size_t k = 0; k < std::size(kListSwitches) && !taken; ++k) {
      std::string value;
      if (!SwitchValue(argument, kListSwitches[k].name, &value)) continue;
      taken = true;
      Collected& list = collected[k];
      for (std::string& item : SplitList(value)) {
        bool seen = std::find(list.items.begin(), list.items.end(), item) != list.items.end();
        switch (kListSwitches[k].kind) {
          case ListKind::Rules:
            list.items.push_back(std::move(item));
            break;
          case ListKind::Features:
            if (!seen) list.items.push_back(std::move(item));
            break;
        }
      }
      if (!list.position) {
        // An index, because `merged` may reallocate as it grows. The empty placeholder holds the
        // switch's place until its items are complete.
        list.position = merged.size();
        merged.emplace_back();
      }
    }
    if (!taken) merged.push_back(argument);
  }
  for (size_t k = 0; k < std::size(kListSwitches); ++k) {
    if (!collected[k].position) continue;
    std::string value;
    for (const std::string& item : collected[k].items) {
      if (!value.empty()) value += kListSwitches[k].separator;
      value += item;
    }
    merged[*collected[k].position] = "--" + std::string(kListSwitches[k].name) + "=" + value;
  }
  return merged;
}

}  // namespace valdenne::host::chromium
