#pragma once
// What goes into a configuration profile's text: the characters a profile
// can carry, the identifiers' prefix and the profile's XML form.
//
// A profile is an XML 1.0 property list. XML 1.0 has no way to write U+0000
// to U+0008, U+000B, U+000C, U+000E to U+001F, U+FFFE and U+FFFF (nor a
// surrogate or a value past U+10FFFF); the property-list library would write
// them raw, and U+0000 would end the text. Such a text is refused before it
// goes in, never changed into a different one.

#include <plist/plist.h>

#include <string>
#include <string_view>

namespace oxremotesupport {

// True when every character of `text` is one an XML 1.0 profile can carry.
bool ProfileCanCarry(std::wstring_view text);

// The product's reverse-DNS prefix of the profiles' identifiers: the main
// bundle's CFBundleIdentifier, else "com.oxbrindle.device".
std::string ProfileIdentifierPrefix();

// The profile's bytes: `dictionary` as an XML property list, version 1.0, that
// an XML reader reads back as it is (a carriage return inside a text is
// written as a character reference, which line-end normalisation leaves
// alone). Empty when the library writes nothing.
std::string ProfileXml(plist_t dictionary);

}  // namespace oxremotesupport
