#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/utf8.h"
#include "platform/process.h"

namespace mirrorpdf {

std::u16string own_program_path() {
  // Read whole, however long: a cut path would name another folder.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return from_system_bytes(path);
    }
    path.resize(path.size() * 2);
  }
}

void keep_system_awake() {}

void end_process(int status) { std::exit(status); }

}  // namespace mirrorpdf
