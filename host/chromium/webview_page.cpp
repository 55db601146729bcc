/*
 * Builds the JavaScript texts that install the page script and talk to it, and tracks which
 * documents have an acknowledgement on its way. The constructor draws random names and tokens,
 * Script() writes them into the script's config, and Read() and the built expressions rely on the
 * same values, so a script works only with the PageChannel that made it.
 */
#include "host/chromium/webview_page.h"

#include <random>

#include "generated/webview_page_script.h"

namespace valdenne::host::chromium {
namespace {

std::string RandomHex(std::size_t bytes) {
  static std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned value = random() & 0xFF;
    hex += kDigits[value >> 4];
    hex += kDigits[value & 15];
  }
  return hex;
}

}  // namespace

// Missing or non-integer `entries` gives false unless `opened` is true. With startEntries = 1,
// counts 1 and 2 pass, 0 and 3 don't.
bool ScriptMayClose(const nlohmann::json& data, int startEntries) {
  if (!data.is_object()) return false;
  const auto entries = data.find("entries");
  if (data.value("opened", false)) return true;
  // The start page's entry may have left the document's count already.
  return entries != data.end() && entries->is_number_integer() && entries->get<long long>() >= 1 &&
         entries->get<long long>() <= 1 + startEntries;
}

PageChannel::PageChannel(std::string_view prefix)
    : binding_(std::string(prefix) + RandomHex(8)),
      nonce_(RandomHex(16)),
      deliver_("__webviewDeliver" + RandomHex(8)),
      ack_("__webviewAck" + RandomHex(8)),
      ackToken_(RandomHex(16)) {}

std::string PageChannel::Script(nlohmann::json config, std::string_view ownPart) const {
  config["binding"] = binding_;
  config["nonce"] = nonce_;
  config["deliver"] = deliver_;
  config["ack"] = ack_;
  config["ackToken"] = ackToken_;
  config["window"] = {{"messages", kChannelWindowMessages}, {"length", kChannelWindowLength}};
  std::string script(scripts::kWebviewPage);
  script += "(";
  script += config.dump();
  if (!ownPart.empty()) {
    script += ", ";
    script += ownPart;
  }
  script += ");";
  return script;
}

std::string PageChannel::Delivery(std::string_view literal) const {
  // Top documents only define it; elsewhere the evaluation fails, unseen.
  return deliver_ + "(" + std::string(literal) + ")";
}

std::optional<nlohmann::json> PageChannel::Read(std::string_view payload) const {
  // The third argument turns parse exceptions off: malformed text becomes a discarded value, which
  // is_object() rejects like any other non-object.
  nlohmann::json envelope = nlohmann::json::parse(payload, nullptr, false);
  if (!envelope.is_object() || envelope.value("nonce", "") != nonce_) return std::nullopt;
  return envelope;
}

std::optional<std::string> PageChannel::MessageRead(const Context& context) {
  auto [entry, first] = unacknowledged_.try_emplace(context, 0);
  if (first) return Acknowledgement(1);
  ++entry->second;
  return std::nullopt;
}

// A first message stores 0 and is acknowledged at once; two more raise the count to 2. The answer
// then sends 2 and resets it to 0. An answer that finds 0 erases the entry, so the next message is
// acknowledged at once again.
std::optional<std::string> PageChannel::Answered(const Context& context) {
  auto entry = unacknowledged_.find(context);
  if (entry == unacknowledged_.end()) return std::nullopt;
  if (entry->second == 0) {
    unacknowledged_.erase(entry);
    return std::nullopt;
  }
  return Acknowledgement(std::exchange(entry->second, 0));
}

// Both names are bare: the globals are neither writable nor configurable, so no
// declaration of the page's can stand in their place.
std::string PageChannel::Acknowledgement(int count) const {
  return ack_ + "(\"" + ackToken_ + "\", " + std::to_string(count) + ")";
}

}  // namespace valdenne::host::chromium
