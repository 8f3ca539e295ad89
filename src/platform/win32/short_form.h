// The 8.3 short form of an existing path, shared by the Windows launcher and
// the paths it hands over.
#pragma once

#include <string>

namespace mirrorpdf {

// The short form in plain form, every name looked up literally; empty when
// the system gives none (the path does not exist, or the call fails). A
// volume without 8.3 names answers the path itself.
std::u16string short_form_of(const std::u16string& path);

}  // namespace mirrorpdf
