// The built tool as a user runs it: copied into a folder of its own with a
// tree beside it, started from another current folder, with the recording
// stand-in as its converter. Shared by the end-to-end suites.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/records.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace mirrorpdf::testing {

// The tool's own folder has a name that needs quoting on every platform.
#ifdef _WIN32
inline constexpr const char* TOOL_FOLDER = "the tool \xc3\xbc";
inline constexpr char SEPARATOR = '\\';
inline constexpr const char* TOOL_NAME = "mirrorpdf.exe";
inline constexpr const char* CONVERTER_NAME = "bin/wkhtmltopdf.exe";
#else
inline constexpr const char* TOOL_FOLDER = "the \"tool\" \\ it's \xc3\xbc";
inline constexpr char SEPARATOR = '/';
inline constexpr const char* TOOL_NAME = "mirrorpdf";
inline constexpr const char* CONVERTER_NAME = "bin/wkhtmltopdf";
#endif

// Paths as the recorder logs them: UTF-8 on Windows, the bytes on POSIX.
std::string utf8_of(const std::filesystem::path& path);
std::filesystem::path path_of(const std::string& utf8);

// A relative path written with '/' as the platform writes it.
std::string native(std::string relative);

// Every entry below root, links not followed: folders end with '/', regular
// files carry their content, anything else is marked as such. The subtree
// named skip (relative, '/'-separated) is left out.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root, const std::string& skip = "");

std::vector<std::string> names_in(const std::map<std::string, std::string>& entries);

// The folder beside the tool, the run, and what the converter saw.
struct Site {
  TempFolder temp;
  std::filesystem::path tool;       // holds the tool, bin, pb and pb2
  std::filesystem::path elsewhere;  // the current folder it is started from
  std::filesystem::path log;
  // Longer than any run takes, so that only a run that hangs reaches it.
  std::chrono::milliseconds time_limit = std::chrono::seconds(10);
  // A program and its arguments the tool is started through, inside the
  // sandbox (such as env with a library to preload into the tool alone).
  std::vector<std::string> wrapper;
  // Where the tool's own removal may fail (failures injected into it).
  bool partials_may_stay = false;
  // Windows: the tool is started by its path in extended ("\\?\") form.
  bool extended_start = false;

  explicit Site(bool with_converter = true, const std::string& tool_folder = TOOL_FOLDER);

  std::filesystem::path pb(const std::string& relative) const;
  std::filesystem::path pb2(const std::string& relative) const;
  void page(const std::string& relative) const;

  // The absolute paths the converter is to receive for a page.
  std::string source_text(const std::string& relative) const;
  std::string target_text(const std::string& relative) const;
  // The file the converter is to write for that target: beside it, with
  // ".partial" added.
  std::string written_text(const std::string& relative) const;
  // The one folder the converter may read from: pb, without a separator.
  std::string allowed_text() const;

  // Runs the tool with the recorder in the given mode, confined to the
  // test's folder, and returns what it did, checking only that no converter
  // was handed a path outside that folder.
  ProgramRun launch(const std::string& mode = "", const std::vector<std::string>& arguments = {}) const;

  // Runs the tool and checks what holds for every run: it exits 0, prints
  // nothing, changes nothing outside pb2, inside pb2 no file but the
  // targets of the files it handed over is written, changed or removed, and
  // no file handed over to be written is left (unless partials_may_stay). On POSIX every
  // converter logged that its source was a regular file when it started,
  // that it got no descriptor above the standard three, that those three
  // are the null device, and that it leads a session of its own.
  std::vector<RecordedRun> run(const std::string& mode = "", const std::vector<std::string>& arguments = {});
};

// Fails the test for every path outside the test's folder that the
// recorder logged (and left alone).
void expect_nothing_outside(const std::filesystem::path& log);

// Exit status 0, nothing printed, ended in time.
void expect_quiet_exit(const ProgramRun& program);

// A path handed over in its short form (Windows: one the code page cannot
// carry) as the file's own long path; any other path, or one that names no
// file, unchanged.
std::string long_form_of(const std::string& path);

// The file a converter run was to write, in its long form as the converter
// saw it (Windows: an 8.3 form names nothing once the file has been moved).
std::string written_long_form(const RecordedRun& run);

// The converter runs' argument lists, each path in its long form (--allow,
// pb, source, file to write), sorted: the listing order is the platform's.
std::vector<std::vector<std::string>> argument_lists(const std::vector<RecordedRun>& runs);

// The names in a folder, in the order the platform lists them.
std::vector<std::string> listing_of(const std::filesystem::path& folder);

// The runs came in the order of a walk that goes depth-first through each
// folder in its listing order: of two pages, the one whose path parts from
// the other's at an entry listed earlier came first.
void expect_depth_first_in_listing_order(const Site& site, const std::vector<RecordedRun>& runs);

struct PageCase {
  std::string source;  // below pb
  std::string target;  // below pb2; empty when the entry is passed over
};

// Lays the pages out (those not there yet), runs, and checks that exactly the
// pages were handed over, each once with its page and file to write and no
// overlap, in depth-first listing order, and
// that every folder made in pb2 lies on the way to one of their targets;
// returns the runs.
std::vector<RecordedRun> expect_handed_over(Site& site, const std::vector<PageCase>& cases,
                                            const std::string& mode = "");

// The same, and each target holds the PDF the stand-in wrote for its page.
void expect_conversions(Site& site, const std::vector<PageCase>& cases, const std::string& mode = "");

}  // namespace mirrorpdf::testing
