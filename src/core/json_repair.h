// Mending the two faults browsers put into otherwise sound JSON text, so that
// a body is not lost whole over one bad character: bytes that are not UTF-8
// (text cut or mis-encoded by a client) and "\u" escapes of unpaired UTF-16
// surrogates (text cut in the middle of an emoji). The JSON parser refuses
// both; after the mend each stands as U+FFFD, as cleanText shows bad text.
#pragma once
#include <string>
#include <string_view>

namespace tvl {

// The text with every malformed UTF-8 byte replaced by U+FFFD (one per
// byte, as cleanText counts them) and every escape of a lone surrogate
// (a high one not directly followed by an escaped low one, or a low one on
// its own) replaced by "\ufffd". Paired escapes, every other escape and
// valid UTF-8 are kept byte for byte, so text the parser accepts comes back
// unchanged, and text that is no JSON for any other reason stays no JSON.
std::string repairJsonText(std::string_view text);

}  // namespace tvl
