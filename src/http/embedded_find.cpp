/*
 * Finds a file by binary search over the name-sorted table; lower_bound may stop at a greater
 * name, hence the equality check.
 */
#include <algorithm>

#include "http/embedded.h"

namespace tvl::http {

const EmbeddedFile* findEmbedded(std::string_view name) {
  auto files = embeddedFiles();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  return it != files.end() && it->name == name ? &*it : nullptr;
}

}  // namespace tvl::http
