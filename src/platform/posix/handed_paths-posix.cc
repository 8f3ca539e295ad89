#include "platform/handed_paths.h"

namespace mirrorpdf {

// A POSIX program gets its arguments as the bytes of the names: every path
// reaches it as it stands, and every name is literal.
HandedPaths prepare_handed_paths(const std::u16string& folder, const std::u16string& input,
                                 const std::u16string& output, const std::u16string&) {
  return {folder, input, output, 1};
}

}  // namespace mirrorpdf
