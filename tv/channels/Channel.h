// One channel of the tuner band with the user's data for it, kept under HKEY_LOCAL_MACHINE in the subkey
// "Channel n" of the list key. The setters change the values in memory; the destructor writes them all.
#pragma once

#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

class CChannel {
public:
    // The last channel number is accepted and not used.
    CChannel(const CString& listKey, int channelNumber, int firstChannel, int lastChannel);
    virtual ~CChannel();

    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    short GetChannelNumber() const { return static_cast<short>(m_channelNumber); }
    short GetProgram() const { return static_cast<short>(static_cast<const unsigned int&>(m_program)); }
    short GetOrder() const { return static_cast<short>(static_cast<const int&>(m_order)); }
    CString GetName() const { return m_name; }
    CString GetChannelID() const { return m_channelID; }
    int IsInMemory() const { return m_inMemory; }
    int IsFavorite() const { return m_favorite; }
    int IsLocked() const { return m_locked; }

    void SetProgram(int program) { static_cast<unsigned int&>(m_program) = static_cast<unsigned int>(program); }
    void SetOrder(int order) { static_cast<int&>(m_order) = order; }
    void SetInMemory(int inMemory) { static_cast<int&>(m_inMemory) = inMemory; }
    void SetFavorite(int favorite) { static_cast<int&>(m_favorite) = favorite; }
    void SetLocked(int locked) { static_cast<int&>(m_locked) = locked; }
    void SetChannelID(const CString& channelID) { m_channelID = channelID; }
    // Keeps the first 21 characters.
    void SetName(const CString& name);
    // The default name: string 41 of the string library, a blank and the channel number.
    void ResetName() { static_cast<CString&>(m_name) = DefaultName(); }

    // Name, program number, In Memory, favourite and lock back to their defaults; order and identifier stay.
    void ResetChannel();

    // Channel and program number, name (case-sensitive), favourite and lock; not order, In Memory or identifier.
    bool operator==(const CChannel& other) const;

    static constexpr int kMaxNameLength = 21;

private:
    CString DefaultName() const;
    unsigned int DefaultProgram() const;

    int m_channelNumber;
    int m_firstChannel;
    CString m_channelID;
    CRegistryPersistence<CString> m_name;
    CRegistryPersistence<unsigned int> m_program;
    CRegistryPersistence<int> m_order;
    CRegistryPersistence<int> m_inMemory;
    CRegistryPersistence<int> m_favorite;
    CRegistryPersistence<int> m_locked;
};
