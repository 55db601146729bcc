#include "host/chromium/devtools_reader.h"

#include <algorithm>
#include <vector>

namespace valdenne::host::chromium {

void MessageReader::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, end);
    if (!headOnly_) {
      const std::size_t size = partial_.size() + piece.size();
      if (size > limit_) {
        Overflow();
      } else {
        // A message past its first megabyte gets the limit's room at once: grown by
        // doubling, the old and the new buffer would be held together.
        if (size > partial_.capacity() && size > (std::size_t{1} << 20)) partial_.reserve(limit_);
        partial_.append(piece);
      }
    }
    if (headOnly_ && partial_.size() < head_) {
      partial_.append(piece.substr(0, head_ - partial_.size()));
    }
    if (end == std::string_view::npos) return;
    ready_.push_back({std::move(partial_), !headOnly_});
    partial_ = std::string();
    headOnly_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void MessageReader::Overflow() {
  headOnly_ = true;
  partial_.resize(std::min(partial_.size(), head_));
  partial_.shrink_to_fit();
}

std::optional<MessageReader::Message> MessageReader::Next() {
  if (ready_.empty()) return std::nullopt;
  Message message = std::move(ready_.front());
  ready_.pop_front();
  return message;
}

namespace {

// Keeps the scalar members of the top level, of "params" and of its object members, as a
// DOM parser would, and stops at whatever the cut left unfinished.
class HeadReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  nlohmann::json result = nlohmann::json::object();

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool value) override { return Scalar(value); }
  bool number_integer(number_integer_t value) override { return Scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return Scalar(value); }
  bool string(string_t& value) override { return Scalar(value); }
  bool binary(binary_t&) override { return Scalar(nullptr); }
  bool start_object(std::size_t) override {
    const bool kept = Kept();
    path_.push_back(kept ? key_ : std::string());
    kept_.push_back(kept);
    return true;
  }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t) override {
    path_.push_back(std::string());
    kept_.push_back(false);
    return true;
  }
  bool end_array() override { return Leave(); }
  bool key(string_t& value) override {
    key_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Depth 1: the message; 2: its "params"; 3: an object member of "params".
  bool Kept() const {
    if (path_.empty()) return true;
    if (!kept_.back()) return false;
    return path_.size() <= 2 && (path_.size() == 1 || path_[1] == "params");
  }

  nlohmann::json* Holder() {
    nlohmann::json* holder = &result;
    for (std::size_t i = 1; i < path_.size(); ++i) holder = &(*holder)[path_[i]];
    return holder;
  }

  template <typename Value>
  bool Scalar(Value&& value) {
    if (!path_.empty() && kept_.back()) (*Holder())[key_] = std::forward<Value>(value);
    return true;
  }

  bool Leave() {
    path_.pop_back();
    kept_.pop_back();
    return true;
  }

  std::vector<std::string> path_;
  std::vector<bool> kept_;
  std::string key_;
};

}  // namespace

nlohmann::json ReadMessageHead(std::string_view head) {
  HeadReader reader;
  nlohmann::json::sax_parse(head, &reader, nlohmann::json::input_format_t::json, false);
  return std::move(reader.result);
}

}  // namespace valdenne::host::chromium
