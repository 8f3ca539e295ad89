#include <windows.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/handed_paths.h"
#include "platform/win32/extended_path.h"
#include "platform/win32/handed_paths_rules.h"
#include "platform/win32/short_form.h"
#include "platform/win32/wide.h"

namespace mirrorpdf {

namespace {

// What makes a file the one it is: its volume and its index there.
struct FileIndex {
  DWORD volume;
  DWORD high;
  DWORD low;
  bool operator==(const FileIndex&) const = default;
};

// The index of what path names, opened as written; none when it cannot be
// opened or asked, so that no record stands for a file that was not found.
std::optional<FileIndex> file_index(const std::u16string& path) {
  const HANDLE file = CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool answered = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!answered) return std::nullopt;
  return FileIndex{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

// True when the short form, opened in the plain form the program uses,
// is the file the exact path names: a short form may still end in a device
// name, and one system's short form of "x." was seen to name "x". A file
// that opens under neither name (one pending deletion, say) is not thereby
// the same: two indexes that could not be had are no match.
bool names_the_same_file(const std::u16string& exact, const std::u16string& short_form) {
  const std::optional<FileIndex> one = file_index(literal_path(exact));
  return one.has_value() && one == file_index(short_form);
}

ShortForm classify(const std::u16string& exact, const std::u16string& short_form) {
  return classify_short(exact, short_form, carried_by_code_page(short_form), plain_form_rewrites(short_form),
                        names_the_same_file(exact, short_form));
}

void remove_if_empty(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(wide(literal_path(path)), GetFileExInfoStandard, &data) == 0) return;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) DeleteFileW(wide(literal_path(path)));
}

}  // namespace

HandedPaths prepare_handed_paths(const std::u16string& folder, const std::u16string& input,
                                 const std::u16string& output, const std::u16string& replaced) {
  HandedPaths paths{folder, input, output, 1};
  // A name that answers to another entry's would have the program write over
  // what stands there, or the move replace it.
  if (path_size(output) == PATH_OTHER_NAME || path_size(replaced) == PATH_OTHER_NAME) {
    paths.usable = 0;
    return paths;
  }

  const bool input_carried = carried_by_code_page(input);
  const bool input_rewritten = plain_form_rewrites(input);
  Handed input_handed = Handed::EXACT;
  std::u16string input_short;
  if (!input_carried || input_rewritten) {
    input_short = short_form_of(input);
    input_handed = choose_handed(input_carried, input_rewritten, classify(input, input_short));
    if (input_handed == Handed::PASS_OVER) {
      paths.usable = 0;
      return paths;
    }
    if (input_handed == Handed::SHORT) paths.input = input_short;
  }

  // The program compares the folder with the input's path and with the
  // paths it resolves from it, so both take the same form where they can.
  const bool folder_carried = carried_by_code_page(folder);
  const bool folder_rewritten = plain_form_rewrites(folder);
  if (input_handed == Handed::SHORT || !folder_carried || folder_rewritten) {
    const std::u16string folder_short = short_form_of(folder);
    const Handed folder_handed =
        choose_folder_handed(input_handed, folder_carried, folder_rewritten, classify(folder, folder_short));
    if (folder_handed == Handed::PASS_OVER) {
      paths.usable = 0;
      return paths;
    }
    if (folder_handed == Handed::SHORT) paths.folder = folder_short;
  }

  const bool output_carried = carried_by_code_page(output);
  const bool output_rewritten = plain_form_rewrites(output);
  if (!output_carried || output_rewritten) {
    // Only an existing file has a short name. CREATE_NEW never truncates a
    // file that is there already. What the program leaves empty is removed
    // by the caller with the rest of an incomplete output.
    bool made = false;
    const HANDLE file = CreateFileW(wide(literal_path(output)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      made = true;
    }
    const std::u16string output_short = short_form_of(output);
    const Handed handed = choose_handed(output_carried, output_rewritten, classify(output, output_short));
    if (handed == Handed::SHORT) {
      paths.output = output_short;
    } else {
      // Made in vain: no short form to hand over.
      if (made) remove_if_empty(output);
      if (handed == Handed::PASS_OVER) paths.usable = 0;
    }
  }
  return paths;
}

}  // namespace mirrorpdf
