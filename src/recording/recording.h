// Recording every live broadcast into the data folder's "recordings", with
// its index "recordings.json" and the show report.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "core/async.h"

namespace tvl {
struct Server;
struct RecEntry;

inline constexpr std::int64_t kRecDefaultLimitGb = 10;

std::string recDir(const std::string& dataDir);
std::string recIndexPath(const std::string& dataDir);

// Start-up: loads the index and mends it against the folder. An entry
// still open (the station died mid-show) gets its length and size from its
// file; a file the index lacks is added; an entry whose file is gone goes.
void recLoad(Server& s);

// Going on air: begins a recording unless switched off or the disk is at its
// limits (then the console is told why). Called with no lock held.
void recStart(Server& s);
// Going off air: stops taking chunks and closes the file (its final tag and
// the report) in the background. Called with no lock held.
void recStop(Server& s);
// The same, for the console that ends the show: waits for the show's
// figures (not for the file) and answers {"id", "title", "report"}, or null
// when nothing was recorded.
Task<nlohmann::json> recEnd(Server& s);
// The track on the air, for the chapters; the caller holds mu.
void recNoteTrackLocked(Server& s, const std::string& track);
// The console's poll: {"on": recording now, "stop": why it stopped or ""}.
nlohmann::json recPollInfo(Server& s);

// Saves the index; false when the file could not be written. The caller
// holds rec.mu.
bool recSaveLocked(Server& s);
// The entry's tag written again in place (title, description, chapters).
bool recRewriteTag(Server& s, const RecEntry& e, const std::string& station);

}  // namespace tvl
