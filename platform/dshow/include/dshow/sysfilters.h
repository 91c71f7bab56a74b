// The framework's own system filters and graph objects: their creation functions and setup records, listed by
// the system filter module's factory templates.
#pragma once

#include "dshow/combase.h"

CUnknown* CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSystemClock(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSmartTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateInfTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateAudioRenderer(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateAudioCapture(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateLine21Decoder(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateOverlayMixer(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateDvSplitter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateDvDecoder(LPUNKNOWN pUnk, HRESULT* phr);

extern const AMOVIESETUP_FILTER g_VideoRendererSetup;
extern const AMOVIESETUP_FILTER g_SmartTeeSetup;
extern const AMOVIESETUP_FILTER g_InfTeeSetup;
extern const AMOVIESETUP_FILTER g_AudioRendererSetup;
extern const AMOVIESETUP_FILTER g_AudioCaptureSetup;
extern const AMOVIESETUP_FILTER g_Line21DecoderSetup;
extern const AMOVIESETUP_FILTER g_OverlayMixerSetup;
extern const AMOVIESETUP_FILTER g_DvSplitterSetup;
extern const AMOVIESETUP_FILTER g_DvDecoderSetup;

// The DV decoder fixture answers to the class identifier that is the DV video subtype.
#define CLSID_DVDecoderFixture MEDIASUBTYPE_dvsd

#include <string>
#include <vector>
namespace telvio::dshow {
// What the Audio Renderer played since it last left the stopped state: the format, the samples rendered, the
// first start and last stop time among them, and their PCM (the first 32 MiB), for tests and diagnostics.
struct AudioRendererRecord {
    int channels = 0;
    LONG samplesPerSec = 0;
    int bitsPerSample = 0;
    LONGLONG bytes = 0;
    LONG samples = 0;
    LONGLONG firstStart = 0; // 100 ns
    LONGLONG lastStop = 0;
    std::vector<BYTE> pcm;
};
AudioRendererRecord AudioRendererPlayed(IBaseFilter* renderer);
// The caption text the Line 21 decoder shows now, rows joined by line feeds (for tests and diagnostics).
std::string Line21DisplayedText(IBaseFilter* decoder);
} // namespace telvio::dshow
