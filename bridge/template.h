#pragma once

// Placeholder substitution for the injected scripts.
//
// A value placeholder "__TEMPLATE_<name>__" becomes the value as a JavaScript expression,
// JSON.parse('<JSON text>'); a raw placeholder "__RAW_<name>__" becomes a script text
// unchanged. Every occurrence is replaced; a placeholder the template lacks changes
// nothing.

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace valdenne::bridge {

struct TemplateSubstitution {
  std::string placeholder;
  std::string replacement;
};

// Fails only for a value that has no JSON text (a string that is not UTF-8).
Result<TemplateSubstitution> ValuePlaceholder(std::string_view name, const nlohmann::json& value);
// A text value; for texts the program fixes. Ill-formed UTF-8 would become U+FFFD.
TemplateSubstitution TextPlaceholder(std::string_view name, std::string_view text);
TemplateSubstitution RawPlaceholder(std::string_view name, std::string_view text);

// "JSON.parse('" + the JSON text with \ and ' (and line terminators) escaped + "')".
Result<std::string> ValueExpression(const nlohmann::json& value);

// All substitutions in one pass over the template: text that one substitution inserts is
// never searched for another placeholder, so a value that happens to contain a
// placeholder's name stays data.
std::string RenderTemplate(std::string_view templateText,
                           std::span<const TemplateSubstitution> substitutions);

}  // namespace valdenne::bridge
