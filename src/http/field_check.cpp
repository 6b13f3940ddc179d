/*
 * Stateless checks on the name and value of a single header field, plus trimming that returns a
 * view into the caller's text, which must outlive it.
 */
#include "http/field_check.h"

namespace tvl::http {

bool fieldNameOk(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool fieldValueOk(std::string_view value) {
  // Read as unsigned, so bytes from 0x80 up pass; as negative chars they would count as below
  // 0x20.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string_view trimField(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace tvl::http
