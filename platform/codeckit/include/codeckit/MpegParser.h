// The splitter base's parser: the program-stream parser with what the splitter learnt of the stream.
#pragma once

#include "codeckit/MpegPsParser.h"

#include <windows.h>

// The parser of the splitter: program stream in, elementary packets out, with what it learnt of the stream.
class CMpegParser {
public:
    CMpegParser();
    virtual ~CMpegParser() = default;
    telvio::codeckit::CMpegPsParser& Stream() { return m_ps; }
    void Reset(LONGLONG position = 0) { m_ps.Reset(position); }

    LONGLONG m_llDuration = 0; // 100 ns
    LONG m_lFrameCount = 0;
    float m_fFrameRate = 0;   // frames per second
    LONGLONG m_llBitRate = 0; // multiplex, bits per second: measured over the stream where its times tell
    telvio::codeckit::SequenceInfo m_sequence;
    bool m_bHasVideo = false;
    bool m_bHasAudio = false;
    LONGLONG m_llFirstPts = -1;    // 90 kHz, the earliest stream's first stamp: time 0 of the samples
    LONGLONG m_llEndPts = -1;      // 90 kHz, where the last picture or sound frame ends; -1 when unknown
    LONGLONG m_llTimedLength = -1; // the stream length that m_llEndPts was found at
    int m_nAudioRate = 0;
    int m_nAudioChannels = 0;
    int m_nAudioFrameSamples = 1152;
    // The sound stream delivered: an MPEG audio stream id (0xC0-0xDF), or private stream 1 (0xBD) with the
    // sub-stream of DVD-style AC-3 (0x80-0x87) or 16-bit LPCM (0xA0-0xA7).
    int m_nAudioStreamId = 0;
    int m_nAudioSubstream = -1;

private:
    telvio::codeckit::CMpegPsParser m_ps;
};
