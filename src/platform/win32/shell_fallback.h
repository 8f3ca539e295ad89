// When the launcher hands a program to the shell after the system refused to
// start it. Pure, free of windows.h, so every build can test it.
#pragma once

namespace mirrorpdf {

// ERROR_ELEVATION_REQUIRED (winerror.h; mingw-w64 lacks it): the program
// asks to run as administrator.
constexpr unsigned long CREATION_NEEDS_ELEVATION = 740;

// False when the shell would start the program only through a consent
// prompt (one for every page, which no flag suppresses); true for every
// other failure of process creation, after which the shell may know how to
// open the file.
bool shell_may_start(unsigned long creation_error);

}  // namespace mirrorpdf
