// What the Windows tool keeps open: nothing per page, folder or converter. A
// handle kept per page (a thread's, a process's, a search's) keeps its object
// too, and a night of 20 000 pages would keep 20 000. No single page shows
// such a loss, so this process's open handles are counted after a small
// round of work and after a large one, through the driver against the real
// backend with the recorder as the converter: the count must not grow with
// the work. CMake starts this program in the sandbox every run of the tool
// gets, and the recorder acts only inside the test's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/conversion.h"
#include "platform/files.h"
#include "platform/handed_paths.h"
#include "support/records.h"
#include "support/temp_folder.h"
#include "support/tiny_pdf.h"

namespace mirrorpdf {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// One entry of the system's list of every open handle, as Wine gives it.
struct ListedHandle {
  ULONG owner;  // the process
  UCHAR type;
  UCHAR flags;
  USHORT value;
  void* object;
  ACCESS_MASK access;
};
struct HandleList {
  ULONG count;
  ListedHandle handles[1];
};
using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
constexpr ULONG SYSTEM_HANDLE_INFORMATION = 16;
constexpr LONG INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

// This process's entries in that list; 0 when it cannot be had.
DWORD listed_handles() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query = ntdll == nullptr ? nullptr
                                      : reinterpret_cast<QuerySystem>(reinterpret_cast<void (*)()>(
                                            GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  std::vector<ULONG_PTR> buffer(1 << 14);
  LONG status;
  for (;;) {
    const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    status = query(SYSTEM_HANDLE_INFORMATION, buffer.data(), size, nullptr);
    if (status != INFO_LENGTH_MISMATCH || buffer.size() > (std::size_t{1} << 24)) break;
    buffer.resize(buffer.size() * 2);
  }
  if (status < 0) return 0;
  const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
  DWORD count = 0;
  for (ULONG i = 0; i < list->count; ++i) count += list->handles[i].owner == GetCurrentProcessId() ? 1 : 0;
  return count;
}

// The handles this process holds. Windows counts them; Wine (8.0) answers 0
// to GetProcessHandleCount, but lists them.
DWORD open_handles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) != 0 && count > 0) return count;
  return listed_handles();
}

// The count is worth something only where it moves with one handle.
bool count_moves() {
  const DWORD before = open_handles();
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const DWORD with = open_handles();
  CloseHandle(event);
  return before > 0 && with == before + 1 && open_handles() == before;
}

void set_environment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

std::u8string number(int n) {
  const std::string digits = std::to_string(n);
  return std::u8string(digits.begin(), digits.end());
}

// A tool folder in the test's folder with the recorder as its converter, and
// a tree of pages over some folders below pb. Every third page's name and
// every fourth folder's is one the code page cannot carry, so those pages
// are handed over by their short forms; every other page has an older PDF to
// replace, whose folder is found rather than made.
struct Site {
  TempFolder temp;
  fs::path tool = temp.root / "tool";
  fs::path log = temp.root / "record.log";
  std::vector<fs::path> targets;

  Site(int pages, int folders, const std::string& mode = "") {
    fs::create_directories(tool / "bin");
    fs::create_directories(tool / "pb2");
    fs::copy_file(fs::path(testing::recorder_path()), tool / "bin" / "wkhtmltopdf.exe");
    for (int i = 0; i < pages; ++i) {
      const int f = i % folders;
      const fs::path folder = f % 4 == 3 ? u8"Ελλάδα " + number(f) : u8"folder " + number(f);
      const fs::path name = i % 3 == 2 ? u8"Влад " + number(i) : u8"page " + number(i);
      write_file(tool / "pb" / folder / (name.u8string() + u8".html"), "<p>page</p>");
      targets.push_back(tool / "pb2" / folder / (name.u8string() + u8".pdf"));
      if (i % 2 == 1) write_file(targets.back(), testing::pdf_holding("older"));
    }
    set_environment("MIRRORPDF_RECORD", log.string());
    set_environment("MIRRORPDF_RECORD_ROOT", temp.root.string());
    set_environment("MIRRORPDF_RECORD_MODE", mode);
  }
  ~Site() { set_environment("MIRRORPDF_RECORD_MODE", ""); }

  // A run of the driver as the tool's own is made, over this tree.
  ConversionRun run_with(const std::u16string& converter, std::chrono::milliseconds stall_limit) const {
    ConversionRun run;
    run.converter_path = converter;
    run.source_root = text_of(tool / "pb") + u"\\";
    run.target_root = text_of(tool / "pb2") + u"\\";
    run.allowed_folder = text_of(tool / "pb");
    run.stall_limit = stall_limit;
    return run;
  }

  // The targets the run replaced with a converter's PDF.
  int converted() const {
    int count = 0;
    for (const fs::path& target : targets)
      count += testing::text_in_pdf(testing::read_file(target)).starts_with("converted ") ? 1 : 0;
    return count;
  }
};

using Sites = std::vector<std::unique_ptr<Site>>;

// Does a round of work n times over sites of its own, which it adds to
// sites.
using Round = std::function<void(int n, Sites& sites)>;

// Each large round does at least five times the work of its small one, so
// one handle kept per page, folder or call shows past this.
constexpr DWORD NOISE = 2;

// The handles left open after a small round of work and after a large one
// must be the same: whatever a kind of work sets up once (the shell's, say)
// is there after both, and only what it keeps per page, folder or call makes
// a difference. The sites stay until both are counted. A file held open
// cannot be removed, and Wine's removal of its folder waits on it for ever:
// where the test failed, the sites are left behind.
void expect_no_growth(const Round& round, int small, int large, const std::string& work) {
  Sites sites;
  round(small, sites);
  const DWORD after_small = open_handles();
  round(large, sites);
  const DWORD after_large = open_handles();
  EXPECT_LE(after_large, after_small + NOISE) << "kept open: " << after_small << " after " << small << " "
                                              << work << ", " << after_large << " after " << large << " more";
  if (::testing::Test::HasFailure())
    for (std::unique_ptr<Site>& site : sites) static_cast<void>(site.release());
}

TEST(Handles, AWholeRunKeepsNoneForItsPagesFoldersAndHandedPaths) {
  ASSERT_TRUE(count_moves()) << "this process's handles cannot be counted here";
  // Every kind of page and folder in both rounds; the large one has six
  // times the pages and five times the folders.
  expect_no_growth(
      [](int pages, Sites& sites) {
        const Site& site = *sites.emplace_back(std::make_unique<Site>(pages, pages * 2 / 3));
        run_conversion(text_of(site.tool) + u"\\");
        EXPECT_EQ(site.converted(), pages);
      },
      6, 36, "pages");
}

TEST(Handles, ConvertersEndedForStandingStillLeaveNone) {
  ASSERT_TRUE(count_moves()) << "this process's handles cannot be counted here";
  // The recorder stands still in the first run of each log, 30 s long: one
  // converter a walk, ended once the limit has passed, before it wrote
  // anything.
  constexpr std::chrono::milliseconds LIMIT(400);
  expect_no_growth(
      [LIMIT](int walks, Sites& sites) {
        for (int walk = 0; walk < walks; ++walk) {
          const Site& site = *sites.emplace_back(std::make_unique<Site>(1, 1, "hang"));
          ConversionRun run = site.run_with(text_of(site.tool / "bin" / "wkhtmltopdf.exe"), LIMIT);
          const auto started = std::chrono::steady_clock::now();
          convert_folder(run, run.source_root);
          const auto took = std::chrono::steady_clock::now() - started;
          EXPECT_GE(took, LIMIT);
          EXPECT_LT(took, std::chrono::seconds(15));
          EXPECT_EQ(site.converted(), 0);
        }
      },
      1, 6, "ended converters");
}

// A file type the system does not start but the shell opens with the
// recorder, registered while the test runs.
struct RecorderFileType {
  static constexpr const wchar_t* EXTENSION_KEY = L".mirrorpdfhandles";
  static constexpr const wchar_t* TYPE_KEY = L"mirrorpdfhandles.file";
  bool ready = false;
  RecorderFileType() {
    const std::wstring command = L"\"" + fs::path(testing::recorder_path()).wstring() + L"\" \"%1\" %*";
    ready = set(EXTENSION_KEY, TYPE_KEY) && set(std::wstring(TYPE_KEY) + L"\\shell\\open\\command", command);
  }
  ~RecorderFileType() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, EXTENSION_KEY);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, TYPE_KEY);
  }
  static bool set(const std::wstring& key_name, const std::wstring& value) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return false;
    const LONG result = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }
};

TEST(Handles, ConvertersTheShellStartsLeaveNone) {
  ASSERT_TRUE(count_moves()) << "this process's handles cannot be counted here";
  const RecorderFileType file_type;
  ASSERT_TRUE(file_type.ready);
  expect_no_growth(
      [](int pages, Sites& sites) {
        const Site& site = *sites.emplace_back(std::make_unique<Site>(pages, pages / 2));
        const fs::path document = site.temp.root / "converter.mirrorpdfhandles";
        write_file(document, "not a program");
        ConversionRun run = site.run_with(text_of(document), CONVERTER_STALL_LIMIT);
        convert_folder(run, run.source_root);
        EXPECT_EQ(site.converted(), pages);
      },
      2, 12, "pages");
}

// A page as the converter writes it: one page, one link annotation to uri.
std::string pdf_linking_to(const std::string& uri) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (" + uri + ") >> >>"};
  std::string pdf = "%PDF-1.4\n";
  std::string table = "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::string offset = std::to_string(pdf.size());
    table += std::string(10 - offset.size(), '0') + offset + " 00000 n \n";
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::string xref = std::to_string(pdf.size());
  return pdf + table + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF\n";
}

TEST(Handles, TheLinkStepKeepsNone) {
  ASSERT_TRUE(count_moves()) << "this process's handles cannot be counted here";
  // Each PDF links to a page of the tree: the step reads the file, lists the
  // page's folder and appends its update.
  expect_no_growth(
      [](int pdfs, Sites& sites) {
        const Site& site = *sites.emplace_back(std::make_unique<Site>(1, 1));
        const fs::path page = site.tool / "pb" / "folder 0" / "page 0.html";
        std::string uri = "file:///";
        for (const char c : page.generic_string()) uri += c == ' ' ? std::string("%20") : std::string(1, c);
        const std::string pdf = pdf_linking_to(uri);
        const ConversionRun run = site.run_with(u"", CONVERTER_STALL_LIMIT);
        for (int i = 0; i < pdfs; ++i) {
          const fs::path written = site.tool / "pb2" / ("linking " + std::to_string(i) + ".pdf.partial");
          write_file(written, pdf);
          const HandedPaths handed{run.allowed_folder, text_of(page), text_of(written), 1};
          EXPECT_TRUE(link_pages(run, handed, text_of(page), text_of(written), pdf.size()));
          EXPECT_GT(fs::file_size(written), pdf.size()) << "no update was appended";
        }
      },
      4, 40, "PDFs");
}

bool take_any(void*, const unsigned char*, std::size_t) { return true; }

TEST(Handles, CallsNoRunOfTheToolMakesKeepNone) {
  ASSERT_TRUE(count_moves()) << "this process's handles cannot be counted here";
  // An append to a file that grew since it was read, and reads of a device,
  // refused once open. Listings closed before their end and a size asked by
  // a pattern: Wine holds a search's handle only while a pattern has more to
  // find, which a walk (read to the end) and its sizes (asked by name) never
  // leave open, though Windows does.
  expect_no_growth(
      [](int calls, Sites& sites) {
        const Site& site = *sites.emplace_back(std::make_unique<Site>(2, 1));
        const std::u16string folder = text_of(site.tool / "pb" / "folder 0");
        const std::u16string device = u"\\\\.\\NUL";
        unsigned char buffer[16];
        FileEnds ends{};
        std::string range;
        for (int i = 0; i < calls; ++i) {
          const fs::path grown = site.temp.root / ("grown " + std::to_string(i) + ".pdf");
          write_file(grown, "12345");
          EXPECT_EQ(append_to_file(text_of(grown), 4, "x"), 0);
          EXPECT_EQ(testing::read_file(grown), "12345");
          EXPECT_EQ(read_blocks(device, buffer, sizeof buffer, take_any, nullptr), 0);
          EXPECT_EQ(read_file_ends(device, 4, 4, &ends), 0);
          EXPECT_EQ(read_file_range(device, 0, 4, &range), 0);
          const ListingHandle listing = open_listing(folder, u"*.*");
          EXPECT_NE(next_entry(listing), 0);
          close_listing(listing);
          EXPECT_EQ(path_size(folder + u"\\*.html"), 11);
        }
      },
      4, 40, "rounds");
}

}  // namespace
}  // namespace mirrorpdf
