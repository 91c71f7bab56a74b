/*
 * Turns the command line into a single request: do nothing, open a file or record. ParseParam
 * takes one parameter per call and merely collects values and marks which ones were given. The
 * call for the last parameter runs ComputeRequest, which judges the combination, so the order of
 * the switches does not matter. If a switch is repeated, the later valid value replaces the
 * earlier one.
 */
#include "CommandLineInfoEx.h"

#include "ProgramMode.h"
#include "core/LogError.h"

#include <cstdlib>
#include <cstring>

namespace {

// Leading digits as a number, 0 when there are none; very long runs stop at the int's range.
int Number(const char* text) {
    long long value = 0;
    bool negative = false;
    while (*text == ' ' || *text == '\t')
        ++text;
    // The pointer steps past the sign within the test, so a plus sign is skipped as well.
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Held at the limit after every digit, so the next multiplication by ten cannot overflow
        // the 64-bit value.
        if (value > 0x7FFFFFFFLL)
            value = 0x7FFFFFFFLL;
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace

void CCommandLineInfoEx::ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) {
    if (!pszParam)
        pszParam = "";
    if (bFlag) {
        // The letter, one separator, the value; a switch too short to hold them is ignored.
        if (std::strlen(pszParam) >= 2) {
            // The separator is skipped without being checked. "r:90" gives 90, and "r:" gives an
            // empty value, which counts as 0 but still marks a recording.
            const char* value = pszParam + 2;
            switch (pszParam[0]) {
            case 'r':
                m_nRecordDuration = Number(value);
                m_bRecord = 1;
                break;
            case 'c':
                m_nChannel = Number(value);
                break;
            case 'p':
                m_nProgram = Number(value);
                m_bRecord = 1;
                break;
            case 't':
                m_nTickCount = Number(value);
                m_bRecord = 1;
                break;
            case 'i':
                // The words must match exactly, including case. An unknown word leaves both the
                // band and its flag as they were.
                if (std::strcmp(value, "antena") == 0) {
                    m_nBand = 1;
                    m_bBandGiven = 1;
                } else if (std::strcmp(value, "cable") == 0) {
                    m_nBand = 0;
                    m_bBandGiven = 1;
                }
                break;
            case 's':
                if (std::strcmp(value, "composite") == 0) {
                    m_nSource = ToNumber(VideoInput::Composite);
                    m_bSourceGiven = 1;
                } else if (std::strcmp(value, "svhs") == 0) {
                    m_nSource = ToNumber(VideoInput::SVideo);
                    m_bSourceGiven = 1;
                } else if (std::strcmp(value, "tuner") == 0) {
                    m_nSource = ToNumber(VideoInput::Tuner);
                    m_bSourceGiven = 1;
                }
                break;
            default:
                break;
            }
        }
    } else {
        // A parameter that is not a switch is the file name, and the last one given wins.
        m_strFileName = pszParam;
    }
    if (bLast)
        ComputeRequest();
}

void CCommandLineInfoEx::ComputeRequest() {
    // A channel with a source is judged first, ahead of a program number. "c:5 s:tuner" without a
    // band yields nothing, while "c:5 s:tuner i:cable" with a file name yields a recording, even
    // without a duration.
    if (m_nChannel != 0 && m_bSourceGiven) {
        if (InputOf(m_nSource) == VideoInput::Tuner && !m_bBandGiven) {
            TRACE_ERROR("CCommandLineInfoEx::ParseParam -> No band specified with tv tuner source\n");
            m_nRequest = kNothing;
        } else if (m_bRecord && m_strFileName.IsEmpty()) {
            TRACE_ERROR("CCommandLineInfoEx::ParseParam -> No filename specified to record\n");
            m_nRequest = kNothing;
        } else {
            m_nRequest = kRecord;
        }
    } else if (m_bRecord && m_nProgram != 0) {
        // A program number needs no file name, and a tick count of 0 is logged without withdrawing
        // the request.
        m_nRequest = kRecord;
        if (m_nTickCount == 0)
            TRACE_ERROR("CCommandLineInfoEx::ParseParam -> The tickcount isn't initialise\n");
    } else if (m_strFileName.IsEmpty()) {
        // A file is opened only if it stands without recording, source, band or channel switches.
        // A file name with "c:5" alone leads to no request.
        m_nRequest = kNothing;
    } else if (!m_bRecord && !m_bSourceGiven && !m_bBandGiven && m_nChannel == 0) {
        m_nRequest = kOpenFile;
    } else {
        m_nRequest = kNothing;
    }
}
