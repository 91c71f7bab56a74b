#include "guide/EPGDatabase.h"

#include "core/LogError.h"

#include "com/objbase.h"
#include "mfc/COleVariant.h"
#include "win32/timezone.h"

#include <windows.h>

namespace {

const CString kBlank = " ";

// A text field: ANSI text, a single space when empty or missing.
CString Text(const COleVariant& value) {
    if (value.vt != VT_BSTR)
        return kBlank;
    CString text = value.GetString();
    return text.IsEmpty() ? kBlank : text;
}

int Number(const COleVariant& value) {
    switch (value.vt) {
    case VT_I4:
        return value.lVal;
    case VT_I2:
    case VT_BOOL:
        return value.iVal;
    case VT_UI1:
        return value.bVal;
    case VT_R8:
        return value.dblVal >= -2147483648.0 && value.dblVal <= 2147483647.0 ? static_cast<int>(value.dblVal) : 0;
    default:
        return 0;
    }
}

// A flag: the low byte of the value, any non-zero byte meaning true.
bool Flag(const COleVariant& value) {
    return (static_cast<unsigned>(Number(value)) & 0xFFu) != 0;
}

COleDateTime Date(const COleVariant& value) {
    if (value.vt == VT_DATE)
        return COleDateTime(value.date);
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    return none;
}

bool Contains(const COleDateTime& start, const COleDateTime& end, const COleDateTime& t) {
    return start.GetStatus() == COleDateTime::valid && end.GetStatus() == COleDateTime::valid && start <= t && t < end;
}

// What a walk over one channel's slots may visit at most: guards against a table that never reaches the slot
// the walk was told to end at.
constexpr long kWalkLimit = 1'000'000;

} // namespace

CEPGDatabase::CEPGDatabase() : m_engine(FALSE, TRUE, nullptr, nullptr, nullptr, dbUseJet) {
    if (FAILED(CoCreateInstance(CLSID_TelevisionServices, nullptr, CLSCTX_INPROC_SERVER, IID_ITelevisionServices,
                                reinterpret_cast<void**>(&m_tvServices))) ||
        !m_tvServices) {
        m_tvServices = nullptr;
        TRACE_ERROR("CEPGDatabase::CEPGDatabase -> couldn't create ITelevisionServices\n");
        m_available = false;
    }
    SetJet(&m_engine, &m_workspace, &m_database);
    if (m_available && FAILED(m_tvServices->get_SystemFile(&m_systemFile))) {
        TRACE_ERROR("CEPGDatabase::CEPGDatabase -> couldn't Get System File Name\n");
        m_available = false;
    }
    if (m_available && FAILED(m_tvServices->get_DatabaseFile(&m_databaseFile))) {
        TRACE_ERROR("CEPGDatabase::CEPGDatabase -> couldn't Get Database File\n");
        m_available = false;
    }
}

CEPGDatabase::~CEPGDatabase() {
    if (m_open)
        Close();
    SysFreeString(m_systemFile);
    SysFreeString(m_databaseFile);
    if (m_tvServices)
        m_tvServices->Release();
    // The library must not keep the DAO objects that go with this object.
    SetJet(nullptr, nullptr, nullptr);
}

void CEPGDatabase::Open() {
    if (m_open || !m_available)
        return;
    // The library works through the DAO objects of the last guide object made; make them this one's again.
    SetJet(&m_engine, &m_workspace, &m_database);
    CString user = "Admin";
    CString password;
    CString systemFile = AfxStringFromBSTR(m_systemFile);
    CString databaseFile = AfxStringFromBSTR(m_databaseFile);
    struct Table {
        CDatabaseConnection* connection;
        const char* error;
    };
    const Table tables[] = {
        {&m_channelSet, "CEPGDatabase::CEPGDatabase -> couldn't open Channel Table\n"},
        {&m_episodeSet, "CEPGDatabase::CEPGDatabase -> couldn't open Episode Table\n"},
        {&m_genreSet, "CEPGDatabase::CEPGDatabase -> couldn't open Genre Table\n"},
        {&m_ratingSet, "CEPGDatabase::CEPGDatabase -> couldn't open Rating Table\n"},
        {&m_stationSet, "CEPGDatabase::CEPGDatabase -> couldn't open Station Table\n"},
        {&m_subGenreSet, "CEPGDatabase::CEPGDatabase -> couldn't open SubGenre Table\n"},
        {&m_themeSet, "CEPGDatabase::CEPGDatabase -> couldn't open Theme Table\n"},
        {&m_timeSlotSet, "CEPGDatabase::CEPGDatabase -> couldn't open Time Slot Table\n"},
    };
    for (const Table& table : tables)
        if (table.connection->ConnectToDatabase(user, password, systemFile, databaseFile, "AdminWSP") < 0) {
            TRACE_ERROR("%s", table.error);
            m_available = false;
        }
    if (!m_available) {
        // The connections that did succeed are not left behind.
        for (const Table& table : tables)
            table.connection->DisconnectFromDatabase();
        return;
    }
    CDatabaseRecordset* sets[] = {&m_channelSet, &m_episodeSet,  &m_genreSet,    &m_ratingSet,
                                  &m_stationSet, &m_subGenreSet, &m_timeSlotSet, &m_themeSet};
    for (CDatabaseRecordset* set : sets)
        set->Open("", -1);
    m_open = true;
}

void CEPGDatabase::Close() {
    if (!m_open)
        return;
    CDatabaseRecordset* sets[] = {&m_channelSet, &m_episodeSet,  &m_genreSet,    &m_ratingSet,
                                  &m_stationSet, &m_subGenreSet, &m_timeSlotSet, &m_themeSet};
    for (CDatabaseRecordset* set : sets)
        set->Close();
    CDatabaseConnection* connections[] = {&m_channelSet, &m_episodeSet,  &m_genreSet,    &m_ratingSet,
                                          &m_stationSet, &m_subGenreSet, &m_timeSlotSet, &m_themeSet};
    for (CDatabaseConnection* connection : connections)
        connection->DisconnectFromDatabase();
    m_open = false;
}

COleDateTime CEPGDatabase::ToGuideTime(const COleDateTime& local) {
    SYSTEMTIME in, out;
    if (local.GetStatus() != COleDateTime::valid || !local.GetAsSystemTime(in) ||
        !TzSpecificLocalTimeToSystemTime(nullptr, &in, &out))
        return local;
    return COleDateTime(out);
}

COleDateTime CEPGDatabase::ToLocalTime(const COleDateTime& guide) {
    SYSTEMTIME in, out;
    if (guide.GetStatus() != COleDateTime::valid || !guide.GetAsSystemTime(in) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &in, &out))
        return guide;
    return COleDateTime(out);
}

bool CEPGDatabase::FindChannelRecord(int channelNumber, CChannelT& row, int& channelId, int matchIndex) {
    if (m_channelSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[C Channel Number]=%d", channelNumber);
    long result = m_channelSet.FindRecord(kFindFirst, criterion);
    if (result <= 0)
        return false;
    for (int i = 0; i < matchIndex && result > 0; ++i)
        result = m_channelSet.FindRecord(kFindNext, criterion);
    if (result <= 0)
        return false;
    row.SetTuningSpace(Number(m_channelSet.GetField("C Tuning Space")));
    row.SetChannelNumber(Number(m_channelSet.GetField("C Channel Number")));
    row.SetStationID(Number(m_channelSet.GetField("C Station ID")));
    row.SetDescription(Text(m_channelSet.GetField("C Description")));
    row.SetRatingID(Number(m_channelSet.GetField("C Rating ID")));
    channelId = Number(m_channelSet.GetField("C Channel ID"));
    row.SetChannelID(channelId);
    return true;
}

bool CEPGDatabase::FindStation(int stationId, CStation& row) {
    if (m_stationSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[S Station ID] =%d", stationId);
    if (m_stationSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetStationID(stationId);
    row.SetCallLetters(Text(m_stationSet.GetField("S Call Letters")));
    row.SetName(Text(m_stationSet.GetField("S Name")));
    row.SetNetworkID(Number(m_stationSet.GetField("S Network ID")));
    row.SetLogo(Text(m_stationSet.GetField("S Logo")));
    row.SetDescription(Text(m_stationSet.GetField("S Description")));
    return true;
}

void CEPGDatabase::ReadSlotTimes(long& slotId, COleDateTime& start, COleDateTime& end) {
    slotId = Number(m_timeSlotSet.GetField("TS Time Slot ID"));
    start = Date(m_timeSlotSet.GetField("TS Start Time"));
    end = Date(m_timeSlotSet.GetField("TS End Time"));
}

bool CEPGDatabase::FindTimeSlot(int channelId, const COleDateTime& guideTime, CTimeSlot& row) {
    if (m_timeSlotSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[TS Channel ID]=%d", channelId);
    if (m_timeSlotSet.FindRecord(kFindLast, criterion) <= 0)
        return false;
    const long lastId = Number(m_timeSlotSet.GetField("TS Time Slot ID"));
    if (m_timeSlotSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    long slotId;
    COleDateTime start, end;
    ReadSlotTimes(slotId, start, end);
    for (long visited = 0; !Contains(start, end, guideTime) && slotId != lastId && visited < kWalkLimit; ++visited) {
        if (m_timeSlotSet.FindRecord(kFindNext, criterion) <= 0)
            break;
        ReadSlotTimes(slotId, start, end);
    }
    if (!Contains(start, end, guideTime))
        return false;
    row.SetTimeSlotID(slotId);
    row.SetStartTime(start);
    row.SetEndTime(end);
    row.SetChannelID(Number(m_timeSlotSet.GetField("TS Channel ID")));
    row.SetEpisodeID(Number(m_timeSlotSet.GetField("TS Episode ID")));
    row.SetLength(Number(m_timeSlotSet.GetField("TS Length")));
    row.SetClosedCaption(Flag(m_timeSlotSet.GetField("TS Closed Caption")));
    row.SetStereo(Flag(m_timeSlotSet.GetField("TS Stereo")));
    row.SetRerun(Flag(m_timeSlotSet.GetField("TS Rerun")));
    return true;
}

bool CEPGDatabase::FindEpisode(int episodeId, CEpisodeT& row) {
    if (m_episodeSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[E Episode ID]=%d", episodeId);
    if (m_episodeSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetEpisodeID(episodeId);
    row.SetTitle(Text(m_episodeSet.GetField("E Title")));
    row.SetDescription(Text(m_episodeSet.GetField("E Description")));
    row.SetThemeID(Number(m_episodeSet.GetField("E Theme ID")));
    row.SetRatingID(Number(m_episodeSet.GetField("E Rating ID")));
    return true;
}

bool CEPGDatabase::FindRating(int ratingId, CRating& row) {
    if (m_ratingSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[R Rating ID] = %d", ratingId);
    if (m_ratingSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetRatingID(ratingId);
    row.SetDescription(Text(m_ratingSet.GetField("R Description")));
    return true;
}

bool CEPGDatabase::FindTheme(int themeId, CTheme& row) {
    if (m_themeSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[T Theme ID] = %d", themeId);
    if (m_themeSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetThemeID(themeId);
    row.SetGenreID(Number(m_themeSet.GetField("T Genre ID")));
    row.SetSubGenreID(Number(m_themeSet.GetField("T SubGenre ID")));
    return true;
}

bool CEPGDatabase::FindGenre(int genreId, CGenre& row) {
    if (m_genreSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[G Genre ID] = %d", genreId);
    if (m_genreSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetGenreID(genreId);
    row.SetName(Text(m_genreSet.GetField("G Name")));
    return true;
}

bool CEPGDatabase::FindSubGenre(int subGenreId, CSubGenre& row) {
    if (m_subGenreSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[SG SubGenre ID] = %d", subGenreId);
    if (m_subGenreSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetSubGenreID(subGenreId);
    row.SetName(Text(m_subGenreSet.GetField("SG Name")));
    return true;
}

bool CEPGDatabase::GetChannel(int channelNumber, CEPGChannel& channel, int matchIndex) {
    if (!m_available)
        return false;
    channel.m_callLetters = kBlank;
    channel.m_stationName = kBlank;
    channel.m_logoFile = kBlank;
    CChannelT channelRow(kGuideRowTag);
    int channelId = 0;
    CStation station(kGuideRowTag);
    if (!FindChannelRecord(channelNumber, channelRow, channelId, matchIndex) ||
        !FindStation(channelRow.GetStationID(), station))
        return false;
    channel.m_callLetters = station.GetCallLetters();
    channel.m_stationName = station.GetName();
    // The logos sit in a folder beside the workgroup file.
    CString logo = AfxStringFromBSTR(m_systemFile);
    const int at = logo.Find("TSS.MDW");
    if (at >= 0 && station.GetLogo() != kBlank) {
        logo.Delete(at, 7);
        logo += "Logos\\";
        logo += station.GetLogo();
        logo += ".BMP";
        HANDLE file =
            CreateFileA(logo, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            channel.m_logoFile = logo;
        }
    }
    return true;
}

bool CEPGDatabase::GetProgram(int channelNumber, COleDateTime localTime, CEPGProgram& program, int matchIndex) {
    if (!m_available)
        return false;
    program.m_genre = kBlank;
    program.m_subGenre = kBlank;
    program.m_rating = kBlank;
    program.m_closedCaptioned = false;
    program.m_stereo = false;
    program.m_rerun = false;
    program.m_length = 0;
    CChannelT channelRow(kGuideRowTag);
    int channelId = 0;
    if (!FindChannelRecord(channelNumber, channelRow, channelId, matchIndex))
        return false;
    CTimeSlot slot(kGuideRowTag);
    if (!FindTimeSlot(channelId, ToGuideTime(localTime), slot))
        return false;
    program.m_start = ToLocalTime(slot.GetStartTime());
    program.m_end = ToLocalTime(slot.GetEndTime());
    program.m_length = static_cast<int>(slot.GetLength());
    program.m_closedCaptioned = slot.GetClosedCaption();
    program.m_stereo = slot.GetStereo();
    program.m_rerun = slot.GetRerun();
    CEpisodeT episode(kGuideRowTag);
    if (!FindEpisode(static_cast<int>(slot.GetEpisodeID()), episode))
        return false;
    program.m_title = episode.GetTitle();
    program.m_description = episode.GetDescription();
    CRating rating(kGuideRowTag);
    if (FindRating(static_cast<int>(episode.GetRatingID()), rating))
        program.m_rating = rating.GetDescription();
    CTheme theme(kGuideRowTag);
    if (FindTheme(static_cast<int>(episode.GetThemeID()), theme)) {
        CGenre genre(kGuideRowTag);
        if (FindGenre(static_cast<int>(theme.GetGenreID()), genre))
            program.m_genre = genre.GetName();
        CSubGenre subGenre(kGuideRowTag);
        if (FindSubGenre(static_cast<int>(theme.GetSubGenreID()), subGenre))
            program.m_subGenre = subGenre.GetName();
    }
    return true;
}

bool CEPGDatabase::GetTimeRange(COleDateTime& first, COleDateTime& last) {
    const long count = m_timeSlotSet.GetRecordCount();
    if (count <= 0)
        return false;
    bool read = false;
    for (long position = 1; position <= count; ++position) {
        if (!m_timeSlotSet.GotoRecord(position))
            continue;
        const COleDateTime start = Date(m_timeSlotSet.GetField("TS Start Time"));
        const COleDateTime end = Date(m_timeSlotSet.GetField("TS End Time"));
        // A slot whose times do not read says nothing about the span.
        if (start.GetStatus() != COleDateTime::valid || end.GetStatus() != COleDateTime::valid)
            continue;
        if (!read) {
            first = start;
            last = end;
            read = true;
            continue;
        }
        if (start < first)
            first = start;
        if (end > last)
            last = end;
    }
    if (!read)
        return false;
    first = ToLocalTime(first);
    last = ToLocalTime(last);
    return true;
}

bool CEPGDatabase::GetFirstProgramTime(COleDateTime& first, COleDateTime localTime, int channelNumber, int matchIndex) {
    const COleDateTime t = ToGuideTime(localTime);
    const COleDateTime windowEnd = t + COleDateTimeSpan(1, 0, 0, 0);
    CChannelT channelRow(kGuideRowTag);
    int channelId = 0;
    if (!FindChannelRecord(channelNumber, channelRow, channelId, matchIndex))
        return false;
    if (m_timeSlotSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[TS Channel ID]=%d", channelId);
    if (m_timeSlotSet.FindRecord(kFindLast, criterion) <= 0)
        return false;
    const long lastId = Number(m_timeSlotSet.GetField("TS Time Slot ID"));
    if (m_timeSlotSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    bool counted = false;
    for (long visited = 0; visited < kWalkLimit; ++visited) {
        long slotId;
        COleDateTime start, end;
        ReadSlotTimes(slotId, start, end);
        const bool readable = start.GetStatus() == COleDateTime::valid && end.GetStatus() == COleDateTime::valid;
        const bool startsInside = start >= t && start < windowEnd;
        const bool endsInside = end > t && end < windowEnd;
        if (readable && (startsInside || endsInside) && (!counted || start < first)) {
            first = start;
            counted = true;
        }
        if (slotId == lastId || m_timeSlotSet.FindRecord(kFindNext, criterion) <= 0)
            break;
    }
    if (!counted)
        return false;
    first = ToLocalTime(first);
    return true;
}

bool CEPGDatabase::GetGenreName(int genreId, CString& name) {
    if (!m_available)
        return false;
    CGenre genre(kGuideRowTag);
    if (FindGenre(genreId, genre))
        name = genre.GetName();
    return true;
}
