// The operating system's program guide, read through the TV-services component and the guide's record sets.
// Read-only. Callers give and get local time; the guide keeps UTC, and every conversion follows the time zone's
// rules for the date converted (daylight saving, fractional offsets). The store's data is not cached: each lookup
// asks it again, as one query that the store's indexes answer without reading a table through (only the logos
// folder's names are kept from Open to Close). Only the
// user-interface thread calls it; bracket lookups with Open and Close.
#pragma once

#include "guide/EPGChannel.h"
#include "guide/EPGProgram.h"

#include "dao/DatabaseQuery.h"
#include "dao/GuideRecordsets.h"
#include "dao/GuideRows.h"
#include "dao/dbdao.h"
#include "tvservices/tvservices.h"

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CEPGDatabase {
public:
    CEPGDatabase();
    virtual ~CEPGDatabase();
    CEPGDatabase(const CEPGDatabase&) = delete;
    CEPGDatabase& operator=(const CEPGDatabase&) = delete;

    void Open();
    void Close();
    bool IsAvailable() const { return m_available; }
    bool IsOpen() const { return m_open; }

    bool GetChannel(int channelNumber, CEPGChannel& channel, int matchIndex);
    bool GetProgram(int channelNumber, COleDateTime localTime, CEPGProgram& program, int matchIndex);
    bool GetTimeRange(COleDateTime& first, COleDateTime& last);
    bool GetFirstProgramTime(COleDateTime& first, COleDateTime localTime, int channelNumber, int matchIndex);
    bool GetGenreName(int genreId, CString& name);

    // The programmes of every guide channel at one moment, by tuner channel number: for each number the programmes
    // of its guide channels in match order, up to the first guide channel with none then (as GetProgram with
    // match indexes 0, 1, ... would find them). One query; false when the guide cannot be read.
    bool GetProgramsAt(COleDateTime localTime, std::map<int, std::vector<CEPGProgram>>& programs);
    // The programmes of one guide channel that run in [from, to), in the order they start. One query.
    bool GetProgramsBetween(int channelNumber, COleDateTime from, COleDateTime to, std::vector<CEPGProgram>& programs,
                            int matchIndex);
    // True once a lookup found the store damaged (a page, a table or a column it cannot read); the guide then
    // says it cannot read its data. Cleared by the next Open.
    bool IsDamaged() const { return m_damaged; }

    // Local time to guide time and back, by the zone's rules on that date.
    static COleDateTime ToGuideTime(const COleDateTime& local);
    static COleDateTime ToLocalTime(const COleDateTime& guide);

private:
    bool FindGenre(int genreId, CGenre& row);
    // The names of the files in the logos folder, upper case: listed once at the first logo asked for after
    // Open (a view asks for every channel's), kept until Close.
    void ListLogos(const CString& folder);
    // A guide time of a lookup's rows as local time, by the zone's offset at that quarter hour; the offsets met
    // are kept from Open to Close (a walk over a store meets the same hours again and again).
    COleDateTime RowLocalTime(long long guideSeconds);
    // A lookup's local time as guide time; the times asked are kept from Open to Close (a view asks each of its
    // channels for the same hours, and the zone's rules take the C library's zone lock and a look at its file).
    COleDateTime GuideTime(const COleDateTime& local);
    // A date column of a lookup's row as local time.
    COleDateTime RowLocalTime(const CDatabaseQuery& query, int index);
    // Runs a query to its first row: 1 a row, 0 none, -1 the store could not be read (then traced, damaged).
    int Run(CDatabaseQuery& query);
    void Damaged(const char* where, const std::string& why);
    // The programme of a query row whose slot columns begin at first; true when its episode was there.
    bool ReadProgram(const CDatabaseQuery& query, int first, CEPGProgram& program);

    CdbDBEngine m_engine;
    CdbWorkspace m_workspace;
    CdbDatabase m_database;
    CChannelTRecordset m_channelSet;
    CEpisodeTRecordset m_episodeSet;
    CGenreRecordset m_genreSet;
    CRatingRecordset m_ratingSet;
    CStationRecordset m_stationSet;
    CSubGenreRecordset m_subGenreSet;
    CTimeSlotRecordset m_timeSlotSet;
    CThemeRecordset m_themeSet;
    ITelevisionServices* m_tvServices = nullptr;
    BSTR m_systemFile = nullptr;
    BSTR m_databaseFile = nullptr;
    bool m_available = true;
    bool m_open = false;
    bool m_damaged = false;
    std::unordered_map<long long, long long> m_zoneOffsets;   // quarter hour of guide time -> seconds to add
    std::unordered_map<long long, COleDateTime> m_guideTimes; // local time in seconds -> guide time
    std::unordered_set<std::string> m_logos;
    bool m_logosListed = false;
    // Over the time-slot set's connection: the lookups that join the tables.
    CDatabaseQuery m_programAt;
    CDatabaseQuery m_programsAt;
    CDatabaseQuery m_programsBetween;
    CDatabaseQuery m_firstProgram;
    CDatabaseQuery m_timeRange;
    CDatabaseQuery m_channel;
};
