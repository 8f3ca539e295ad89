// A read of a whole range of a file, for the backend's file calls and the
// watch's process records alike. Internal to the backend.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace mirrorpdf {

// Up to size bytes at offset, read on where a signal cut a read short: the
// count read (less only at the end), or -1 when a read fails.
ssize_t read_at(int file, char* buffer, std::size_t size, off_t offset);

}  // namespace mirrorpdf
