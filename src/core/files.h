// Small file helpers for the data folder.
#pragma once
#include <string>
#include <sys/types.h>

namespace tvl {

bool readWholeFile(const std::string& path, std::string& out);
// Writes path + ".tmp" with the mode, flushes it to disk, then renames it
// over path, so the file on disk is always the old or the new whole text.
// Returns false when anything failed (the old file then stays).
bool replaceFileAtomically(const std::string& path, const std::string& data, mode_t mode);
// Writes a file in place (created or truncated) with the mode.
bool writeFileMode(const std::string& path, const std::string& data, mode_t mode);

}  // namespace tvl
