#include "platform/win32/handed_paths_rules.h"

#include "platform/win32/extended_path.h"

namespace mirrorpdf {

ShortForm classify_short(std::u16string_view exact, std::u16string_view short_form, bool short_carried,
                         bool short_rewritten, bool same_file) {
  if (short_form.empty()) return ShortForm::NONE;
  if (short_form == exact) return ShortForm::SAME;
  return short_carried && !short_rewritten && same_file ? ShortForm::USABLE : ShortForm::UNUSABLE;
}

Handed choose_handed(bool exact_carried, bool exact_rewritten, ShortForm short_form) {
  if (exact_carried && !exact_rewritten) return Handed::EXACT;
  return short_form == ShortForm::USABLE ? Handed::SHORT : Handed::PASS_OVER;
}

Handed choose_folder_handed(Handed input, bool folder_carried, bool folder_rewritten,
                            ShortForm folder_short) {
  if (input == Handed::PASS_OVER) return Handed::PASS_OVER;
  if (input == Handed::SHORT && folder_short == ShortForm::USABLE) return Handed::SHORT;
  return choose_handed(folder_carried, folder_rewritten, folder_short);
}

bool starts_by_short_form(std::u16string_view program, bool carried) {
  return (program.size() > PLAIN_PATH_LIMIT || !carried) && !program.starts_with(u"\"");
}

std::u16string program_to_start(std::u16string_view program, bool carried, std::u16string_view short_form) {
  return std::u16string(starts_by_short_form(program, carried) && !short_form.empty() ? short_form : program);
}

std::u16string plain_form(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(path.substr(8));
  // Only a drive path: any other extended form has no plain one.
  if (path.starts_with(u"\\\\?\\") && path.size() >= 6 && path[5] == u':')
    return std::u16string(path.substr(4));
  return std::u16string(path);
}

std::u16string own_path_to_hand(std::u16string_view answered) {
  const std::u16string plain = plain_form(answered);
  if (plain.size() > PLAIN_PATH_LIMIT || plain_form_rewrites(plain)) return std::u16string(answered);
  // A name "." or "..", which the extended form takes as it is, would be a
  // step in the plain one.
  for (std::size_t start = 0; start <= plain.size();) {
    std::size_t end = plain.find(u'\\', start);
    if (end == std::u16string::npos) end = plain.size();
    const std::u16string_view name = std::u16string_view(plain).substr(start, end - start);
    if (name == u"." || name == u"..") return std::u16string(answered);
    start = end + 1;
  }
  return plain;
}

}  // namespace mirrorpdf
