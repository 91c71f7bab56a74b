/*
 * Ties a channel's user data to registry values under its own subkey and supplies the defaults for
 * them. The constructor builds that key from the list key and the channel number and hands it to
 * every persisted member. Afterwards SetName and ResetChannel assign through a reference cast,
 * which changes the value in memory and leaves the writing to the members' own destruction. The
 * default name and program number are derived from the channel number, so a reset can work them
 * out again without reading anything.
 */
#include "channels/Channel.h"

#include "resources/ResourceManager.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

constexpr UINT kDefaultNameString = 41;
// A name that does not fit the 260-byte buffer it is read through (its terminating zero included) is no name.
constexpr int kMaxStoredNameLength = 259;

CString ChannelKey(const CString& listKey, int channelNumber) {
    CString key;
    key.Format("%s\\Channel %d", LPCTSTR(listKey), channelNumber);
    return key;
}

CString DefaultNameFor(int channelNumber) {
    CString word;
    try {
        // A missing string is not fatal: the word stays empty and channel 5 is then named by a
        // blank and "5".
        word = resources::LoadLibraryString(kDefaultNameString);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CChannel::CChannel -> No default channel name in the string library\n");
    }
    CString name;
    name.Format("%s %d", LPCTSTR(word), channelNumber);
    return name;
}

} // namespace

// An order of -1 marks a channel that has no place yet; CChannelList::Place replaces it. Default
// program numbers count from 1 at the start of the band: channel 5 in a band from 2 gets 5 - 2 + 1
// = 4.
CChannel::CChannel(const CString& listKey, int channelNumber, int firstChannel, int /*lastChannel*/)
    : m_channelNumber(channelNumber), m_firstChannel(firstChannel),
      m_name(HKEY_LOCAL_MACHINE, ChannelKey(listKey, channelNumber), "Name", DefaultNameFor(channelNumber)),
      m_program(HKEY_LOCAL_MACHINE, ChannelKey(listKey, channelNumber), "Program",
                static_cast<unsigned int>(channelNumber - firstChannel + 1)),
      m_order(HKEY_LOCAL_MACHINE, ChannelKey(listKey, channelNumber), "Order", -1),
      m_inMemory(HKEY_LOCAL_MACHINE, ChannelKey(listKey, channelNumber), "In Memory", 1),
      m_favorite(HKEY_LOCAL_MACHINE, ChannelKey(listKey, channelNumber), "Favorite", 0),
      m_locked(HKEY_LOCAL_MACHINE, ChannelKey(listKey, channelNumber), "Locked", 0) {
    if (static_cast<const CString&>(m_name).GetLength() > kMaxStoredNameLength)
        static_cast<CString&>(m_name) = DefaultName();
}

// The six persisted values write themselves as they go; a refused write is traced there.
CChannel::~CChannel() = default;

void CChannel::SetName(const CString& name) {
    static_cast<CString&>(m_name) = name.Left(kMaxNameLength);
}

void CChannel::ResetChannel() {
    static_cast<CString&>(m_name) = DefaultName();
    static_cast<unsigned int&>(m_program) = DefaultProgram();
    static_cast<int&>(m_inMemory) = 1;
    static_cast<int&>(m_favorite) = 0;
    static_cast<int&>(m_locked) = 0;
}

bool CChannel::operator==(const CChannel& other) const {
    return GetChannelNumber() == other.GetChannelNumber() && GetProgram() == other.GetProgram() &&
           GetName().Compare(other.GetName()) == 0 && IsFavorite() == other.IsFavorite() &&
           IsLocked() == other.IsLocked();
}

CString CChannel::DefaultName() const {
    return DefaultNameFor(m_channelNumber);
}

unsigned int CChannel::DefaultProgram() const {
    // Must stay the same formula as the default given in the constructor.
    return static_cast<unsigned int>(m_channelNumber - m_firstChannel + 1);
}
