// The guide channel of a tuner channel: the station's call letters, name and logo bitmap. A plain value.
#pragma once

#include "mfc/CString.h"

class CEPGChannel {
public:
    CEPGChannel() = default;
    CEPGChannel(const CEPGChannel&) = default;
    CEPGChannel& operator=(const CEPGChannel&) = default;
    virtual ~CEPGChannel() = default;

    CString m_callLetters = " ";
    CString m_stationName = " ";
    CString m_logoFile = " "; // full path, " " when there is none
};
