// The Windows start-up platform against real Win32 (run under Wine): the large-stack
// thread, thread names, folders, the environment, the stack-overflow report and the
// fail-fast end.

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "app/platform.h"

namespace valdenne::app {
namespace {

// Windows exit codes are unsigned 32-bit values, while ExitedWithCode takes an int. The cast keeps
// the bits, so 0xC00000FD becomes -1073741571.
constexpr int kStackOverflowStatus = static_cast<int>(0xC00000FD);  // STATUS_STACK_OVERFLOW
constexpr int kFailFastStatus = static_cast<int>(0xC0000409);       // what __fastfail ends with
constexpr char kContextThreadName[] = "generated truss context creation";

std::wstring CurrentThreadDescription() {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, because linking to the function directly would stop the test program
  // from loading on a system that doesn't export it. The step through void* avoids the compiler's
  // warning about casting between function types.
  auto getDescription = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (getDescription == nullptr) return L"<unsupported>";
  PWSTR description = nullptr;
  std::wstring text;
  if (SUCCEEDED(getDescription(GetCurrentThread(), &description)) && description != nullptr) {
    text = description;
  }
  // The system allocated the string, so it is freed once text holds a copy. LocalFree accepts
  // null, which covers the failed call too.
  LocalFree(description);
  return text;
}

// Uses about `bytes` of stack, in frames the optimiser can't fold away.
__attribute__((noinline)) int UseStack(std::size_t bytes) {
  volatile char frame[16 * 1024];
  frame[0] = static_cast<char>(bytes);
  // Each call takes 16 KiB off the count: 6 MiB is 6291456 bytes, so 384 calls are nested before
  // this line ends the recursion.
  if (bytes <= sizeof frame) return frame[0];
  return UseStack(bytes - sizeof frame) + frame[0];
}

// Meant to recurse until the stack is gone; the compiler is told so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Overflow(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  // Reading frame after the call keeps this from being a tail call, which could become a loop that
  // uses no more stack. With 64 KiB a frame, a 1 MiB stack lasts for fewer than 16 calls.
  return Overflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

class Win32PlatformTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform_ = CreatePlatform();
};

TEST_F(Win32PlatformTest, DedicatedThreadHasAn8MiBReservationAndItsName) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  std::wstring name;
  bool ran = false;
  Result<void> result = platform_->RunOnDedicatedThread(kContextThreadName, 8 * 1024 * 1024, [&] {
    // Reports the whole reserved range, not just the committed part, and has to run on the new
    // thread itself.
    GetCurrentThreadStackLimits(&low, &high);
    name = CurrentThreadDescription();
    // Far more than the 2 MiB a thread gets by default from this executable's header.
    UseStack(6 * 1024 * 1024);
    ran = true;
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(ran);  // the call returns only after the thread has run
  EXPECT_EQ(high - low, 8u * 1024 * 1024);
  if (name != L"<unsupported>") {
    EXPECT_EQ(name, L"generated truss context creation");
  }
}

TEST_F(Win32PlatformTest, ATooLargeReservationFailsWithTheSystemsError) {
  // 1 << 46 bytes is 64 TiB, far more than a stack can reserve, so thread creation fails and the
  // lambda must not run.
  Result<void> result =
      platform_->RunOnDedicatedThread("huge", std::size_t{1} << 46, [] { FAIL() << "ran"; });
  ASSERT_FALSE(result.ok());
  // Only the prefix is checked, since the number and text after it come from the system.
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos) << result.error().message;
}

TEST_F(Win32PlatformTest, NamesTheMainThread) {
  platform_->SetCurrentThreadName("main");
  const std::wstring name = CurrentThreadDescription();
  if (name != L"<unsupported>") {
    EXPECT_EQ(name, L"main");
  }
}

TEST_F(Win32PlatformTest, FoldersLanguageAndEnvironment) {
  const std::optional<std::string> appData = platform_->LocalAppDataFolder();
  ASSERT_TRUE(appData.has_value());
  EXPECT_TRUE(std::regex_match(*appData, std::regex(R"([A-Za-z]:\\.*\\AppData\\Local)")))
      << *appData;

  // Accepts tags such as "en", "pt-BR" and "zh-Hant-TW".
  EXPECT_TRUE(std::regex_match(platform_->UserLanguage(), std::regex("[a-z]{2,3}(-[A-Za-z0-9]+)*")))
      << platform_->UserLanguage();

  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring folder(module, length);
  // Cuts at the last backslash, dropping it and the file name: C:\t\a.exe becomes C:\t.
  folder.resize(folder.find_last_of(L'\\'));
  const std::optional<std::string> resources = platform_->ResourceFolder();
  ASSERT_TRUE(resources.has_value());
  EXPECT_EQ(std::wstring(resources->begin(), resources->end()), folder);

  ASSERT_TRUE(platform_->SetEnvironmentVariable("VALDENNE_TEST_VARIABLE", "C:\\x y").ok());
  wchar_t value[32];
  // The returned length leaves out the terminator: C, colon, backslash, x, space and y make 6.
  ASSERT_EQ(GetEnvironmentVariableW(L"VALDENNE_TEST_VARIABLE", value, 32), 6u);
  EXPECT_STREQ(value, L"C:\\x y");
}

TEST_F(Win32PlatformTest, FailFastEndsTheProcessAtOnce) {
  // A death test runs its statement in a child process, so the test program itself survives.
  EXPECT_EXIT(platform_->FailFast(), ::testing::ExitedWithCode(kFailFastStatus), "");
}

TEST_F(Win32PlatformTest, StackOverflowIsReportedWithTheThreadsName) {
  EXPECT_EXIT(
      {
        platform_->PrepareMainThread();
        Overflow(0);
      },
      ::testing::ExitedWithCode(kStackOverflowStatus),
      "thread 'main' has overflowed its stack\nfatal runtime error: stack overflow");

  // The main thread is prepared here as well, but the overflow happens on the 1 MiB thread, so the
  // report must carry that thread's name and not 'main'.
  EXPECT_EXIT(
      {
        platform_->PrepareMainThread();
        (void)platform_->RunOnDedicatedThread(kContextThreadName, 1024 * 1024, [] { Overflow(0); });
      },
      ::testing::ExitedWithCode(kStackOverflowStatus),
      "thread 'generated truss context creation' has overflowed its stack");
}

}  // namespace
}  // namespace valdenne::app
