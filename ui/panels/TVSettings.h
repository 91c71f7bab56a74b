// CTVSettings: the tuner's country and the favourites-only switch under "TV" of the program's key, with the
// channel list and the channel-lock password it owns.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include <memory>

class CChannelList;
class CPassword;

class CTVSettings : public CDispatcher {
public:
    static constexpr const char* kKey = "Software\\Vorkel\\Telvio\\TV";
    static constexpr const char* kChannelsKey = "Software\\Vorkel\\Telvio\\TV\\Channels";

    CTVSettings(unsigned int lowestChannel, unsigned int highestChannel, bool bEuropeanMode);
    ~CTVSettings() override;

    long GetCountryCode() const { return m_countryCode; }
    bool GetFavorites() const { return m_favorites; }
    void SetFavorites(bool favorites) { m_favorites = favorites; }
    CPassword* GetPassword() { return m_password.get(); }
    CChannelList* GetChannelList() { return m_channels.get(); }

private:
    CRegistryPersistence<long> m_countryCode;
    CRegistryPersistence<bool> m_favorites;
    std::unique_ptr<CPassword> m_password;
    std::unique_ptr<CChannelList> m_channels;
};
