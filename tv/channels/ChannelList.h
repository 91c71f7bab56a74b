// The channels of the tuner's current band in the user's order, the current channel (stored as "Last channel" as
// it changes) and the one watched before it (for recall). Every walk, search, step and sort goes over the ordered view;
// the channels themselves are owned in the order they were made and live as long as the list. Used on the
// user-interface thread only.
#pragma once

#include "channels/Channel.h"

#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

class CChannelList {
public:
    enum SortKey { kByName = 0, kByChannel = 1, kByProgram = 2, kByInMemory = 3, kByFavorite = 4, kByLocked = 5 };
    enum Direction { kUp = 0, kDown = 1 };

    CChannelList(const CString& listKey, unsigned int firstChannel, unsigned int lastChannel, bool europeanMode,
                 int lockedChannelsAccessible);
    virtual ~CChannelList();

    CChannelList(const CChannelList&) = delete;
    CChannelList& operator=(const CChannelList&) = delete;

    CChannel* GetCurrentChannel() const { return m_current; }
    unsigned int GetMinChannel() const { return m_firstChannel; }
    unsigned int GetMaxChannel() const { return m_lastChannel; }
    CChannel* GetChannel(int channelNumber) const { return FindChannel(channelNumber); }

    // The first channel of the view that matches, or none. The program-number form has its own name, since
    // channel and program numbers are both numbers.
    CChannel* FindChannel(int channelNumber) const;
    CChannel* FindChannelByProgram(int programNumber) const;
    CChannel* FindChannel(const CString& name) const;
    // The view position of the channel; the end (the channel count) when it is not in the view.
    size_t FindChannelIterator(const CChannel* channel) const;
    CChannel* FindFirstUnlockedChannel(const CChannel* channel) const;

    // One walk at a time: every GetFirst... and GetNext... shares the iteration cursor.
    CChannel* GetFirstChannel();
    CChannel* GetNextChannel();

    CChannel* NextChannel(bool favoritesOnly);
    CChannel* PreviousChannel(bool favoritesOnly);
    CChannel* SetChannel(int channelNumber);
    CChannel* LastChannel();

    void AddChannel(int channelNumber, int programNumber);
    void InsertNewChannel(int channelNumber);
    void IncrementMaxChannel() { ++m_lastChannel; }
    void DeleteChannel(CChannel* channel);
    void MoveChannel(CChannel* channel, Direction direction, int count);
    void ResetChannelList();
    void Sort(int key);
    void UpdateChannelOrders();

    int GetNumberOfTunedChannels() const;
    CChannel* GetFirstTunedChannel();
    CChannel* GetNextTunedChannel();
    int GetNumberOfFavoriteChannels() const;
    CChannel* GetFirstFavoriteChannel();
    CChannel* GetNextFavoriteChannel();
    int GetNumberOfTunedAndFavoriteChannels() const;
    CChannel* GetFirstTunedAndFavoriteChannel();
    CChannel* GetNextTunedAndFavoriteChannel();

    bool IsChannelAccessible(const CChannel* channel) const;
    bool AreLockedChannelsAccessible() const { return m_lockedChannelsAccessible != 0; }
    // Nothing clears it again: locked channels stay reachable until the program ends.
    void SetLockedChannelsAccessible() { m_lockedChannelsAccessible = 1; }

    int GetNumberOfLockedChannels() const { return m_lockedCount; }
    void IncrementLockedCount() { ++m_lockedCount; }
    void DecrementLockedCount() { --m_lockedCount; }
    // One more lock would lock every channel.
    bool IsLockLimitReached() const;
    void ResetAllLockedChannels();

    // The identifier lives in the channel (CChannel::SetChannelID); the list keeps none.
    void SetChannelID(int /*channelNumber*/, const CString& /*channelID*/) {}

    bool IsEuropeanMode() const { return m_europeanMode != 0; }
    size_t GetCount() const { return m_view.size(); }

private:
    using Filter = bool (CChannelList::*)(const CChannel*) const;

    void Place(CChannel* channel);
    CChannel* Step(bool forward, bool favoritesOnly);
    CChannel* FirstMatching(Filter filter);
    CChannel* NextMatching(Filter filter);
    int CountMatching(Filter filter) const;
    bool IsTuned(const CChannel* channel) const;
    bool IsAccessibleFavorite(const CChannel* channel) const;
    bool IsTunedFavorite(const CChannel* channel) const;
    void SortByMode();
    void StoreCurrentChannel();

    CString m_listKey;
    int m_lockedCount = 0;
    unsigned int m_firstChannel;
    unsigned int m_lastChannel;
    // The channel shown, as stored ("Last channel"), and the one shown before it (recall), in memory.
    CRegistryPersistence<unsigned int> m_lastChannelNumber;
    unsigned int m_previousChannelNumber = 0;
    BYTE m_europeanMode;
    int m_lockedChannelsAccessible;
    std::list<std::unique_ptr<CChannel>> m_channels;
    std::vector<CChannel*> m_view;
    size_t m_cursor = 0;
    CChannel* m_current = nullptr;
};
