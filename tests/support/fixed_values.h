#pragma once

// The values the product's definition fixes, as tests/support/fixed_values.json states them:
// what the program does is compared with these, never with the build's own constants.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace valdenne::testing {

inline const nlohmann::json& FixedValues() {
  static const nlohmann::json values = [] {
    std::ifstream file(VALDENNE_FIXED_VALUES_FILE);
    nlohmann::json parsed = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) return parsed;
    ADD_FAILURE() << "can't read " << VALDENNE_FIXED_VALUES_FILE;
    return nlohmann::json::object();
  }();
  return values;
}

}  // namespace valdenne::testing
