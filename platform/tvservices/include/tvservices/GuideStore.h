// Writing the TV-services store: the guide's eight tables filled from a schedule, the workgroup file and the
// station logos.
//
// Tables and fields (ids are whole numbers from 1; times "YYYY-MM-DD HH:MM:SS" in UTC; flags 0 or 1):
//   "Channel"   "C Channel ID", "C Tuning Space", "C Channel Number", "C Station ID", "C Description", "C Rating ID"
//   "Station"   "S Station ID", "S Call Letters", "S Name", "S Network ID", "S Logo", "S Description"
//   "Time Slot" "TS Time Slot ID", "TS Channel ID", "TS Episode ID", "TS Start Time", "TS End Time", "TS Length"
//               (minutes), "TS Closed Caption", "TS Stereo", "TS Rerun"
//   "Episode"   "E Episode ID", "E Title", "E Description", "E Theme ID", "E Rating ID"
//   "Rating"    "R Rating ID", "R Description"
//   "Theme"     "T Theme ID", "T Genre ID", "T SubGenre ID"
//   "Genre"     "G Genre ID", "G Name"
//   "SubGenre"  "SG SubGenre ID", "SG Name"
// A broadcast without genre has theme id 0, one without rating rating id 0; neither id is in its table.
// Time slots are indexed by channel, by channel and start, by start and by end: a reader finds the slot of a
// moment, a channel's day and the guide's first and last time without reading the table.
#pragma once

#include "sim/signal/Schedule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::tvservices {

// A moment as the store writes its times (UTC seconds since 1970 -> "YYYY-MM-DD HH:MM:SS").
std::string UtcText(std::int64_t seconds);

// Writes the database at hostPath (replacing it as a whole: a new file renamed over the old one). False, with the
// reason in *error, when it cannot be written.
bool WriteGuideDatabase(const std::string& hostPath, const std::vector<sim::StationSchedule>& schedules,
                        std::string* error);

// Writes the store at the component's places (kSystemFile, kDatabaseFile, a 32x24 logo bitmap per station in
// kLogoFolder) from the schedule of the prefix's broadcast world, for the week from the start of today (local
// time), or from 00:00 UTC of the date in the setting's kWeekStartValue. A database file already there is kept
// when it covers the whole of today (with the fixed start: when it holds exactly that week), or when its time
// slots cannot be read; replace writes it in any case. The week written goes to kStoredWeekValue.
bool InstallGuideStore(bool replace, std::string* error);

} // namespace telvio::tvservices
