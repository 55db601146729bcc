// The client DLL's internal export, the one the program calls when it starts a runtime it
// found itself (registry or fixed folder).

#include "standin.h"

using namespace valdenne::tests::standin;

extern "C" HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateEnvironment("CreateWebViewEnvironmentWithOptionsInternal",
                           {{"checkRunningInstance", checkRunningInstance},
                            {"runtimeType", runtimeType},
                            {"userDataFolder", TextArg(userDataFolder)},
                            {"caller", ModuleOf(__builtin_return_address(0))}},
                           environmentOptions, handler);
}
