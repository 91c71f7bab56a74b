// CAviClipSource, "Vorkel AVI Cut List": a source filter that plays a video and an audio cut list, given
// through IClipListSource, on the pins "Video" and "Audio", read by its segment reader.
#pragma once

#include <atomic>

#include "clistel/IClipListSource.h"
#include "dshow/source.h"
#include "trimora/AviSegmentReader.h"

#include <memory>
#include <string>

// {324A4321-4C74-11D1-84EB-444553540000}
inline constexpr CLSID CLSID_AviClipSource = {
    0x324A4321, 0x4C74, 0x11D1, {0x84, 0xEB, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

class CClipStreamPin;
class CClipVideoPin;
class CClipAudioPin;

class CAviClipSource : public CSource, public IClipListSource {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CAviClipSource(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAviClipSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetClipList(IClipList* pList, AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetClipList(IClipList** ppList) override;
    STDMETHODIMP ReleaseClipFiles() override;

    bool StartStreams(int kind);
    bool StopStreams();
    bool SeekStreams(LONGLONG time);
    // Where the last seek put the reader on the timeline: the time stamps count from there.
    LONGLONG SeekStart() const { return m_rtSeekStart.load(); }

    CAviSegmentReader* Reader() { return m_pReader.get(); }
    const std::string& FileOf(int kind) const { return kind == 0 ? m_videoFile : m_audioFile; }
    DWORD StreamOf(int kind) const { return kind == 0 ? m_videoStream : m_audioStream; }
    CClipVideoPin* VideoPin() const { return m_pVideoPin; }

private:
    HRESULT RegisterList(IClipList* pList, int kind);

    std::string m_videoFile, m_audioFile;
    CClipVideoPin* m_pVideoPin = nullptr;
    CClipAudioPin* m_pAudioPin = nullptr;
    std::unique_ptr<CAviSegmentReader> m_pReader;
    IClipList* m_pVideoList = nullptr;
    IClipList* m_pAudioList = nullptr;
    DWORD m_videoStream = 0, m_audioStream = 0;
    bool m_bReregister = false;
    bool m_bStreamsStarted = false;
    std::atomic<LONGLONG> m_rtSeekStart{0};
};

extern const AMOVIESETUP_FILTER g_AviClipSourceSetup;
