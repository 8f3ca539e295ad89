// A stand-in for the platform services the driver calls: a file system held
// in a table, whose folders answer any identity a test gives them, and a
// launcher that only records what it was asked to start.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace mirrorpdf::testing {

// How a folder answers folder_identity.
enum class Identity { KNOWN, UNKNOWN, FAILS };

struct FakeFolder {
  // Entries in the order the listing gives them: a name and ENTRY_FILE,
  // ENTRY_FOLDER or ENTRY_OTHER. A folder entry needs a FakeFolder of its
  // own at its path.
  std::vector<std::pair<std::u16string, int>> entries;
  // A link's entry: the folder it leads to (entries are then that
  // folder's). Empty for a plain folder.
  std::u16string link_to;
  Identity identity = Identity::KNOWN;
  // With KNOWN: the folder's file ID; 0 gives every folder one of its own.
  std::uint64_t file_id = 0;
};

struct FakeSystem {
  // By full path, '/'-separated, no trailing separator.
  std::map<std::u16string, FakeFolder> folders;
  // Each start's arguments, as the started program would get them.
  std::vector<std::vector<std::u16string>> launched;
  std::vector<std::u16string> parameters;  // each start's parameter text
  std::vector<std::u16string> made;        // folders made, in order
  // Paths that answer to another entry's name (as a Windows 8.3 name does).
  std::vector<std::u16string> other_names;
  std::vector<std::u16string> asked;  // paths whose size was asked, in order
  int open_listings = 0;
  bool launch_runs_out_of_memory = false;
  // Folders whose next listing runs out of memory, once each.
  std::vector<std::u16string> listings_out_of_memory;
  // Files by full path, with their content; pages read from here.
  std::map<std::u16string, std::string> files;
  // What each start writes to its last argument (nothing when empty), and
  // what it answers.
  std::string converter_writes;
  int launch_result = 1;
  bool range_reads_run_out_of_memory = false;  // as the link step reads a PDF
  bool append_fails = false;                   // every append_to_file fails, as a full disk makes it
  bool append_breaks_file = false;             // and leaves half its bytes behind, not taken back
  int blocks_read = 0;                         // by read_blocks, over the whole run
  std::vector<std::u16string> removed;         // files removed, in order
  std::vector<std::u16string> moved;           // files moved into place: their targets
  int listings_opened = 0;                     // ever
  // How often the run asked to keep the machine awake, and how many
  // listings it had opened when it last asked.
  int kept_awake = 0;
  int listings_before_awake = -1;
};

// The one the fake services act on; reset by each test.
FakeSystem& fake_system();

}  // namespace mirrorpdf::testing
