#include "platform/launcher.h"

#include <new>

namespace mirrorpdf {

int launch_program(const std::u16string& program, const std::u16string& parameters,
                   const std::u16string& working_folder, LaunchFlags flags,
                   std::chrono::milliseconds stall_limit) {
  // Nothing to start; an empty name is not handed to the Windows shell
  // either, which would open something of its own choosing, or nothing.
  if (program.empty()) return 0;
  // A command line that cannot be built starts nothing.
  try {
    return start_program(program, parameters, working_folder, flags, stall_limit);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace mirrorpdf
