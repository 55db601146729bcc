/*
 * Turns values into JavaScript expressions and fills them into script templates. The placeholder
 * functions pair a decorated name with its finished replacement text, so escaping is done before
 * RenderTemplate runs and rendering itself is plain text copying.
 */
#include "bridge/template.h"

#include "bridge/text_encoding.h"

namespace valdenne::bridge {

Result<std::string> ValueExpression(const nlohmann::json& value) {
  std::string jsonText;
  try {
    // dump() throws on a string that is not UTF-8; the catch turns that into the Error the callers
    // pass on.
    jsonText = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return Error{std::string("cannot write a template value as JSON: ") + e.what()};
  }
  return "JSON.parse('" + EscapeForSingleQuotedJs(jsonText) + "')";
}

Result<TemplateSubstitution> ValuePlaceholder(std::string_view name, const nlohmann::json& value) {
  Result<std::string> expression = ValueExpression(value);
  if (!expression) return std::move(expression).take_error();
  return TemplateSubstitution{"__TEMPLATE_" + std::string(name) + "__", std::move(*expression)};
}

TemplateSubstitution TextPlaceholder(std::string_view name, std::string_view text) {
  return {"__TEMPLATE_" + std::string(name) + "__",
          "JSON.parse('" + EscapeForSingleQuotedJs(JsonStringOf(text)) + "')"};
}

TemplateSubstitution RawPlaceholder(std::string_view name, std::string_view text) {
  return {"__RAW_" + std::string(name) + "__", std::string(text)};
}

std::string RenderTemplate(std::string_view templateText,
                           std::span<const TemplateSubstitution> substitutions) {
  std::string out;
  out.reserve(templateText.size());
  std::size_t copied = 0;
  // Every placeholder starts with "__", so only those spots need a closer look.
  std::size_t at = templateText.find("__");
  while (at != std::string_view::npos) {
    const TemplateSubstitution* match = nullptr;
    // The first entry that matches wins, so of two entries with the same name the earlier is used.
    for (const TemplateSubstitution& substitution : substitutions) {
      if (templateText.substr(at).starts_with(substitution.placeholder)) {
        match = &substitution;
        break;
      }
    }
    if (match == nullptr) {
      // Moves on by one, not two: in "___RAW_x__" the pair at 0 fails and the placeholder starts
      // at 1.
      at = templateText.find("__", at + 1);
      continue;
    }
    out.append(templateText.substr(copied, at - copied));
    out.append(match->replacement);
    copied = at + match->placeholder.size();
    at = templateText.find("__", copied);
  }
  // The tail after the last match; without a match `copied` is still 0 and the whole template is
  // copied.
  out.append(templateText.substr(copied));
  return out;
}

}  // namespace valdenne::bridge
