/*
 * Puts the shell's host rules at the head of a browser argument text. The text is split into
 * arguments, the rules switch goes in front, MergeListSwitches combines the list, and each result
 * is quoted again and joined with spaces. The program's own text always gets this; the environment
 * variable's only when it already carries the switch.
 */
#include "host/resolver_guard.h"

#include <vector>

#include "host/chromium/command_line.h"

namespace valdenne::host {
namespace {

constexpr std::string_view kRulesSwitch = "host-resolver-rules";

// Quoted so that the runtime splits it back as it was (SplitCommandLine's rules).
std::string Quote(const std::string& argument) {
  // An empty argument needs its quotes too, or it would vanish in the joined text.
  if (!argument.empty() && argument.find_first_of(" \t\n\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: one before a quote becomes three, one
    // before a letter stays one.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Doubled, or the last would escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string Guarded(std::string_view text) {
  std::vector<std::string> arguments = {"--" + std::string(kRulesSwitch) + "=" + kShellHostRules};
  for (std::string& argument : chromium::SplitCommandLine(text)) {
    arguments.push_back(std::move(argument));
  }
  std::string joined;
  for (const std::string& argument : chromium::MergeListSwitches(arguments)) {
    if (!joined.empty()) joined += ' ';
    joined += Quote(argument);
  }
  return joined;
}

bool HasRules(std::string_view text) {
  std::string value;
  for (const std::string& argument : chromium::SplitCommandLine(text)) {
    if (chromium::SwitchValue(argument, kRulesSwitch, &value)) return true;
  }
  return false;
}

}  // namespace

GuardedArguments GuardShellHosts(std::string_view arguments,
                                 const std::optional<std::string>& variable) {
  GuardedArguments guarded{Guarded(arguments), std::nullopt};
  if (variable && HasRules(*variable)) guarded.variable = Guarded(*variable);
  return guarded;
}

}  // namespace valdenne::host
