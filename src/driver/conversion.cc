#include "driver/conversion.h"

#include <algorithm>
#include <new>

#include "content/content_rules.h"
#include "content/encoding_detector.h"
#include "content/host_hints.h"
#include "driver/text_rules.h"
#include "links/link_targets.h"
#include "links/pdf_links.h"
#include "platform/handed_paths.h"
#include "platform/launcher.h"
#include "platform/names.h"
#include "platform/process.h"

namespace mirrorpdf {

namespace {

const std::u16string SEPARATOR(1, NATIVE_SYNTAX.separator);

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_page(const std::u16string& name) {
  const std::u16string extension = lower_case(extension_of(name));
  return text_equal(extension, u"html") || text_equal(extension, u"htm");
}

// What one reading of a page tells the page job.
struct PageReading {
  Utf8Scan utf8;
  StillScan still;
  EncodingDetector legacy;
};

// Hands a read block to every judgement of the page, which all need it to
// its end.
bool take_block(void* context, const unsigned char* block, std::size_t count) {
  auto& reading = *static_cast<PageReading*>(context);
  const std::string_view bytes(reinterpret_cast<const char*>(block), count);
  scan_utf8(reading.utf8, bytes);
  scan_still(reading.still, bytes);
  feed_encoding_detector(reading.legacy, bytes);
  return true;
}

// What the converter is told about a page besides its paths.
struct PageOptions {
  // The encoding the page is read in when it declares none (empty: the
  // converter's default, Windows-1252). A browser reads a page whose bytes
  // are UTF-8 beyond ASCII as UTF-8, and guesses a legacy one from its
  // bytes; the converter would read either as Windows-1252.
  std::u16string_view encoding;
  // Nothing on it can change once it has loaded, so the converter's wait
  // for scripts before it prints is idle time.
  bool still = false;
};

// The encoding decided for the pages before this one in its folder or the
// folders above; a mirrored site's pages share theirs.
Encoding inherited_encoding(const ConversionRun& run) {
  for (auto at = run.folder_encodings.rbegin(); at != run.folder_encodings.rend(); ++at)
    if (*at != ENCODING_NONE) return *at;
  return ENCODING_NONE;
}

// Reads the page once. A page that cannot be read to its end is handed over
// as any other, with the converter's own defaults.
PageOptions read_page(ConversionRun& run, const std::u16string& page) {
  if (run.read_buffer.empty()) run.read_buffer.resize(PAGE_BLOCK_SIZE);
  PageReading reading;
  if (read_blocks(page, run.read_buffer.data(), run.read_buffer.size(), take_block, &reading) == 0) return {};
  PageOptions options;
  options.still = still_page(reading.still);
  if (utf8_beyond_ascii(reading.utf8)) {
    options.encoding = u"utf-8";
  } else if (reading.utf8.beyond_ascii) {
    // Folder names below the source root keep a mirrored host's name, and
    // with it its country. (A UTF-16 page's NUL bytes rule out every legacy
    // encoding: the converter reads it by its byte order mark.)
    const std::u16string_view relative =
        std::u16string_view(page).substr(std::min(run.source_root.size(), page.size()));
    const EncodingVerdict verdict =
        detect_encoding(reading.legacy, encoding_hint_of(relative), inherited_encoding(run));
    if (verdict.decided && !run.folder_encodings.empty()) run.folder_encodings.back() = verdict.encoding;
    options.encoding = converter_encoding_name(verdict.encoding);
  }
  return options;
}

// What the links of one PDF are rewritten with.
struct LinkJob {
  const ConversionRun* run;
  LinkContext context;
  PathNames from;  // the PDF's own folder below the target root
};

bool read_written(void* context, std::uint64_t offset, std::size_t count, std::string* out) {
  return read_file_range(*static_cast<const std::u16string*>(context), offset, count, out) != 0;
}

// The name of the page (kind ENTRY_FILE) or folder (ENTRY_FOLDER) in folder
// that pattern names, as the walk meets it; empty where none is, or where a
// pattern with '?' answers more than one.
std::u16string entry_named(const std::u16string& folder, const std::u16string& pattern, LinkForm form,
                           int kind) {
  if (form == LinkForm::POSIX) {
    // Names are literal: the page is the file of that very name (a regular
    // file, as the walk converts).
    return path_size(folder + SEPARATOR + pattern) >= 0 ? pattern : std::u16string();
  }
  // Names compare without case, and the Windows builds write '?' for each
  // letter Latin-1 lacks: the folder's own entries say which one it is.
  std::u16string lowered_pattern = pattern;
  lower_in_place(lowered_pattern);
  std::u16string found;
  int matches = 0;
  const ListingHandle handle = open_listing(folder, pattern);
  if (handle == nullptr) return {};
  while (next_entry(handle) != 0) {
    std::u16string name = entry_name(handle);
    std::u16string lowered = name;
    lower_in_place(lowered);
    if (entry_kind(handle) == kind && (kind != ENTRY_FILE || is_page(name)) &&
        name_matches(lowered, lowered_pattern, form)) {
      found = std::move(name);
      ++matches;
    }
  }
  close_listing(handle);
  return matches == 1 ? found : std::u16string();
}

// A link to a page of the tree leads to that page's PDF, relative to this
// one, so the target tree can be clicked through and moved.
bool map_link(void* context, std::string_view uri, std::string* replacement) {
  const auto& job = *static_cast<const LinkJob*>(context);
  PathNames page = linked_page(uri, job.context);
  if (page.empty()) return false;
  std::u16string folder = job.run->allowed_folder;
  for (std::size_t at = 0; at + 1 < page.size(); ++at) {
    // A folder's name with '?' is the one folder the pattern answers; where
    // none or several do, the empty name makes no reference.
    if (job.context.form == LinkForm::WINDOWS && page[at].find(u'?') != std::u16string::npos)
      page[at] = entry_named(folder, page[at], job.context.form, ENTRY_FOLDER);
    folder += SEPARATOR + page[at];
  }
  const std::u16string name = entry_named(folder, page.back(), job.context.form, ENTRY_FILE);
  if (name.empty()) return false;
  page.back() = left_part(name, static_cast<long long>(name.size() - extension_of(name).size())) + u"pdf";
  *replacement = relative_reference(job.from, page, job.context.form);
  return !replacement->empty();
}

// After the converter: what it wrote replaces the target only as a complete
// PDF. Anything else is removed, so the target stays as it was, or absent.
void settle_output(const ConversionRun& run, const HandedPaths& handed, const std::u16string& page,
                   const std::u16string& written, const std::u16string& target) {
  try {
    FileEnds ends{};
    if (read_file_ends(written, PDF_HEAD_SIZE, PDF_TAIL_SIZE, &ends) != 0 &&
        complete_pdf(ends.head, ends.tail, ends.size)) {
      if (link_pages(run, handed, page, written, static_cast<std::uint64_t>(ends.size)) &&
          move_into_place(written, target) != 0)
        return;
    }
  } catch (const std::bad_alloc&) {
    remove_file(written);
    throw;
  }
  remove_file(written);
}

void convert_page(ConversionRun& run, const std::u16string& name, const std::u16string& full) {
  const std::u16string target = target_of(run, name, full);
  if (ensure_target_folder(run, folder_of(target)) == 0) return;

  // The converter empties its output as it starts and dies, when it dies,
  // halfway through: it writes beside the target, in the same folder, so a
  // complete PDF takes the target's place in one step and an older one is
  // never lost. The target's own name never reaches it.
  const std::u16string written = written_path_of(target);
  const PageOptions options = read_page(run, full);
  // What an earlier run left there (cut off by a power cut, say) is not this
  // run's output: the converter starts on nothing. Its name ends in an
  // extension no 8.3 name has, and its folder was checked above, so it
  // names no other entry.
  remove_file(written);
  const HandedPaths handed = prepare_handed_paths(run.allowed_folder, full, written, target);
  if (handed.usable == 0) return;
  int launched;
  try {
    // The page may read its own stylesheets and images, and nothing outside
    // the source tree: the converter blocks every other local file. The
    // page and the file to write stay the last two arguments, which
    // stand-ins rely on. A declared encoding still wins over the default
    // given here. A still page is printed as soon as it has loaded.
    const std::u16string parameters =
        u"--allow " + quote_argument(handed.folder) +
        (options.encoding.empty() ? u"" : u" --encoding " + std::u16string(options.encoding)) +
        (options.still ? u" --javascript-delay 0 " : u" ") + quote_argument(handed.input) + u" " +
        quote_argument(handed.output);
    launched =
        launch_program(run.converter_path, parameters, u"", LAUNCH_WAIT | LAUNCH_HIDE, run.stall_limit);
  } catch (const std::bad_alloc&) {
    remove_file(written);
    throw;
  }
  // A converter that could not be ended may still hold the file: it is
  // neither judged nor removed; the next run of this page removes it first.
  if (launched == LAUNCH_NOT_ENDED) return;
  settle_output(run, handed, full, written, target);
}

}  // namespace

bool link_pages(const ConversionRun& run, const HandedPaths& handed, const std::u16string& page,
                std::u16string written, std::uint64_t size) {
  try {
    LinkJob job{&run,
                link_context(run.link_form, handed.folder, run.allowed_folder, folder_of(handed.input),
                             folder_of(page)),
                {}};
    const std::size_t root_names = std::min(job.context.real_root.size(), job.context.real_folder.size());
    job.from.assign(job.context.real_folder.begin() + static_cast<std::ptrdiff_t>(root_names),
                    job.context.real_folder.end());
    const std::string update = link_update(size, read_written, &written, map_link, &job);
    if (update.empty() || append_to_file(written, size, update) != 0) return true;
  } catch (const std::bad_alloc&) {
    return true;
  }
  FileEnds ends{};
  return read_file_ends(written, PDF_HEAD_SIZE, PDF_TAIL_SIZE, &ends) != 0 &&
         complete_pdf(ends.head, ends.tail, ends.size);
}

LinkForm native_link_form() {
  return NATIVE_SYNTAX.slash_separates_too ? LinkForm::WINDOWS : LinkForm::POSIX;
}

std::u16string target_of(const ConversionRun& run, const std::u16string& name, const std::u16string& full) {
  // The relative part is everything after the leading source root, below
  // which the walk finds every page; splitting at the root's text would go
  // wrong where that text recurs further on.
  std::u16string target = run.target_root;
  target.append(full, std::min(run.source_root.size(), full.size()));
  target = left_part(target, static_cast<long long>(target.size() - extension_of(name).size()));
  return target + u"pdf";
}

std::u16string_view converter_encoding_name(Encoding encoding) {
  return encoding == ENCODING_WINDOWS_1252 ? std::u16string_view() : encoding_label(encoding);
}

std::u16string written_path_of(const std::u16string& target) {
  const std::u16string folder = folder_of(target);
  std::u16string stem = target.substr(folder.size());
  const std::u16string extension = u"." + extension_of(stem);
  stem.resize(stem.size() - std::min(stem.size(), extension.size()));
  const std::u16string suffix = extension + std::u16string(PARTIAL_SUFFIX);
  while (!stem.empty() && name_size(stem + suffix) > NAME_LIMIT) {
    stem.pop_back();
    if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) stem.pop_back();
  }
  return folder + stem + suffix;
}

int ensure_target_folder(ConversionRun& run, const std::u16string& folder_text) {
  const std::u16string folder = trim_trailing(folder_text, SEPARATOR);
  if (text_equal(folder, run.last_target_folder)) return 1;

  // Every level from the target root down, each made when missing: a page
  // deep in the tree may come before any page of the folders above it, and
  // the root itself may not have been made at start. Each must be the folder
  // of that very name; the levels of the folder made last were asked
  // already.
  std::vector<std::u16string> levels;
  if (starts_with(folder, run.target_root)) {
    for (std::size_t at = folder.find(NATIVE_SYNTAX.separator, run.target_root.size() - 1);
         at != std::u16string::npos; at = folder.find(NATIVE_SYNTAX.separator, at + 1))
      levels.push_back(folder.substr(0, at));
  }
  levels.push_back(folder);
  for (const std::u16string& level : levels) {
    const std::u16string& last = run.last_target_folder;
    if (starts_with(last, level) &&
        (last.size() == level.size() || last[level.size()] == NATIVE_SYNTAX.separator))
      continue;
    const std::int64_t size = path_size(level);
    if (size == PATH_OTHER_NAME) return 0;
    if (size != PATH_IS_FOLDER) make_folder(level);
  }
  // Remembered only once made: a page whose folder-making was cut short
  // leaves the next page of that folder to try again.
  run.last_target_folder = folder;
  return 1;
}

bool leads_back(const std::vector<FolderIdentity>& walk_path, const FolderIdentity& folder,
                const PathSyntax& syntax) {
  if (!identity_known(folder)) return false;
  bool link_between = folder.link;
  for (auto at = walk_path.rbegin(); at != walk_path.rend(); ++at) {
    if (*at == folder && (syntax.plain_folder_leads_back || link_between)) return true;
    link_between = link_between || at->link;
  }
  return false;
}

namespace {

// One entry of the listing in hand: a folder is walked, a page converted.
void convert_entry(ConversionRun& run, const std::u16string& folder, ListingHandle handle) {
  const int kind = entry_kind(handle);
  const std::u16string name = entry_name(handle);
  if (text_equal(name, u".") || text_equal(name, u"..")) return;
  const std::u16string full = folder + SEPARATOR + name;
  if (kind == ENTRY_FOLDER) {
    convert_folder(run, full);
  } else if (kind == ENTRY_FILE && is_page(name) && entry_kind_now(handle) == ENTRY_FILE) {
    // Asked again for a page alone, so the walk itself costs no query per
    // entry: a converter run since the listing was read may have removed
    // the page or put a FIFO, which would block the converter, in its
    // place.
    convert_page(run, name, full);
  }
}

}  // namespace

void convert_folder(ConversionRun& run, const std::u16string& folder_text) {
  const std::u16string folder = trim_trailing(folder_text, SEPARATOR);

  FolderIdentity identity{};
  const bool known = folder_identity(folder, &identity) != 0 && identity_known(identity);
  if (known) {
    if (leads_back(run.walk_path, identity)) return;
  } else if (identity.link) {
    // A link that cannot be told apart from the folders being walked may
    // lead back to one of them; a plain folder cannot.
    return;
  }
  // A folder that ran out of memory before it could take itself off the
  // walk's path is taken off here, so that a link to it later is walked.
  const std::size_t path_depth = run.walk_path.size();
  const std::size_t encodings_depth = run.folder_encodings.size();
  run.folder_encodings.push_back(ENCODING_NONE);
  if (known) run.walk_path.push_back(identity);

  const ListingHandle handle = open_listing(folder, u"*.*");
  if (handle != nullptr) {
    while (next_entry(handle) != 0) {
      // Memory that cannot be had costs the entry in hand, not the walk.
      try {
        convert_entry(run, folder, handle);
      } catch (const std::bad_alloc&) {
        run.walk_path.resize(path_depth + (known ? 1 : 0));
      }
    }
    close_listing(handle);
  }

  run.walk_path.resize(path_depth);
  run.folder_encodings.resize(encodings_depth);
}

void run_conversion(const std::u16string& own_folder) {
  try {
    ConversionRun run;
    run.converter_path = own_folder + std::u16string(CONVERTER_NAME);
    run.source_root = own_folder + std::u16string(SOURCE_ROOT_NAME);
    run.target_root = own_folder + std::u16string(TARGET_ROOT_NAME);
    run.allowed_folder = trim_trailing(run.source_root, SEPARATOR);

    // A file of that name stays; creation then fails and pages are still
    // handed over.
    if (path_size(run.target_root) != PATH_IS_FOLDER) make_folder(run.target_root);

    keep_system_awake();
    convert_folder(run, run.source_root);
  } catch (const std::bad_alloc&) {
    // Nothing to walk with: the run ends as if the tree were empty.
  }
}

void convert_all() {
  try {
    // Without its own path the tool cannot tell where its tree is; the
    // current folder is not it, so nothing is touched.
    const std::u16string own_path = own_program_path();
    if (!own_path.empty()) run_conversion(folder_of(own_path));
  } catch (const std::bad_alloc&) {
  }
  close_all_listings();
  end_process(0);
}

}  // namespace mirrorpdf
