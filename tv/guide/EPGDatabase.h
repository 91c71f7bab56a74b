// The operating system's program guide, read through the TV-services component and the guide's record sets.
// Read-only. Callers give and get local time; the guide keeps UTC, and every conversion follows the time zone's
// rules for the date converted (daylight saving, fractional offsets). Nothing is cached: each lookup asks the
// record sets again. Only the user-interface thread calls it; bracket lookups with Open and Close.
#pragma once

#include "guide/EPGChannel.h"
#include "guide/EPGProgram.h"

#include "dao/GuideRecordsets.h"
#include "dao/GuideRows.h"
#include "dao/dbdao.h"
#include "tvservices/tvservices.h"

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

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

    // Local time to guide time and back, by the zone's rules on that date.
    static COleDateTime ToGuideTime(const COleDateTime& local);
    static COleDateTime ToLocalTime(const COleDateTime& guide);

private:
    bool FindChannelRecord(int channelNumber, CChannelT& row, int& channelId, int matchIndex);
    bool FindStation(int stationId, CStation& row);
    bool FindTimeSlot(int channelId, const COleDateTime& guideTime, CTimeSlot& row);
    bool FindEpisode(int episodeId, CEpisodeT& row);
    bool FindRating(int ratingId, CRating& row);
    bool FindTheme(int themeId, CTheme& row);
    bool FindGenre(int genreId, CGenre& row);
    bool FindSubGenre(int subGenreId, CSubGenre& row);
    // Reads the current slot's id, start and end (guide time).
    void ReadSlotTimes(long& slotId, COleDateTime& start, COleDateTime& end);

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
};
