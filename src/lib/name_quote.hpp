// State names as messages and reprs quote them: one name in double quotes with escapes,
// and the bracketed list form ["out", "a"].
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenlox::lib {

// The name between double quotes: \" \\ \0 \t \n \r, \u{hex} for characters that would not
// print (control, format, surrogate, private use, unassigned, separators other than the
// ASCII blank) and for grapheme-extending marks; every other character as itself.
std::string quote_name(std::string_view utf8_name);

// The quoted names, separated by ", ", between square brackets.
std::string name_list(const std::vector<std::string>& names);

}  // namespace brenlox::lib
