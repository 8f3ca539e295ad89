#include "platform/posix/words.h"

#include <utility>

namespace mirrorpdf {

std::vector<std::u16string> split_words(std::u16string_view parameters) {
  std::vector<std::u16string> words;
  std::u16string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t at = 0; at < parameters.size(); ++at) {
    const char16_t c = parameters[at];
    if (c == u'\\' && at + 1 < parameters.size()) {
      word += parameters[++at];
      in_word = true;
    } else if (c == u'"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\n')) {
      // Outside a word the word is empty: nothing is dropped here.
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace mirrorpdf
