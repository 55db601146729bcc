#pragma once

// Front-end files compiled into the program, looked up by path. The shell carries no web
// content of its own, so the table it builds is empty and every lookup finds nothing;
// pages always come from frontendOrigin.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace valdenne::config {

class AssetTable {
 public:
  // Bytes are referenced in place from read-only data.
  using Files = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

  AssetTable() = default;
  explicit AssetTable(Files files) : files_(std::move(files)) {}

  // `path` is relative to the front-end root ("index.html"); a leading "/" is ignored.
  std::optional<std::span<const std::uint8_t>> Find(std::string_view path) const {
    if (path.starts_with('/')) path.remove_prefix(1);
    auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second;
  }

  bool empty() const { return files_.empty(); }

 private:
  Files files_;
};

}  // namespace valdenne::config
