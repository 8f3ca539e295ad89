#include "platform/win32/shell_fallback.h"

namespace mirrorpdf {

bool shell_may_start(unsigned long creation_error) { return creation_error != CREATION_NEEDS_ELEVATION; }

}  // namespace mirrorpdf
