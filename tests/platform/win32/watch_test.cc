// The watch's readings and the ending of a watched program, against real
// processes: copies of this test program, started suspended so that they
// never run, and ended by each test.
#include "platform/win32/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrorpdf {
namespace {

using namespace std::chrono_literals;

BOOL WINAPI clock_at_five_seconds(PULONGLONG time) {
  *time = 50'000'000;  // 100 ns units
  return TRUE;
}

BOOL WINAPI clock_that_fails(PULONGLONG) { return FALSE; }

TEST(Watch, ReadingsAreTimedByTheClockThatStopsWhileTheMachineSleeps) {
  // The tick count runs on through a sleep, after which a converter that
  // only slept with the machine would look as if it had stood still.
  EXPECT_EQ(reading_time(clock_at_five_seconds), 5000ms);

  // Without that clock, the tick count serves.
  for (const UnbiasedTimeCall clock : {clock_that_fails, static_cast<UnbiasedTimeCall>(nullptr)}) {
    const auto before = std::chrono::milliseconds(GetTickCount64());
    const auto read = reading_time(clock);
    EXPECT_GE(read, before);
    EXPECT_LE(read, before + 1s);
  }
}

// A suspended copy of this program: it never runs, so it does nothing.
HANDLE start_suspended() {
  std::vector<wchar_t> own(MAX_PATH * 4);
  GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  std::wstring command = L"\"" + std::wstring(own.data()) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                     &startup, &process) == 0)
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

bool has_ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// The same job, with only the right to be asked about: it cannot be ended
// through this handle.
HANDLE query_only(HANDLE job) {
  HANDLE limited = nullptr;
  DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &limited, JOB_OBJECT_QUERY, FALSE, 0);
  return limited;
}

TEST(Watch, AReadingThatFailsIsNoReading) {
  // Neither process nor job answers through a handle that may only be waited on.
  const HANDLE waitable = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
  ASSERT_NE(waitable, nullptr);
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  HANDLE unaskable = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), job, GetCurrentProcess(), &unaskable, SYNCHRONIZE, FALSE, 0),
            0);

  EXPECT_FALSE(read_processor_time(waitable, nullptr, 7ms).ok);
  EXPECT_FALSE(read_processor_time(GetCurrentProcess(), unaskable, 7ms).ok);

  const CpuReading own = read_processor_time(GetCurrentProcess(), nullptr, 7ms);
  EXPECT_TRUE(own.ok);
  EXPECT_EQ(own.at, 7ms);
  EXPECT_TRUE(read_processor_time(waitable, job, 7ms).ok);
  for (const HANDLE handle : {waitable, job, unaskable}) CloseHandle(handle);
}

TEST(Watch, AProgramIsEndedEvenWhereItsJobCannotBeAndWhatOutlivesItIsReported) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  const HANDLE program = start_suspended();
  ASSERT_NE(program, nullptr);
  ASSERT_NE(AssignProcessToJobObject(job, program), 0);
  const HANDLE limited = query_only(job);
  ASSERT_NE(limited, nullptr);

  // The job refuses to be ended: the program is ended alone, and as it was
  // the job's only process, all is gone.
  EXPECT_TRUE(end_watched(program, limited, 5s));
  EXPECT_TRUE(has_ended(program));
  CloseHandle(program);

  // Something the program started is still in the job when the wait is
  // over: not everything was seen to end.
  const HANDLE first = start_suspended();
  const HANDLE started_by_it = start_suspended();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(started_by_it, nullptr);
  ASSERT_NE(AssignProcessToJobObject(job, first), 0);
  ASSERT_NE(AssignProcessToJobObject(job, started_by_it), 0);
  const ULONGLONG began = GetTickCount64();
  EXPECT_FALSE(end_watched(first, limited, 300ms));
  EXPECT_GE(GetTickCount64() - began, 300u);
  EXPECT_TRUE(has_ended(first));
  EXPECT_FALSE(has_ended(started_by_it));

  // Through a handle that may end it, the job ends with all that is in it.
  EXPECT_TRUE(end_watched(first, job, 5s));
  EXPECT_TRUE(has_ended(started_by_it));
  for (const HANDLE handle : {first, started_by_it, limited, job}) CloseHandle(handle);
}

}  // namespace
}  // namespace mirrorpdf
