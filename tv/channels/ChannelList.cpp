/*
 * Builds the channels of a band and keeps an ordered view of them for searching, stepping, moving
 * and sorting. m_channels owns the objects, while m_view holds plain pointers whose positions are
 * the user's order. Sort writes those positions back into the channels as order numbers, and Place
 * uses the stored orders to rebuild the view at the next construction. MoveChannel, DeleteChannel
 * and ResetChannelList change program numbers and then sort by the list's mode. The methods that
 * switch channels update m_current and the recall number, then leave the storing to
 * StoreCurrentChannel.
 */
#include "channels/ChannelList.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Far more than any tuner band holds (the card's tables end at channel 200); a wider range comes from a broken
// table and is cut instead of exhausting memory.
constexpr unsigned int kMaxChannels = 256;

// A before B by name: a name never comes before one it begins with (equal names included), a name comes before
// the longer names that begin with it, and otherwise the case-insensitive order decides.
bool NameBefore(const CChannel* a, const CChannel* b) {
    const CString nameA = a->GetName();
    const CString nameB = b->GetName();
    const size_t lengthA = static_cast<size_t>(nameA.GetLength());
    const size_t lengthB = static_cast<size_t>(nameB.GetLength());
    // std::sort needs a strict order, so equal names must give false. The two prefix tests are
    // case-sensitive: "News 2" against "News" ends here with false, and "News" against "News 2"
    // ends at the next test with true.
    if (lengthA >= lengthB && std::strncmp(nameA, nameB, lengthB) == 0)
        return false;
    if (lengthB > lengthA && std::strncmp(nameA, nameB, lengthA) == 0)
        return true;
    return nameA.CompareNoCase(nameB) < 0;
}

} // namespace

CChannelList::CChannelList(const CString& listKey, unsigned int firstChannel, unsigned int lastChannel,
                           bool europeanMode, int lockedChannelsAccessible)
    : m_listKey(listKey), m_firstChannel(firstChannel), m_lastChannel(lastChannel),
      m_lastChannelNumber(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, listKey, "Last channel", firstChannel),
      m_europeanMode(europeanMode ? 1 : 0), m_lockedChannelsAccessible(lockedChannelsAccessible) {
    // The first test keeps the unsigned subtraction from wrapping when the range is empty. A band
    // from 1 to 1000 gives 999, which is not below 256, so the last channel becomes 1 + 256 - 1 =
    // 256.
    if (m_lastChannel >= m_firstChannel && m_lastChannel - m_firstChannel >= kMaxChannels) {
        // The difference is widened before 1 is added, since a band over the whole unsigned range
        // would otherwise be reported as 0 channels.
        TRACE_ERROR("CChannelList::CChannelList -> Band of %llu channels cut to %u\n",
                    static_cast<unsigned long long>(m_lastChannel - m_firstChannel) + 1, kMaxChannels);
        m_lastChannel = m_firstChannel + kMaxChannels - 1;
    }
    // A first channel above the last makes no channels at all and leaves m_current null, which the
    // switching methods allow for.
    for (unsigned int i = m_firstChannel; i <= m_lastChannel; ++i) {
        m_channels.push_back(std::make_unique<CChannel>(
            m_listKey, static_cast<int>(i), static_cast<int>(m_firstChannel), static_cast<int>(m_lastChannel)));
        // The channel must already be in m_channels, because Place counts it there and the view
        // merely borrows the pointer.
        Place(m_channels.back().get());
        if (i == m_lastChannel)
            break; // the band may end at the largest number
    }
    // The recall number starts out as the stored channel. When that channel is not in the band,
    // the front of the view becomes current instead.
    const unsigned int last = m_lastChannelNumber;
    m_previousChannelNumber = last;
    m_current = FindChannel(static_cast<int>(last));
    if (!m_current && !m_view.empty())
        m_current = m_view.front();
}

CChannelList::~CChannelList() {
    if (m_current)
        static_cast<unsigned int&>(m_lastChannelNumber) = static_cast<unsigned int>(m_current->GetChannelNumber());
    // The borrowed pointers go before the objects they point to; clearing m_channels then runs the
    // channels' destructors, which write their values.
    m_view.clear();
    m_channels.clear();
    // m_lastChannelNumber writes itself when it goes, after the channels.
}

// Orders of a first run count the channels made so far; a channel goes before the first one whose order is not
// below its own.
void CChannelList::Place(CChannel* channel) {
    // -1 is the default for a channel without a stored order. The new channel is already counted,
    // so on a first run the first one gets 1 and the second 2.
    if (channel->GetOrder() == -1)
        channel->SetOrder(static_cast<int>(m_channels.size()));
    // With orders 1, 3 and 5 in the view, another 3 goes in front of the existing 3, and a 6 goes
    // to the end.
    auto at = std::find_if(m_view.begin(), m_view.end(),
                           [&](const CChannel* other) { return other->GetOrder() >= channel->GetOrder(); });
    m_view.insert(at, channel);
    // A channel can come out of the registry already locked, so the count has to start here.
    if (channel->IsLocked())
        ++m_lockedCount;
}

// "Last channel" is the channel shown: written as it changes, so that a program that is killed starts again
// on it. The one before it, for recall, is kept in memory.
void CChannelList::StoreCurrentChannel() {
    if (!m_current)
        return;
    const unsigned int number = static_cast<unsigned int>(m_current->GetChannelNumber());
    // An unchanged number is not saved again, so a step that ends where it began causes no
    // registry write.
    if (static_cast<unsigned int>(m_lastChannelNumber) == number)
        return;
    static_cast<unsigned int&>(m_lastChannelNumber) = number;
    try {
        // A failed save is traced and goes no further; the switch of channel still holds in
        // memory.
        m_lastChannelNumber.Save(false);
    } catch (const CRegistryPersistenceException&) {
        TRACE_ERROR("CRegistryPersistence::operator= -> Error saving\n");
    }
}

CChannel* CChannelList::FindChannel(int channelNumber) const {
    // GetChannelNumber returns a short, so the argument is narrowed the same way before the
    // comparison.
    const short number = static_cast<short>(channelNumber);
    for (CChannel* c : m_view)
        if (c->GetChannelNumber() == number)
            return c;
    return nullptr;
}

CChannel* CChannelList::FindChannelByProgram(int programNumber) const {
    const short number = static_cast<short>(programNumber);
    for (CChannel* c : m_view)
        if (c->GetProgram() == number)
            return c;
    return nullptr;
}

CChannel* CChannelList::FindChannel(const CString& name) const {
    for (CChannel* c : m_view)
        if (c->GetName().Compare(name) == 0)
            return c;
    return nullptr;
}

size_t CChannelList::FindChannelIterator(const CChannel* channel) const {
    return static_cast<size_t>(std::find(m_view.begin(), m_view.end(), channel) - m_view.begin());
}

// The search starts behind the given channel and wraps round, testing that channel last: from
// position 3 of 5 it visits 4, 0, 1, 2, 3. It looks at the lock flag alone, so opening locked
// channels with SetLockedChannelsAccessible makes no difference. Null means the channel is not in
// the view or all channels are locked.
CChannel* CChannelList::FindFirstUnlockedChannel(const CChannel* channel) const {
    const size_t start = FindChannelIterator(channel);
    if (start == m_view.size())
        return nullptr;
    for (size_t n = 1; n <= m_view.size(); ++n) {
        CChannel* c = m_view[(start + n) % m_view.size()];
        if (!c->IsLocked())
            return c;
    }
    return nullptr;
}

CChannel* CChannelList::GetFirstChannel() {
    // An empty list throws here, whereas FirstMatching returns null for it.
    if (m_view.empty()) {
        TRACE_ERROR("CChannelList::GetFirstChannel -> No channels in the list\n");
        throw CChannelListException();
    }
    m_cursor = 0;
    return m_view[0];
}

CChannel* CChannelList::GetNextChannel() {
    if (m_cursor >= m_view.size())
        return nullptr;
    // The cursor comes to rest at the channel count, so further calls keep returning null until a
    // new walk begins.
    ++m_cursor;
    return m_cursor < m_view.size() ? m_view[m_cursor] : nullptr;
}

// Moves to the nearest channel in the given direction that is in memory, accessible and, if asked
// for, a favourite. The view is treated as a ring. The recall number is taken before m_current
// changes.
CChannel* CChannelList::Step(bool forward, bool favoritesOnly) {
    if (!m_current)
        return nullptr;
    m_previousChannelNumber = static_cast<unsigned int>(m_current->GetChannelNumber());
    const size_t start = FindChannelIterator(m_current);
    const size_t count = m_view.size();
    size_t at = start;
    for (;;) {
        // Adding the count before subtracting 1 keeps the unsigned position from wrapping below
        // zero: with 5 channels, one back from 0 is (0 + 5 - 1) % 5 = 4.
        at = forward ? (at + 1) % count : (at + count - 1) % count;
        // After a full circle without a match m_current stays as it was, which also ends the loop
        // when no channel qualifies.
        if (at == start)
            break;
        CChannel* c = m_view[at];
        if (c->IsInMemory() && (!favoritesOnly || c->IsFavorite()) && IsChannelAccessible(c)) {
            m_current = c;
            break;
        }
    }
    StoreCurrentChannel();
    return m_current;
}

CChannel* CChannelList::NextChannel(bool favoritesOnly) {
    return Step(true, favoritesOnly);
}

CChannel* CChannelList::PreviousChannel(bool favoritesOnly) {
    return Step(false, favoritesOnly);
}

// Choosing the channel that is already current leaves the recall number alone, so LastChannel
// still leads to the one before it. A number that is not in the list returns null and keeps
// m_current. Unlike Step, this does not consult In Memory or the lock.
CChannel* CChannelList::SetChannel(int channelNumber) {
    if (m_current && m_current->GetChannelNumber() != static_cast<short>(channelNumber))
        m_previousChannelNumber = static_cast<unsigned int>(m_current->GetChannelNumber());
    CChannel* c = FindChannel(channelNumber);
    if (c)
        m_current = c;
    StoreCurrentChannel();
    return c;
}

CChannel* CChannelList::LastChannel() {
    // The target is looked up before the recall number is overwritten, which makes repeated calls
    // alternate: on 7 after 5, the first call goes to 5 and remembers 7, the next goes back to 7.
    CChannel* c = FindChannel(static_cast<int>(m_previousChannelNumber));
    if (m_current)
        m_previousChannelNumber = static_cast<unsigned int>(m_current->GetChannelNumber());
    if (c)
        m_current = c;
    StoreCurrentChannel();
    return c;
}

// Puts an existing channel back in memory; it does not create one. In European mode it also moves
// the channel to the wanted program number: from 3 to 6 is a move down by 3, and the channels it
// passes go from 4, 5, 6 to 3, 4, 5.
void CChannelList::AddChannel(int channelNumber, int programNumber) {
    CChannel* c = FindChannel(channelNumber);
    if (!c) {
        TRACE_ERROR("CChannelList::AddChannel -> Channel %d is not in the list\n", channelNumber);
        return;
    }
    c->SetInMemory(1);
    if (!m_europeanMode)
        return;
    const unsigned int current = static_cast<unsigned int>(c->GetProgram());
    const unsigned int wanted = static_cast<unsigned int>(programNumber);
    if (current < wanted)
        MoveChannel(c, kDown, static_cast<int>(wanted - current));
    else if (current > wanted)
        MoveChannel(c, kUp, static_cast<int>(current - wanted));
    // MoveChannel sorts after a move, but it is not called when the number already matches and
    // returns early when there is no room. This sort covers those cases.
    Sort(kByProgram);
}

// Leaves m_lastChannel as it is; IncrementMaxChannel is the separate call that raises it.
void CChannelList::InsertNewChannel(int channelNumber) {
    m_channels.push_back(std::make_unique<CChannel>(m_listKey, channelNumber, static_cast<int>(m_firstChannel),
                                                    static_cast<int>(m_lastChannel)));
    Place(m_channels.back().get());
}

// The object stays in the view and in m_channels, so pointers to it remain valid. Deleting means
// taking it out of memory and clearing its favourite mark, lock and name.
void CChannelList::DeleteChannel(CChannel* channel) {
    const size_t at = FindChannelIterator(channel);
    if (at == m_view.size()) {
        TRACE_ERROR("CChannelList::DeleteChannel -> The channel is not in the list\n");
        return;
    }
    // Closes the gap in the program numbers: with 1 to 5 in view order, deleting the third turns 4
    // and 5 into 3 and 4.
    for (size_t i = at + 1; i < m_view.size(); ++i)
        m_view[i]->SetProgram(m_view[i]->GetProgram() - 1);
    channel->SetProgram(static_cast<int>(m_lastChannel) - 1);
    channel->SetInMemory(0);
    channel->SetFavorite(0);
    channel->ResetName();
    // The count must be adjusted while the lock flag can still be read, before it is cleared
    // below.
    if (channel->IsLocked())
        --m_lockedCount;
    channel->SetLocked(0);
    SortByMode();
}

// Moves the channel by trading program numbers with its neighbours in the view; the pointers
// themselves change places in the closing sort. Moving up lowers the channel's number by the count
// and raises that of each channel passed by 1, so consecutive numbers stay consecutive. A channel
// outside the view or a count of zero or less changes nothing.
void CChannelList::MoveChannel(CChannel* channel, Direction direction, int count) {
    const size_t start = FindChannelIterator(channel);
    if (start == m_view.size())
        return;
    // The count is kept within the channels that lie above (below) the channel.
    if (direction == kUp)
        count = std::min<int>(count, static_cast<int>(start));
    else
        count = std::min<int>(count, static_cast<int>(m_view.size() - 1 - start));
    if (count <= 0)
        return;
    size_t at = start;
    for (int i = 0; i < count; ++i) {
        if (direction == kUp) {
            --at;
            m_view[at]->SetProgram(m_view[at]->GetProgram() + 1);
        } else {
            ++at;
            m_view[at]->SetProgram(m_view[at]->GetProgram() - 1);
        }
    }
    channel->SetProgram(direction == kUp ? channel->GetProgram() - count : channel->GetProgram() + count);
    SortByMode();
}

void CChannelList::ResetChannelList() {
    // This walk uses the shared cursor, so it ends any walk in progress, and GetFirstChannel
    // throws if the list is empty.
    for (CChannel* c = GetFirstChannel(); c; c = GetNextChannel())
        c->ResetChannel();
    // ResetChannel clears the lock of each channel without touching the list's count.
    m_lockedCount = 0;
    SortByMode();
}

void CChannelList::SortByMode() {
    // European mode orders the view by program number, the other mode by channel number.
    Sort(m_europeanMode ? kByProgram : kByChannel);
}

// Reorders the pointers in m_view, after which positions held by a caller or by m_cursor may refer
// to other channels. m_current is a pointer and is not affected.
void CChannelList::Sort(int key) {
    switch (key) {
    case kByName:
        std::sort(m_view.begin(), m_view.end(), NameBefore);
        break;
    case kByChannel:
        std::sort(m_view.begin(), m_view.end(),
                  [](const CChannel* a, const CChannel* b) { return a->GetChannelNumber() < b->GetChannelNumber(); });
        break;
    case kByProgram:
        std::sort(m_view.begin(), m_view.end(),
                  [](const CChannel* a, const CChannel* b) { return a->GetProgram() < b->GetProgram(); });
        break;
    // The three flag keys compare with "greater", so channels with the flag set come first.
    // std::sort promises no particular order among channels with equal flags.
    case kByInMemory:
        std::sort(m_view.begin(), m_view.end(),
                  [](const CChannel* a, const CChannel* b) { return a->IsInMemory() > b->IsInMemory(); });
        break;
    case kByFavorite:
        std::sort(m_view.begin(), m_view.end(),
                  [](const CChannel* a, const CChannel* b) { return a->IsFavorite() > b->IsFavorite(); });
        break;
    case kByLocked:
        std::sort(m_view.begin(), m_view.end(),
                  [](const CChannel* a, const CChannel* b) { return a->IsLocked() > b->IsLocked(); });
        break;
    default:
        break;
    }
    // Runs for an unknown key too, in which case the present order is simply numbered again.
    UpdateChannelOrders();
}

// Numbers the view from 0 without gaps, replacing the first-run orders that began at 1.
void CChannelList::UpdateChannelOrders() {
    for (size_t i = 0; i < m_view.size(); ++i)
        m_view[i]->SetOrder(static_cast<int>(i));
}

bool CChannelList::IsTuned(const CChannel* c) const {
    return c->IsInMemory() && IsChannelAccessible(c);
}

bool CChannelList::IsAccessibleFavorite(const CChannel* c) const {
    return c->IsFavorite() && IsChannelAccessible(c);
}

bool CChannelList::IsTunedFavorite(const CChannel* c) const {
    return c->IsInMemory() && c->IsFavorite() && IsChannelAccessible(c);
}

// The filter is a pointer to one of the three private tests above, so counting and walking with
// the same filter agree on which channels belong.
int CChannelList::CountMatching(Filter filter) const {
    return static_cast<int>(
        std::count_if(m_view.begin(), m_view.end(), [&](const CChannel* c) { return (this->*filter)(c); }));
}

// Leaves the cursor on the match, where NextMatching picks up; without a match it rests at the
// end.
CChannel* CChannelList::FirstMatching(Filter filter) {
    for (m_cursor = 0; m_cursor < m_view.size(); ++m_cursor)
        if ((this->*filter)(m_view[m_cursor]))
            return m_view[m_cursor];
    return nullptr;
}

CChannel* CChannelList::NextMatching(Filter filter) {
    while (m_cursor < m_view.size()) {
        // Advancing before testing keeps the channel returned last from being returned again.
        ++m_cursor;
        if (m_cursor < m_view.size() && (this->*filter)(m_view[m_cursor]))
            return m_view[m_cursor];
    }
    return nullptr;
}

int CChannelList::GetNumberOfTunedChannels() const {
    return CountMatching(&CChannelList::IsTuned);
}
CChannel* CChannelList::GetFirstTunedChannel() {
    return FirstMatching(&CChannelList::IsTuned);
}
CChannel* CChannelList::GetNextTunedChannel() {
    return NextMatching(&CChannelList::IsTuned);
}
int CChannelList::GetNumberOfFavoriteChannels() const {
    return CountMatching(&CChannelList::IsAccessibleFavorite);
}
CChannel* CChannelList::GetFirstFavoriteChannel() {
    return FirstMatching(&CChannelList::IsAccessibleFavorite);
}
CChannel* CChannelList::GetNextFavoriteChannel() {
    return NextMatching(&CChannelList::IsAccessibleFavorite);
}
int CChannelList::GetNumberOfTunedAndFavoriteChannels() const {
    return CountMatching(&CChannelList::IsTunedFavorite);
}
CChannel* CChannelList::GetFirstTunedAndFavoriteChannel() {
    return FirstMatching(&CChannelList::IsTunedFavorite);
}
CChannel* CChannelList::GetNextTunedAndFavoriteChannel() {
    return NextMatching(&CChannelList::IsTunedFavorite);
}

// An unlocked channel is accessible in any case; a locked one depends on the list-wide switch.
bool CChannelList::IsChannelAccessible(const CChannel* channel) const {
    return !channel->IsLocked() || m_lockedChannelsAccessible != 0;
}

// In a band from 1 to 5 the difference is 4, so the limit is reached when 4 of the 5 channels are
// locked. The result depends on m_lockedCount being kept in step: CChannel::SetLocked does not
// change it, which is what IncrementLockedCount and DecrementLockedCount are for.
bool CChannelList::IsLockLimitReached() const {
    return static_cast<unsigned int>(m_lockedCount) == m_lastChannel - m_firstChannel;
}

// Clears the flags and the count together, and leaves m_lockedChannelsAccessible and the order of
// the view unchanged.
void CChannelList::ResetAllLockedChannels() {
    for (CChannel* c : m_view)
        c->SetLocked(0);
    m_lockedCount = 0;
}
