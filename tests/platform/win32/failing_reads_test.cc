// A disk that fails a read: what the backend makes of it. The failure is put
// into this test program's own import of ReadFile, which the backend,
// linked in, calls through.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace mirrorpdf {
namespace {

using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// Points this program's import of the named function at replacement, and
// gives back where it pointed; nullptr when the program imports no such
// function.
void* redirect_import(const char* function, void* replacement) {
  auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD protection = 0;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
      void* const was = reinterpret_cast<void*>(slot->u1.Function);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      return was;
    }
  }
  return nullptr;
}

using ReadFileCall = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
ReadFileCall real_read_file = nullptr;
int reads_until_failure = -1;  // -1: none fails
int reads = 0;

BOOL WINAPI read_file_failing(HANDLE file, LPVOID buffer, DWORD wanted, LPDWORD got, LPOVERLAPPED at) {
  ++reads;
  if (reads_until_failure >= 0 && reads_until_failure-- == 0) {
    if (got != nullptr) *got = 0;
    SetLastError(ERROR_CRC);  // what a bad sector answers
    return FALSE;
  }
  return real_read_file(file, buffer, wanted, got, at);
}

// The n-th read from now fails (counted from 0), for the life of this.
struct FailingRead {
  explicit FailingRead(int n) {
    reads_until_failure = n;
    reads = 0;
    real_read_file = reinterpret_cast<ReadFileCall>(
        redirect_import("ReadFile", reinterpret_cast<void*>(&read_file_failing)));
  }
  ~FailingRead() { redirect_import("ReadFile", reinterpret_cast<void*>(real_read_file)); }
};

TEST(FailingReads, AFileWhoseReadFailsAnywhereIsNotTakenAsRead) {
  TempFolder temp;
  const std::string content = std::string(3000, 'a') + std::string(3000, 'z');
  write_file(temp.root / "page.html", content);
  const std::u16string page = text_of(temp.root / "page.html");

  {
    FailingRead none(-1);
    ASSERT_NE(real_read_file, nullptr) << "the test program does not import ReadFile";
    FileEnds ends{};
    ASSERT_EQ(read_file_ends(page, 100, 100, &ends), 1);
    EXPECT_EQ(ends.size, 6000);
    EXPECT_EQ(ends.tail, std::string(100, 'z'));
    EXPECT_GE(reads, 2);  // every read went through the failing one
  }
  // The head's read, then the tail's.
  for (const int failing : {0, 1}) {
    FailingRead fails(failing);
    FileEnds ends{-1, "kept", "kept"};
    EXPECT_EQ(read_file_ends(page, 100, 100, &ends), 0) << failing;
    EXPECT_EQ(ends.size, -1) << failing;
    EXPECT_EQ(ends.tail, "kept") << failing;
  }

  // Read in blocks of 1000: the first, a middle one or the last fails.
  const auto count = [](void* context, const unsigned char*, std::size_t size) {
    *static_cast<std::size_t*>(context) += size;
    return true;
  };
  unsigned char block[1000];
  for (const int failing : {-1, 0, 3, 6}) {
    FailingRead fails(failing);
    std::size_t taken = 0;
    EXPECT_EQ(read_blocks(page, block, sizeof block, count, &taken), failing < 0 ? 1 : 0) << failing;
    if (failing < 0) {
      EXPECT_EQ(taken, content.size());
    }
  }
}

}  // namespace
}  // namespace mirrorpdf
