#include "platform/win32/handed_path.h"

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
  if (short_form == ShortForm::USABLE) return Handed::SHORT;
  return exact_rewritten ? Handed::PASS_OVER : Handed::EXACT;
}

std::u16string program_to_start(std::u16string_view program, std::u16string_view short_form) {
  const bool too_long = program.size() > PLAIN_PATH_LIMIT && !program.starts_with(u"\"");
  return std::u16string(too_long && !short_form.empty() ? short_form : program);
}

std::u16string plain_form(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + std::u16string(path.substr(8));
  // Only a drive path: any other extended form has no plain one.
  if (path.starts_with(u"\\\\?\\") && path.size() >= 6 && path[5] == u':')
    return std::u16string(path.substr(4));
  return std::u16string(path);
}

}  // namespace mirrorpdf
