// The conversion run: the walk of the source tree and the page job.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "content/encoding_detector.h"
#include "links/link_targets.h"
#include "platform/files.h"
#include "platform/handed_paths.h"
#include "platform/names.h"

namespace mirrorpdf {

// A converter that uses no processor time for this long in a row has hung
// (on a resource that never answers, typically) and is ended, so the pages
// after it are still converted. One that keeps working is never ended.
inline constexpr std::chrono::milliseconds CONVERTER_STALL_LIMIT = std::chrono::minutes(5);

// The converter writes a page's PDF to the target's path followed by this,
// beside the target.
inline constexpr std::u16string_view PARTIAL_SUFFIX = u".partial";

// The encoding name the converter is given for a page read in encoding;
// empty for NONE and Windows-1252, its own default, which get no option.
std::u16string_view converter_encoding_name(Encoding encoding);

// The file the converter writes for target: target followed by
// PARTIAL_SUFFIX, in the same folder. Where that name would be longer than a
// name may be, the part before the target's extension is cut until it fits
// (never between the halves of a surrogate pair).
std::u16string written_path_of(const std::u16string& target);

// A page is read in blocks of this size, whatever its own size.
inline constexpr std::size_t PAGE_BLOCK_SIZE = 64 * 1024;

// How the converter at hand writes the paths of its links: the Windows
// builds' form where the tool runs on Windows.
LinkForm native_link_form();

// What one run holds from start to exit.
struct ConversionRun {
  std::u16string converter_path;
  std::u16string source_root;  // ends with exactly one separator
  std::u16string target_root;  // ends with exactly one separator
  // The one folder a page's converter may read from: the source root
  // without its separator, since on Windows a '\' before a closing quote
  // would escape the quote and merge the arguments.
  std::u16string allowed_folder;
  // The folders being walked, outermost first, so a link back to one of
  // them is not walked again. Bounded by depth.
  std::vector<FolderIdentity> walk_path;
  // Per folder being walked, outermost first: the encoding the last page
  // that decided one alone was found in (ENCODING_NONE: none yet). A page
  // too short to decide takes the innermost.
  std::vector<Encoding> folder_encodings;
  // The target folder made (or found) last; pages of one folder share it.
  std::u16string last_target_folder;
  // Where a page's blocks are read into; made for the first page.
  std::vector<unsigned char> read_buffer;
  // Built in; only tests shorten it.
  std::chrono::milliseconds stall_limit = CONVERTER_STALL_LIMIT;
  // Built in; only tests read the other platform's links.
  LinkForm link_form = native_link_form();
};

// The whole run for an executable in own_folder (empty: relative to the
// current folder). Makes the target root, walks the source root and returns;
// convert_all wraps it.
void run_conversion(const std::u16string& own_folder);

// The entry procedure: never returns, ends the process with status 0.
[[noreturn]] void convert_all();

// Walks one source folder and everything below it.
void convert_folder(ConversionRun& run, const std::u16string& folder);

// After the converter: the complete PDF it wrote for page, of size bytes,
// its links to pages of the tree made to lead to their PDFs by an update
// appended to it (handed: the paths the converter was given). Nothing
// changes where no link does, where the file is not fully understood, where
// memory runs out, or where the update cannot be written whole: the
// converter's PDF stands as it is. False only where a failed update could
// not be taken back, so the file is no complete PDF.
bool link_pages(const ConversionRun& run, const HandedPaths& handed, const std::u16string& page,
                std::u16string written, std::uint64_t size);

// The target of the page name whose full source path is full: the same path
// under the target root, its extension replaced by pdf.
std::u16string target_of(const ConversionRun& run, const std::u16string& name, const std::u16string& full);

// Creates the folder a target goes into, with every missing level below the
// target root. 0 when a level answers to another folder's name (a Windows
// short name), so a target there would land in that folder; 1 otherwise,
// also when a level could not be made.
int ensure_target_folder(ConversionRun& run, const std::u16string& folder);

// True when folder, about to be walked, is one of walk_path (the folders
// being walked, outermost first) reached again. Where a folder that is no
// link cannot lead back (syntax), a match counts only when a link lies
// between the two, the folder itself included: some file systems hand a
// closed folder's ID to the next folder opened. An unknown identity never
// matches.
bool leads_back(const std::vector<FolderIdentity>& walk_path, const FolderIdentity& folder,
                const PathSyntax& syntax = NATIVE_SYNTAX);

}  // namespace mirrorpdf
