// Which response header fields may go on the wire. A value is copied into a
// frame or a header block as it is, so a CR or LF in it would start a field
// of the client's choosing; such a field is dropped instead of sent.
#pragma once
#include <string>
#include <string_view>

namespace tvl::http {

// True for a name of token characters (letters, digits and !#$%&'*+-.^_`|~).
bool fieldNameOk(std::string_view name);
// True for a value without control characters (a horizontal tab is allowed).
bool fieldValueOk(std::string_view value);
// The value without blanks and tabs at either end.
std::string_view trimField(std::string_view value);

}  // namespace tvl::http
