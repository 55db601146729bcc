#include <windows.h>

#include <algorithm>

#include "bridge/random.h"

namespace valdenne::bridge {

namespace {
// ProcessPrng has no import library in older SDKs, so it is looked up at run time. It
// is documented never to fail, hence no result to examine.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);
// Systems without ProcessPrng (before Windows 10, and Wine 8) have the same system
// generator behind BCryptGenRandom with the system-preferred RNG.
using BCryptGenRandomFunction = LONG(WINAPI*)(void* algorithm, PUCHAR data, ULONG size,
                                              ULONG flags);
constexpr ULONG kUseSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG

// Only from System32: a DLL planted next to the program must never supply the key.
FARPROC SystemFunction(const wchar_t* dll, const char* name) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module == nullptr ? nullptr : GetProcAddress(module, name);
}
}  // namespace

Result<void> FillFromSystemRandom(std::span<std::uint8_t> out) {
  static const auto processPrng = reinterpret_cast<ProcessPrngFunction>(
      reinterpret_cast<void*>(SystemFunction(L"bcryptprimitives.dll", "ProcessPrng")));
  if (processPrng != nullptr) {
    processPrng(out.data(), out.size());
    return {};
  }
  static const auto genRandom = reinterpret_cast<BCryptGenRandomFunction>(
      reinterpret_cast<void*>(SystemFunction(L"bcrypt.dll", "BCryptGenRandom")));
  if (genRandom == nullptr) {
    return Error{"neither ProcessPrng nor BCryptGenRandom is available"};
  }
  for (std::size_t done = 0; done < out.size();) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (genRandom(nullptr, out.data() + done, chunk, kUseSystemPreferredRng) < 0) {
      return Error{"BCryptGenRandom failed"};
    }
    done += chunk;
  }
  return {};
}

}  // namespace valdenne::bridge
