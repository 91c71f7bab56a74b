// The program-guide record-set library: the row objects of the guide tables. Each is built with the library's
// row tag first and empty values (ids 0 or -1, texts empty), filled through its setters and read back through its
// getters.
#pragma once

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

#include <windows.h>

// The tag every row object is built with.
inline constexpr DWORD kGuideRowTag = 0x45504752; // "EPGR"

// The common base of the row classes. The tag is fixed at construction and has no setter; a row
// built with another value still exists and holds data, but IsValid answers false for its whole
// life. The virtual destructor allows a row to be deleted through a CGuideRow pointer.
class CGuideRow {
public:
    // Accepts any tag without complaint; checking it is left to whoever calls IsValid.
    explicit CGuideRow(DWORD tag) : tag_(tag) {}
    virtual ~CGuideRow() = default;
    bool IsValid() const { return tag_ == kGuideRowTag; }

private:
    DWORD tag_;
};

// One row of channel data. The station and rating are held as plain id numbers: nothing here looks
// up the matching CStation or CRating, and the setters store whatever they are given.
class CChannelT : public CGuideRow {
public:
    // Only the tag is required, so CChannelT(kGuideRowTag) is an empty row with channel id 0 and
    // -1 in the other numbers. The optional arguments go by position: passing a description means
    // passing the four numbers before it.
    explicit CChannelT(DWORD tag, long channelId = 0, long tuningSpace = -1, long channelNumber = -1,
                       long stationId = -1, LPCTSTR description = "", long ratingId = -1)
        : CGuideRow(tag), channelId_(channelId), tuningSpace_(tuningSpace), channelNumber_(channelNumber),
          stationId_(stationId), description_(description), ratingId_(ratingId) {}
    long GetChannelID() const { return channelId_; }
    long GetTuningSpace() const { return tuningSpace_; }
    long GetChannelNumber() const { return channelNumber_; }
    long GetStationID() const { return stationId_; }
    // Refers to the row's own string, so it is good only while the row lives, and a later
    // SetDescription shows through it.
    const CString& GetDescription() const { return description_; }
    long GetRatingID() const { return ratingId_; }
    void SetChannelID(long v) { channelId_ = v; }
    void SetTuningSpace(long v) { tuningSpace_ = v; }
    void SetChannelNumber(long v) { channelNumber_ = v; }
    void SetStationID(long v) { stationId_ = v; }
    void SetDescription(const CString& v) { description_ = v; }
    void SetRatingID(long v) { ratingId_ = v; }

private:
    // Members are initialised in the order they are declared, and the constructor's list follows
    // that order; keep the two in step when adding a field.
    long channelId_, tuningSpace_, channelNumber_, stationId_;
    CString description_;
    long ratingId_;
};

// One row of station data. The logo is held as text, like the call letters and the name.
class CStation : public CGuideRow {
public:
    // Call letters and name are neighbours of the same type, as are logo and description, so
    // swapped arguments compile without an error.
    explicit CStation(DWORD tag, long stationId = 0, LPCTSTR callLetters = "", LPCTSTR name = "", long networkId = -1,
                      LPCTSTR logo = "", LPCTSTR description = "")
        : CGuideRow(tag), stationId_(stationId), callLetters_(callLetters), name_(name), networkId_(networkId),
          logo_(logo), description_(description) {}
    long GetStationID() const { return stationId_; }
    const CString& GetCallLetters() const { return callLetters_; }
    const CString& GetName() const { return name_; }
    long GetNetworkID() const { return networkId_; }
    const CString& GetLogo() const { return logo_; }
    const CString& GetDescription() const { return description_; }
    void SetStationID(long v) { stationId_ = v; }
    void SetCallLetters(const CString& v) { callLetters_ = v; }
    void SetName(const CString& v) { name_ = v; }
    void SetNetworkID(long v) { networkId_ = v; }
    void SetLogo(const CString& v) { logo_ = v; }
    void SetDescription(const CString& v) { description_ = v; }

private:
    long stationId_;
    CString callLetters_, name_;
    long networkId_;
    CString logo_, description_;
};

// One showing: an episode on a channel with its times and flags. The constructor takes only the
// ids and the length; start, end and the three flags can be given only through their setters.
class CTimeSlot : public CGuideRow {
public:
    // For example, CTimeSlot(kGuideRowTag, 5, 2, 9, 30) is slot 5 on channel 2 with episode 9 and
    // length 30, its times still at COleDateTime's default and its flags false.
    explicit CTimeSlot(DWORD tag, long timeSlotId = 0, long channelId = -1, long episodeId = -1, long length = 0)
        : CGuideRow(tag), timeSlotId_(timeSlotId), channelId_(channelId), episodeId_(episodeId), length_(length) {}
    long GetTimeSlotID() const { return timeSlotId_; }
    long GetChannelID() const { return channelId_; }
    long GetEpisodeID() const { return episodeId_; }
    const COleDateTime& GetStartTime() const { return start_; }
    const COleDateTime& GetEndTime() const { return end_; }
    // Stored on its own, not worked out from the times: after setting a start of 20:00 and an end
    // of 20:30 it is still 0 until SetLength is called.
    long GetLength() const { return length_; }
    bool GetClosedCaption() const { return closedCaption_; }
    bool GetStereo() const { return stereo_; }
    bool GetRerun() const { return rerun_; }
    void SetTimeSlotID(long v) { timeSlotId_ = v; }
    void SetChannelID(long v) { channelId_ = v; }
    void SetEpisodeID(long v) { episodeId_ = v; }
    // Start and end are not compared with each other, so their order is up to the caller.
    void SetStartTime(const COleDateTime& v) { start_ = v; }
    void SetEndTime(const COleDateTime& v) { end_ = v; }
    void SetLength(long v) { length_ = v; }
    void SetClosedCaption(bool v) { closedCaption_ = v; }
    void SetStereo(bool v) { stereo_ = v; }
    void SetRerun(bool v) { rerun_ = v; }

private:
    long timeSlotId_, channelId_, episodeId_;
    COleDateTime start_, end_;
    long length_;
    // The constructor does not mention the flags; without these initialisers they would hold
    // indeterminate values until set.
    bool closedCaption_ = false, stereo_ = false, rerun_ = false;
};

// One row of episode data. It has a rating id of its own, apart from the one in CChannelT, and -1
// there or in the theme id means none has been set.
class CEpisodeT : public CGuideRow {
public:
    explicit CEpisodeT(DWORD tag, long episodeId = 0, LPCTSTR title = "", LPCTSTR description = "", long themeId = -1,
                       long ratingId = -1)
        : CGuideRow(tag), episodeId_(episodeId), title_(title), description_(description), themeId_(themeId),
          ratingId_(ratingId) {}
    long GetEpisodeID() const { return episodeId_; }
    const CString& GetTitle() const { return title_; }
    const CString& GetDescription() const { return description_; }
    long GetThemeID() const { return themeId_; }
    long GetRatingID() const { return ratingId_; }
    void SetEpisodeID(long v) { episodeId_ = v; }
    void SetTitle(const CString& v) { title_ = v; }
    void SetDescription(const CString& v) { description_ = v; }
    void SetThemeID(long v) { themeId_ = v; }
    void SetRatingID(long v) { ratingId_ = v; }

private:
    long episodeId_;
    CString title_, description_;
    long themeId_, ratingId_;
};

// Pairs a rating id with its text; CChannelT and CEpisodeT carry only the id.
class CRating : public CGuideRow {
public:
    explicit CRating(DWORD tag, long ratingId = 0, LPCTSTR description = "")
        : CGuideRow(tag), ratingId_(ratingId), description_(description) {}
    long GetRatingID() const { return ratingId_; }
    const CString& GetDescription() const { return description_; }
    void SetRatingID(long v) { ratingId_ = v; }
    void SetDescription(const CString& v) { description_ = v; }

private:
    long ratingId_;
    CString description_;
};

// Ties a genre to a sub-genre under one id. It holds numbers only; the names are in CGenre and
// CSubGenre.
class CTheme : public CGuideRow {
public:
    // Three longs in a row are easy to mix up: the order is theme, genre, sub-genre.
    explicit CTheme(DWORD tag, long themeId = 0, long genreId = -1, long subGenreId = -1)
        : CGuideRow(tag), themeId_(themeId), genreId_(genreId), subGenreId_(subGenreId) {}
    long GetThemeID() const { return themeId_; }
    long GetGenreID() const { return genreId_; }
    long GetSubGenreID() const { return subGenreId_; }
    void SetThemeID(long v) { themeId_ = v; }
    void SetGenreID(long v) { genreId_ = v; }
    void SetSubGenreID(long v) { subGenreId_ = v; }

private:
    long themeId_, genreId_, subGenreId_;
};

// Pairs a genre id with its name. The id starts at 0, while a CTheme that has no genre yet holds
// -1.
class CGenre : public CGuideRow {
public:
    explicit CGenre(DWORD tag, long genreId = 0, LPCTSTR name = "") : CGuideRow(tag), genreId_(genreId), name_(name) {}
    long GetGenreID() const { return genreId_; }
    const CString& GetName() const { return name_; }
    void SetGenreID(long v) { genreId_ = v; }
    void SetName(const CString& v) { name_ = v; }

private:
    long genreId_;
    CString name_;
};

// Has the same shape as CGenre but is a separate type, so the two cannot be passed for each other.
// It does not record which genre it belongs to; that link exists only in a CTheme, which carries
// both ids.
class CSubGenre : public CGuideRow {
public:
    explicit CSubGenre(DWORD tag, long subGenreId = 0, LPCTSTR name = "")
        : CGuideRow(tag), subGenreId_(subGenreId), name_(name) {}
    long GetSubGenreID() const { return subGenreId_; }
    const CString& GetName() const { return name_; }
    void SetSubGenreID(long v) { subGenreId_ = v; }
    void SetName(const CString& v) { name_ = v; }

private:
    long subGenreId_;
    CString name_;
};
