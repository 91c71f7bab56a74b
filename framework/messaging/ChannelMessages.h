// Messages about channels, tuning, the video input and standard, TV output, the channel preview, favourites,
// the program-guide event and the caption set-up. Fields no constructor sets start at 0, null or empty.
#pragma once

#include "messaging/CommandMessage.h"
#include "messaging/Message.h"

#include "mfc/CString.h"

// Declared only, since the preview message just carries a pointer to it.
class CTVPreview;

namespace messaging_detail {
// Band values other than 1 (antenna) mean cable.
inline int NormalizeBand(int band) {
    // So 0, 2 and -1 all come out as 2, and a receiver needs to tell only two values apart.
    return band == 1 ? 1 : 2;
}
} // namespace messaging_detail

// A channel lookup by frequency (type 0), channel number (type 1) or channel ID (type 2); the receiver fills
// the other two. The three lookups have constructors of their own since two of them take the same types.
class CCommandQueryFrequencyMsg : public CCommandMessage {
public:
    // Tells the receiver which field holds the key; the other two are still 0 or empty.
    enum { kByFrequency = 0, kByChannelNumber = 1, kByChannelID = 2 };

    // The band is passed on as given by all three lookups, without NormalizeBand, so a receiver
    // may see values other than 1 and 2.
    static CCommandQueryFrequencyMsg ByChannelNumber(int channelNumber, int band) {
        return CCommandQueryFrequencyMsg(kByChannelNumber, 0, channelNumber, CString(), band);
    }
    // Takes the same two integers as ByChannelNumber, so calling the wrong one compiles and merely
    // looks up the wrong thing.
    static CCommandQueryFrequencyMsg ByFrequency(int frequency, int band) {
        return CCommandQueryFrequencyMsg(kByFrequency, frequency, 0, CString(), band);
    }
    // The frequency and the channel number both start at 0 until the receiver sets them.
    static CCommandQueryFrequencyMsg ByChannelID(const CString& channelID, int band) {
        return CCommandQueryFrequencyMsg(kByChannelID, 0, 0, channelID, band);
    }

    int GetFrequency() const { return m_frequency; }
    // The setters are the way back for the answer: the sender reads the filled fields from the
    // same message object after it has been handled.
    void SetFrequency(int frequency) { m_frequency = frequency; }
    int GetChannelNumber() const { return m_channelNumber; }
    void SetChannelNumber(int channelNumber) { m_channelNumber = channelNumber; }
    const CString& GetChannelID() const { return m_channelID; }
    void SetChannelID(const CString& channelID) { m_channelID = channelID; }
    // Neither the type nor the band has a setter, so the question stays as asked while the answers
    // are filled in.
    int GetQueryType() const { return m_queryType; }
    int GetBand() const { return m_band; }

private:
    // Private, so a message comes from one of the three lookups (or a copy of one), and its type
    // agrees with the field that was filled.
    CCommandQueryFrequencyMsg(int type, int frequency, int channelNumber, const CString& channelID, int band)
        : m_frequency(frequency), m_channelNumber(channelNumber), m_channelID(channelID), m_queryType(type),
          m_band(band) {}

    int m_frequency = 0;
    int m_channelNumber = 0;
    CString m_channelID;
    int m_queryType = 0;
    int m_band = 0;
};

// One-way: both values are fixed at construction, and there is no field for an answer.
class CCommandSetFrequencyMsg : public CCommandMessage {
public:
    CCommandSetFrequencyMsg(int frequency, int value) : m_frequency(frequency), m_value(value) {}
    int GetFrequency() const { return m_frequency; }
    int GetValue() const { return m_value; }

private:
    int m_frequency = 0;
    int m_value = 0;
};

class CCommandStartSearchFrequencyMsg : public CCommandMessage {
public:
    // The band is normalized here, so GetBand gives 1 or 2 whatever the sender passed. The start
    // frequency is taken unchecked.
    CCommandStartSearchFrequencyMsg(const char* name, int band, int startFrequency)
        : m_name(name), m_startFrequency(startFrequency), m_band(messaging_detail::NormalizeBand(band)) {}
    const char* GetName() const { return m_name; }
    int GetStartFrequency() const { return m_startFrequency; }
    int GetBand() const { return m_band; }

private:
    // Only the address is kept, so the text must outlive each use of the message. A temporary
    // string's buffer would be gone too early if the message were handled later.
    const char* m_name = nullptr; // not owned
    int m_startFrequency = 0;
    int m_band = 0;
};

// Carries no data; its type alone is the request.
class CCommandStopSearchFrequencyMsg : public CCommandMessage {};

class CCommandAddNewChannelMsg : public CCommandMessage {
public:
    // Four integers in a row, followed by the band: the compiler cannot notice two of them
    // swapped. Only the band is changed on the way in, to 1 or 2.
    CCommandAddNewChannelMsg(int first, int second, int third, int fourth, int band)
        : m_first(first), m_second(second), m_third(third), m_fourth(fourth),
          m_band(messaging_detail::NormalizeBand(band)) {}
    int GetFirstValue() const { return m_first; }
    // The first value alone can be replaced after construction; the other three and the band stay
    // as sent.
    void SetFirstValue(int value) { m_first = value; }
    int GetSecondValue() const { return m_second; }
    int GetThirdValue() const { return m_third; }
    int GetFourthValue() const { return m_fourth; }
    int GetBand() const { return m_band; }

private:
    int m_first = 0;
    int m_second = 0;
    int m_third = 0;
    int m_fourth = 0;
    int m_band = 0;
};

// One field serves for question and answer: SetValue overwrites what the sender passed, so a
// sender that still needs the original must keep it.
class CCommandQueryProgramNumberMsg : public CCommandMessage {
public:
    explicit CCommandQueryProgramNumberMsg(int value) : m_value(value) {}
    int GetValue() const { return m_value; }
    void SetValue(int value) { m_value = value; }

private:
    int m_value = 0;
};

// The sender gives the band and the receiver fills both limits. Until then both read 0, which
// looks the same as an answer of 0.
class CCommandQueryMinMaxChannel : public CCommandMessage {
public:
    // Kept as given, not normalized, unlike the band in the search and add-channel messages.
    explicit CCommandQueryMinMaxChannel(int band) : m_band(band) {}
    int GetBand() const { return m_band; }
    int GetMaxChannel() const { return m_maxChannel; }
    void SetMaxChannel(int channel) { m_maxChannel = channel; }
    int GetMinChannel() const { return m_minChannel; }
    void SetMinChannel(int channel) { m_minChannel = channel; }

private:
    int m_band = 0;
    int m_maxChannel = 0;
    int m_minChannel = 0;
};

// Works like the channel-limits query: band in, two limits out, each 0 until set.
class CCommandQueryFrequencyRangeMsg : public CCommandMessage {
public:
    explicit CCommandQueryFrequencyRangeMsg(int band) : m_band(band) {}
    int GetBand() const { return m_band; }
    int GetMinFrequency() const { return m_minFrequency; }
    void SetMinFrequency(int frequency) { m_minFrequency = frequency; }
    int GetMaxFrequency() const { return m_maxFrequency; }
    void SetMaxFrequency(int frequency) { m_maxFrequency = frequency; }

private:
    int m_band = 0;
    int m_minFrequency = 0;
    int m_maxFrequency = 0;
};

// Built without arguments, since the whole content is the answer. A band of 0 is a value
// NormalizeBand never gives, so it can stand for a query nobody answered.
class CCommandQueryBandMsg : public CCommandMessage {
public:
    int GetBand() const { return m_band; }
    void SetBand(int band) { m_band = band; }

private:
    int m_band = 0;
};

// Also a pure answer: the channel is 0 until the receiver sets it.
class CCommandQueryHighlightChannelInfo : public CCommandMessage {
public:
    int GetChannel() const { return m_channel; }
    void SetChannel(int channel) { m_channel = channel; }

private:
    int m_channel = 0;
};

class CCommandChannelControlMsg : public CCommandMessage {
public:
    enum { kNext = 0, kPrevious = 1, kLast = 2, kGoTo = 3 };
    // The number is stored whatever the command is, so a sender has to pass something for it even
    // with kNext or kPrevious. The flag is held as a byte of 0 or 1 and turned back into a bool by
    // IsProgramNumber.
    CCommandChannelControlMsg(int command, int number, bool programNumber)
        : m_command(command), m_number(number), m_programNumber(programNumber ? 1 : 0) {}
    int GetCommand() const { return m_command; }
    int GetNumber() const { return m_number; }
    bool IsProgramNumber() const { return m_programNumber != 0; }

private:
    int m_command = 0;
    int m_number = 0;
    BYTE m_programNumber = 0;
};

// The state is handed over as a plain integer with no range check, and cannot be changed
// afterwards.
class CCommandAddChannelStateMsg : public CCommandMessage {
public:
    explicit CCommandAddChannelStateMsg(int state) : m_state(state) {}
    int GetState() const { return m_state; }

private:
    int m_state = 0;
};

class CCommandSetSourceMsg : public CCommandMessage {
public:
    // Both numbers pass through unchecked; what they mean is settled between sender and receiver.
    CCommandSetSourceMsg(int source, int value) : m_source(source), m_value(value) {}
    int GetSource() const { return m_source; }
    int GetValue() const { return m_value; }

private:
    int m_source = 0;
    int m_value = 0;
};

// Can carry a standard in either direction: the constructor sets it, and SetStandard lets a
// receiver put another in its place.
class CCommandInputStandardMsg : public CCommandMessage {
public:
    explicit CCommandInputStandardMsg(int standard) : m_standard(standard) {}
    int GetStandard() const { return m_standard; }
    void SetStandard(int standard) { m_standard = standard; }

private:
    int m_standard = 0;
};

// One-way, with the setting kept as an integer, not narrowed to on or off.
class CCommandTVOutMsg : public CCommandMessage {
public:
    explicit CCommandTVOutMsg(int tvOut) : m_tvOut(tvOut) {}
    int GetTVOut() const { return m_tvOut; }

private:
    int m_tvOut = 0;
};

class CCommandTVPreviewMsg : public CCommandMessage {
public:
    // The two closing values are separate, so the receiver can tell whether to keep the present
    // channel or go back.
    enum { kOpen = 0, kCloseKeepChannel = 1, kCloseAndReturn = 2 };
    explicit CCommandTVPreviewMsg(int value) : m_value(value) {}
    int GetValue() const { return m_value; }
    CTVPreview* GetPreview() const { return m_preview; }
    // Lets the receiver hand a preview back to the sender. It stays null until then, so the sender
    // must test it before use.
    void SetPreview(CTVPreview* preview) { m_preview = preview; }

private:
    int m_value = 0;
    CTVPreview* m_preview = nullptr; // not owned
};

// Derives from CMessage directly, not from CCommandMessage as most of its neighbours do, so a
// receiver that handles only commands does not see it as one.
class CCommandUncheckFavoriteButtonMsg : public CMessage {};

// Also a plain CMessage; the event number is fixed at construction.
class CEpgEvent : public CMessage {
public:
    explicit CEpgEvent(int event) : m_event(event) {}
    int GetEvent() const { return m_event; }

private:
    int m_event = 0;
};

// Caption set-up: 0 toggle display, 1 display on/off, 2 service, 3 keyword detection, 4 export, 5 teletext.
class CCommandSetupCCMsg : public CCommandMessage {
public:
    enum { kToggleDisplay = 0, kDisplay = 1, kService = 2, kKeywordDetection = 3, kExport = 4, kTeletext = 5 };
    // Leaves the other fields at their defaults, so kDisplay sent this way means on.
    explicit CCommandSetupCCMsg(int command) : m_command(command) {}
    // The value goes to the field the command reads: on/off (1), service (2) or flag (3 to 5).
    CCommandSetupCCMsg(int command, int value) : m_command(command) {
        // The last branch takes every command other than 1 and 2, kToggleDisplay included. For
        // example, (2, 3) gives service 3 with on/off still 1 and flag still 0, while (4, 1) sets
        // only the flag.
        if (command == kDisplay)
            m_onOff = value;
        else if (command == kService)
            m_service = value;
        else
            m_flag = value;
    }
    int GetOnOff() const { return m_onOff; }
    int GetFlag() const { return m_flag; }
    int GetCommand() const { return m_command; }
    int GetService() const { return m_service; }

private:
    // The only field here that does not start at 0.
    int m_onOff = 1;
    int m_flag = 0;
    int m_command = 0;
    int m_service = 0;
};
