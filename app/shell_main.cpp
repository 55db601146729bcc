/*
 * Runs the shell from start to exit on the calling thread: it makes the bridge key, builds the
 * settings on a second thread, assembles the host objects and returns the event loop's exit code.
 * One key goes into both the transport script and the BridgeTransport, so the two match. Failures
 * on the way end in Fatal, and the code after each check counts on that call not returning.
 */
#include "app/shell_main.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "acl/request_check.h"
#include "app/fatal.h"
#include "base/thread_checker.h"
#include "bridge/channel.h"
#include "bridge/command_router.h"
#include "bridge/key.h"
#include "bridge/platform_values.h"
#include "bridge/script_set.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"
#include "config/build_settings.h"
#include "host/web_view_environment.h"
#include "host/web_view_host.h"

namespace valdenne::app {
namespace {

// The fixed-runtime install mode points the engine at a runtime folder next to the
// program; every other mode leaves the environment alone.
void PointEngineAtFixedRuntime(Platform& platform, const config::ShellSettings& settings) {
  const auto* fixed = std::get_if<config::FixedRuntime>(&settings.webviewInstallMode);
  if (fixed == nullptr) return;
  // Without the program's folder the installed runtime is used.
  std::optional<std::string> folder = platform.ResourceFolder();
  if (!folder) return;
  const std::string value = host::JoinPath(*folder, fixed->path);
  if (Result<void> set = platform.SetEnvironmentVariable(kBrowserExecutableFolderVariable, value);
      !set) {
    Fatal(platform, "failed to set environment variable " +
                        std::string(kBrowserExecutableFolderVariable) + " to " + value + ": " +
                        set.error().message);
  }
}

}  // namespace

int RunShell(Platform& platform, std::vector<std::string> arguments) {
  return RunShell(platform, std::move(arguments),
                  [] { return config::BuildShellSettings(config::AssetTable{}); });
}

int RunShell(Platform& platform, std::vector<std::string> arguments,
             const SettingsBuilder& buildSettings) {
  // Has to come before the platform calls below: the Windows platform checks for the main thread
  // when it creates the loop, the window system and the engine.
  base::MarkMainThread();
  NoteThreadNameForFatalReports("main");
  // On Windows this allocates the slot that holds thread names for the overflow report, so it must
  // run before the dedicated thread starts.
  platform.PrepareMainThread();

  Result<bridge::BridgeKey> generatedKey = bridge::BridgeKey::Generate(
      [&platform](std::span<std::uint8_t> out) { return platform.FillWithSystemRandom(out); });
  if (!generatedKey) {
    Fatal(platform, "unable to create the bridge key: " + generatedKey.error().message);
  }
  const bridge::BridgeKey key = std::move(generatedKey).value();
  const bridge::PlatformValues platformValues = bridge::CurrentPlatformValues();
  std::string transportScript = bridge::RenderTransportScript(key, platformValues);

  // The construction has a very large frame; it gets a stack of its own so that the main
  // thread's is never at risk.
  std::optional<config::ShellSettings> built;
  // The lambda writes `built` through a reference and without a lock. That works because the
  // Windows platform waits for the thread to end before it returns.
  Result<void> spawned =
      platform.RunOnDedicatedThread(kContextThreadName, kContextThreadStack, [&] {
        NoteThreadNameForFatalReports(kContextThreadName);
        Result<config::ShellSettings> settings = buildSettings();
        if (!settings) {
          Fatal(platform,
                "called `Result::unwrap()` on an `Err` value: " + settings.error().message);
        }
        built.emplace(std::move(settings).value());
      });
  if (!spawned) {
    // The 8MiB in this text repeats kContextThreadStack (8 * 1024 * 1024), so the two have to
    // change together.
    Fatal(platform, "unable to create thread with 8MiB stack: " + spawned.error().message);
  }
  config::ShellSettings settings = std::move(*built);
  // Moving out of an optional leaves it engaged with a moved-from value; the reset destroys that
  // remainder now instead of at the end of the run.
  built.reset();

  // Assembly. The command line is kept in the environment record and read by nothing.
  const std::vector<std::string> environmentRecord = std::move(arguments);
  // Must precede CreateWindowSystem, which on Windows makes the one runtime lookup that
  // CreateEngine then reuses.
  PointEngineAtFixedRuntime(platform, settings);
  Result<std::unique_ptr<host::EventLoop>> loop = platform.CreateEventLoop();
  if (!loop) Fatal(platform, "failed to run Quillmere native shell: " + loop.error().message);
  Result<std::unique_ptr<host::WindowSystem>> windowSystem = platform.CreateWindowSystem(**loop);
  if (!windowSystem) {
    Fatal(platform, "failed to run Quillmere native shell: " + windowSystem.error().message);
  }
  std::unique_ptr<host::WebViewEngine> engine = platform.CreateEngine(**loop);

  bridge::CommandRouter router;
  bridge::RegisterStandardGroups(router, std::make_shared<bridge::ChannelDataQueue>(),
                                 platformValues);
  // Both tables are given up by move here, while `settings` itself is still passed to the window
  // host below; nothing after this line may count on their contents.
  const acl::AccessControl access(std::move(settings.grantTable),
                                  std::move(settings.permissionCatalogue));
  const acl::ExtraSchemeTable extraSchemes;  // the shell registers no schemes of its own
  bridge::BridgeTransport transport(key, access, router, settings.frontendOrigin, extraSchemes);

  // Declared last, so it is destroyed first, while the transport, router, engine, window system
  // and loop it was given still exist.
  host::WebViewHost windows(
      host::WebViewHostServices{**windowSystem, *engine, **loop, transport, router,
                                [&platform] { platform.ReportEngineLost(); }},
      settings, std::move(transportScript),
      host::UserEnvironment{
          platform.LocalAppDataFolder(), platform.UserLanguage(),
          host::AutomationFromVariable(platform.EnvironmentVariable(host::kAutomationVariable))});
  platform.WatchTerminationRequests(**loop, [&windows] { windows.CloseAllWindows(); });

  // The windows are created inside the callback passed to Run, not before it.
  const int exitCode = (*loop)->Run([&] {
    if (Result<void> created = windows.CreateWindows(); !created) {
      Fatal(platform, "Failed to setup app: " + created.error().message);
    }
  });
  return exitCode;
}

}  // namespace valdenne::app
