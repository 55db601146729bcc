// The permission side of one bridge request: classifying the page that sent it and the
// check of its command, as the transport does for every request.

#include <benchmark/benchmark.h>

#include <boost/url/parse.hpp>

#include "acl/page_origin.h"
#include "acl/permission_catalogue.h"
#include "acl/request_check.h"

namespace valdenne::acl {
namespace {

const std::optional<boost::urls::url> kFrontendOrigin =
    boost::urls::url("https://app.valdenne.com/");

// The Origin header of a site page, as the transport has parsed it.
boost::urls::url_view SitePage() {
  static const boost::urls::url page("https://app.valdenne.com");
  return page;
}

void BM_ClassifyPageOrigin(benchmark::State& state) {
  const ExtraSchemeTable extraSchemes;
  for (auto _ : state) {
    PageOrigin origin = ClassifyPageOrigin(SitePage(), kFrontendOrigin, extraSchemes);
    benchmark::DoNotOptimize(origin);
  }
}
BENCHMARK(BM_ClassifyPageOrigin);

void BM_OriginClassifier(benchmark::State& state) {
  const ExtraSchemeTable extraSchemes;
  const OriginClassifier classifier(kFrontendOrigin, extraSchemes);
  for (auto _ : state) {
    PageOrigin origin = classifier.Classify(SitePage());
    benchmark::DoNotOptimize(origin);
  }
}
BENCHMARK(BM_OriginClassifier);

void BM_CheckRefusedCommand(benchmark::State& state) {
  const AccessControl accessControl(GrantTable{}, BuildPermissionCatalogue());
  const PageOrigin origin = PageOrigin::Local();
  for (auto _ : state) {
    CheckOutcome outcome =
        accessControl.Check("plugin:window|internal_toggle_maximize", "main", "main", origin);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_CheckRefusedCommand);

}  // namespace
}  // namespace valdenne::acl

BENCHMARK_MAIN();
