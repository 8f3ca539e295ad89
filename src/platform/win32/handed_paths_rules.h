// Which form of a path goes to another program that reads its command line
// through the ANSI code page and opens what it reads in the plain path form.
// Pure text, free of windows.h, so every build can test it.
#pragma once

#include <string>
#include <string_view>

namespace mirrorpdf {

// What the system answered for a path's 8.3 short form.
enum class ShortForm {
  NONE,      // none could be had (the call failed, or the file does not exist)
  SAME,      // the long form came back: the volume makes no short names
  USABLE,    // another text, which the program can read as it stands
  UNUSABLE,  // another text, but the code page or the plain form loses it too
};

enum class Handed {
  EXACT,      // the path as it stands
  SHORT,      // its short form
  PASS_OVER,  // neither names the same file to the program: start nothing
};

// What a short form is worth: short_carried, it survives the code page;
// short_rewritten, its plain form would name another file or a device (an
// 8.3 form may still end in a device name); same_file, opened in the plain
// form it reaches the file the exact path names (one system's short form of
// "x." was seen to name "x").
ShortForm classify_short(std::u16string_view exact, std::u16string_view short_form, bool short_carried,
                         bool short_rewritten, bool same_file);

// exact_carried: the path survives the round trip through the code page.
// exact_rewritten: the plain form would name another file or a device.
// A path the program can read goes as it stands; otherwise its short form
// where that is readable; otherwise not at all. Never the exact path the
// code page cannot carry: the program's "best fit" reads letters it lacks
// as others ('ł' as 'l', fullwidth '．．＼' as "..\", '＂' as '"'), so it
// would read another file, write outside its folder, or take part of a
// name for arguments of its own.
Handed choose_handed(bool exact_carried, bool exact_rewritten, ShortForm short_form);

// The form of the folder the program may read from, for an input handed
// as input: the input's form where the folder has a readable short form
// (the program compares the input's path with it), else the folder as it
// stands where the program can read it, else its short form where that is
// readable; otherwise, or when the input is not handed, not at all.
Handed choose_folder_handed(Handed input, bool folder_carried, bool folder_rewritten, ShortForm folder_short);

// The name to start a program by: a path past the plain limit (MAX_PATH
// less its terminator), which the system refuses to start, or one the code
// page cannot carry (the program reads its command line, its own name
// first, through it: a '＂' read as '"' would shift every argument after
// it), goes in its 8.3 form where that differs; any other path as it
// stands. short_form is empty when none could be had.
std::u16string program_to_start(std::u16string_view program, bool carried, std::u16string_view short_form);

// True when program_to_start would take a short form, so the launcher asks
// the system for one only then.
bool starts_by_short_form(std::u16string_view program, bool carried);

// The plain form of a path the system answered in extended form ("\\?\C:\a"
// becomes "C:\a", "\\?\UNC\server\share" becomes "\\server\share"); any
// other text, other extended forms among them, unchanged.
std::u16string plain_form(std::u16string_view path);

// The tool's own path as the system answered it, in the form the paths
// derived from it are handed to another program in: the plain form where
// that names the same file and fits MAX_PATH, since a program reading its
// arguments through the code page may not parse "\\?\" and would not match
// an allowed folder in one form with a file in the other; otherwise as
// answered. The file calls widen it again where they need to.
std::u16string own_path_to_hand(std::u16string_view answered);

}  // namespace mirrorpdf
