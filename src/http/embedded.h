// The web front-end compiled into the program: a read-only tree of files.
#pragma once
#include <span>
#include <string_view>

namespace tvl::http {

struct EmbeddedFile {
  std::string_view name;  // path below the site root, such as "assets/app.css"
  std::string_view data;
  // The text files' gzip and brotli forms, made at build time; empty for
  // other files and where compressing saves nothing.
  std::string_view gzip;
  std::string_view br;
  std::string_view hash;  // of data, 16 hex digits: the file's ETag
};

// Every file, sorted by name.
std::span<const EmbeddedFile> embeddedFiles();
// The file at a path below the root, or null.
const EmbeddedFile* findEmbedded(std::string_view name);

}  // namespace tvl::http
