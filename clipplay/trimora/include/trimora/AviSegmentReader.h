// CAviSegmentReader: reads the segments of the cut-list filter's lists straight from their files, video frames
// from AVI files through their idx1 index and audio from WAVE files in half-second pieces, into the empty samples
// the pins hand it, on one reader thread and on a pin's streaming thread that finds nothing read. Samples are
// stamped from the start of each run, so the segments play back to back.
#pragma once

#include "dshow/amvideo.h"
#include "trimora/ReaderFileTable.h"
#include "trimora/SampleQueue.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct CReadSegment {
    int kind = 0; // 0 video, 1 audio
    DWORD stream = 0;
    double rate = 0;
    LONGLONG start = 0, trimIn = 0, trimOut = 0;
    std::uint64_t firstPosition = 0, lastPosition = 0;
    DWORD firstReadSize = 0, lastReadSize = 0;
    DWORD largestChunk = 0;
    BYTE format[40] = {}; // the bitmap header, or the WAVEFORMATEX in its first 18 bytes
    BYTE streamHeader[64] = {};
    CReaderFile* file = nullptr;
    // The entries of the stream in the index: file offset of each frame's chunk header, for starts inside.
    std::uint64_t relativeBase = 0;
};

class CAviSegmentReader {
public:
    CAviSegmentReader();
    ~CAviSegmentReader();
    CAviSegmentReader(const CAviSegmentReader&) = delete;
    CAviSegmentReader& operator=(const CAviSegmentReader&) = delete;

    BOOL Prepare();
    BOOL Reset();
    BOOL AddSegment(int kind, const char* fileName, DWORD stream, LONGLONG start, LONGLONG trimIn, LONGLONG trimOut);
    void SetFrameRate(double rate) { m_forcedRate = rate; }
    void SetReadTime(LONGLONG time);
    BOOL Start(int runKind);
    BOOL Stop();
    DWORD GetMaxSampleSize(int kind) const;
    DWORD GetBufferCount(int kind) const;
    LONG TimeToSamples(int kind, LONGLONG time) const;
    LONGLONG SamplesToTime(int kind, LONG count) const;
    HANDLE GetFilledEvent(int kind) const;
    HANDLE GetDoneEvent() const { return m_hDone; }
    // Set while the kind's queue of empty samples is empty: the reader has nothing to fill.
    HANDLE GetEmptyDrainedEvent(int kind) const;
    BOOL GetFilledSample(int kind, IMediaSample** ppSample);
    BOOL PutEmptySample(int kind, IMediaSample* pSample);
    BOOL PutEmptySamples(int kind, IMediaSample* const* ppSamples, size_t count);
    // Takes back every empty sample of the kind the reader holds (onto the end of *pSamples), for a streaming
    // thread that reads for itself: the reader thread then has nothing to fill and sleeps instead of vying
    // with it for the read state.
    BOOL TakeEmptySamples(int kind, std::vector<IMediaSample*>* pSamples);
    // Called by a pin's streaming thread that finds nothing filled: reads the kind's next frame on that thread,
    // into pSample or, without one, into an empty sample of the queue, and queues it as filled behind what the
    // reader thread has read, so the pin goes on without waking the reader thread. pSample is taken either
    // way; false when nothing was read (no run, the end of the list, no buffer).
    BOOL ReadAhead(int kind, IMediaSample* pSample);
    static BOOL ReadVideoFormat(const char* fileName, DWORD stream, BYTE* pHeader40);
    static BOOL ReadWaveFormat(const char* fileName, DWORD stream, BYTE* pFormat18);

    // The last run ended on a read failure rather than at the end of its lists.
    bool RunFailed() const { return m_bFailed.load(); }

private:
    static DWORD WINAPI ThreadStart(LPVOID self);
    DWORD ThreadProc();
    // A step fills *ppGiven when given (and clears it once the sample is used or released), else a sample of
    // the empty queue. Both run under the step lock.
    bool VideoStep(IMediaSample** ppGiven = nullptr);
    bool AudioStep(IMediaSample** ppGiven = nullptr);
    // Hands the samples read since the last hand-over to the pins' filled queues.
    void HandOver();
    const CReadSegment* FirstSegment(int kind) const;
    CReaderFile* OpenFile(const std::string& name);
    bool FillVideo(CReadSegment& s, LONGLONG trimIn, LONGLONG trimOut);
    bool FillAudio(CReadSegment& s);
    bool AudioRange(const CReadSegment& s, LONGLONG t0, LONGLONG t1, std::uint64_t* pFirst, std::uint64_t* pLast,
                    DWORD* pFirstSize, DWORD* pLastSize) const;
    // The file offset of the chunk header of the stream's n-th frame; false past the index or outside movi.
    bool FramePosition(const CReadSegment& s, std::uint64_t n, std::uint64_t* pPosition, DWORD* pSize) const;
    void CloseThread();

    HANDLE m_hThread = nullptr;
    HANDLE m_hStop = nullptr;
    HANDLE m_hDone = nullptr;
    HANDLE m_hNever = nullptr;
    // Wakes the reader thread to look again after a streaming thread's read ended a stream or failed.
    HANDLE m_hPoke = nullptr;
    // The read state below, shared by the reader thread and the streaming threads' reads ahead.
    CCritSec m_stepLock;
    bool m_bRunning = false;
    bool m_bStepFailed = false;
    int m_runKind = 0;
    LONGLONG m_audioReadTime = 0, m_videoReadTime = 0;
    std::uint64_t m_audioReadPosition = 0;
    DWORD m_audioReadSize = 0;
    std::uint64_t m_videoReadPosition = 0;
    // The chunk header read along with the last frame, at that position of that file.
    const CReaderFile* m_pNextHeaderFile = nullptr;
    std::uint64_t m_nextHeaderPosition = 0;
    BYTE m_nextHeader[8] = {};
    std::list<CReadSegment>::iterator m_curVideo, m_curAudio;
    bool m_hasVideo = false, m_hasAudio = false;
    LONGLONG m_audioStamp = 0, m_videoStamp = 0;
    std::uint64_t m_audioFrames = 0, m_videoFrames = 0;
    double m_forcedRate = 0;
    std::list<CReadSegment> m_videoSegments, m_audioSegments;
    CReaderFileTable m_files;
    CSampleQueue m_emptyAudio, m_emptyVideo, m_filledAudio, m_filledVideo;
    // Read but not yet handed over.
    std::vector<IMediaSample*> m_readVideo, m_readAudio;
    std::atomic<bool> m_bFailed{false};
};
