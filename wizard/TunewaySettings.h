// CTunewaySettings: what the wizard changes and remembers while it runs: whether it has run before (the machine
// value "AlreadyRun"), the country and band, the channel set, where the next channel search starts and the
// range the progress bar shows.
#pragma once

#include "registry/RegistryPersistence.h"

#include "mfc/CString.h"

#include <windows.h>

#include <set>

class CTunewaySettings {
public:
    // The search reached the top of the band.
    static constexpr DWORD kTopOfBand = 0xFFFFFFFF;

    CTunewaySettings();

protected:
    CRegistryPersistence<bool> m_bAlreadyRun;
    bool m_bDefaultConfiguration = true;
    bool m_bSatisfied = true;
    DWORD m_dwRangeLow = 0;
    DWORD m_dwRangeHigh = 0;
    DWORD m_dwSearchFrequency = 0;
    DWORD m_dwCurrentChannel = 0;
    std::set<DWORD> m_channels;
    bool m_bCountryAccepted = false;
    CString m_strCountry;
    int m_nBand = 1;
};
