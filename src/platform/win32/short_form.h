// The 8.3 short form of an existing path, and whether the ANSI code page
// carries a path, shared by the Windows launcher and the paths it hands
// over.
#pragma once

#include <string>

namespace mirrorpdf {

// The short form in plain form, every name looked up literally; empty when
// the system gives none (the path does not exist, or the call fails). A
// volume without 8.3 names answers the path itself.
std::u16string short_form_of(const std::u16string& path);

// True when the path comes back unchanged from the ANSI code page: no
// letter replaced by '?' or by a best-fit look-alike.
bool carried_by_code_page(const std::u16string& path);

}  // namespace mirrorpdf
