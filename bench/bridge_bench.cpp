// Shell-side cost of one refused bridge call: a POST of the "ipc" scheme with a 100-byte
// JSON body, from the raw request to the finished answer (parse, key test, origin
// classification, permission check, refusal).

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "acl/permission_catalogue.h"
#include "acl/request_check.h"
#include "bridge/channel.h"
#include "bridge/post_message.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"

namespace valdenne::bridge {
namespace {

void BM_RefusedIpcPost(benchmark::State& state) {
  std::array<std::uint8_t, BridgeKey::kByteCount> keyBytes{};
  keyBytes.fill(0x5A);
  const BridgeKey key = BridgeKey::FromBytes(keyBytes);
  const acl::AccessControl accessControl(acl::GrantTable{}, acl::BuildPermissionCatalogue());
  CommandRouter router;
  RegisterStandardGroups(router, std::make_shared<ChannelDataQueue>(), CurrentPlatformValues());
  const acl::ExtraSchemeTable extraSchemes;
  const std::optional<boost::urls::url> frontendOrigin =
      boost::urls::url("https://app.valdenne.com/");
  BridgeTransport transport(key, accessControl, router, frontendOrigin, extraSchemes);
  const WebViewIdentity webView{"main", "main"};

  HttpRequest request;
  request.method = "POST";
  request.url = "http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize";
  request.headers = {
      {"Accept", "*/*"},
      {"Content-Type", "application/json"},
      {"Truss-Callback", "3141592653"},
      {"Truss-Error", "2718281828"},
      {"Truss-Invoke-Key", key.text()},
      {"Origin", "https://app.valdenne.com"},
      {"Referer", "https://app.valdenne.com/course/42"},
  };
  request.body = R"({"lesson":"intro-to-fractions","position":{"x":120,"y":48},"flags":[1,2,3]})";
  request.body.resize(100, ' ');  // trailing whitespace is valid JSON

  for (auto _ : state) {
    std::optional<HttpResponse> response =
        transport.HandleIpcRequest(request, webView, WebViewPresence::Alive);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_RefusedIpcPost);

// A page's web message of 1 MiB made of many small sibling objects (with a made-up key),
// read on the main thread: the shape whose reading once grew with the square of its size.
void BM_LargeWebMessage(benchmark::State& state) {
  const std::size_t size = std::size_t{1} << 20;
  const bool inObject = state.range(0) != 0;
  std::string text = R"({"cmd":"a","callback":1,"error":2,"__TRUSS_KEY__":"k","payload":)";
  text += inObject ? '{' : '[';
  for (int i = 0; text.size() + 24 < size; ++i) {
    text += inObject ? "\"" + std::to_string(i) + "\":{}," : std::string("{\"a\":1},");
  }
  text += inObject ? "\"end\":0}}" : "0]}";
  for (auto _ : state) {
    Result<PostedMessage> posted = ReadPostedMessage(text);
    benchmark::DoNotOptimize(posted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeWebMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace valdenne::bridge

BENCHMARK_MAIN();
