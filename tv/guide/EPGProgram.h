// One broadcast as the guide describes it, with its start and end in local time. A plain value.
#pragma once

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

class CEPGProgram {
public:
    CEPGProgram() = default;
    CEPGProgram(const CEPGProgram&) = default;
    CEPGProgram& operator=(const CEPGProgram&) = default;
    // A day's list grows by moving its programmes, not copying their texts.
    CEPGProgram(CEPGProgram&&) noexcept = default;
    CEPGProgram& operator=(CEPGProgram&&) noexcept = default;
    virtual ~CEPGProgram() = default;

    CString m_title;
    CString m_description;
    CString m_genre = " ";
    CString m_subGenre = " ";
    CString m_rating = " ";
    bool m_closedCaptioned = false;
    bool m_stereo = false;
    bool m_rerun = false;
    COleDateTime m_start;
    COleDateTime m_end;
    int m_length = 0; // the slot's length as the guide gives it
};
