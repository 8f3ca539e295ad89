// The paths one run of the converter is given, in a form it can read.
#pragma once

#include <string>

namespace mirrorpdf {

// The paths one run of another program is given on its command line: a
// folder it may read, the file it reads and the file it writes, each in a
// form that program can read. On Windows a program that reads its command
// line through the ANSI code page loses every letter the code page lacks;
// such a path goes in its 8.3 short form where the volume has one (the file
// to write is made empty first, so that it has one), and the folder takes
// the form the input takes. Elsewhere the paths are unchanged.
struct HandedPaths {
  std::u16string folder;
  std::u16string input;
  std::u16string output;
  // 0 when the program cannot be given paths that name these files: it is
  // not to be started.
  int usable;
};

// replaced is the file the output is to be moved onto once written. Where
// the output or replaced answers to another entry's name (a Windows 8.3
// short name), the paths are not usable: the program, or the move, would
// write over that entry.
HandedPaths prepare_handed_paths(const std::u16string& folder, const std::u16string& input,
                                 const std::u16string& output, const std::u16string& replaced);

}  // namespace mirrorpdf
