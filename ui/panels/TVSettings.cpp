/*
 * Ties the two stored values and the password to the TV key and the channel list to its subkey.
 */
#include "TVSettings.h"

#include "channels/ChannelList.h"
#include "channels/Password.h"

#include "core/LogError.h"

CTVSettings::CTVSettings(unsigned int lowestChannel, unsigned int highestChannel, bool bEuropeanMode)
    : m_countryCode(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Country code", 1L),
      m_favorites(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Favorites", false),
      m_password(std::make_unique<CPassword>(kKey)),
      m_channels(std::make_unique<CChannelList>(kChannelsKey, lowestChannel, highestChannel, bEuropeanMode, 0)) {
    TRACE_CALL("CTVSettings::CTVSettings\n");
}

// Defined here, where CPassword and CChannelList are complete types, as the unique_ptr members
// need for deletion.
CTVSettings::~CTVSettings() {
    TRACE_CALL("CTVSettings::~CTVSettings\n");
}
