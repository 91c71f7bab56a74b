// The framework's own system filters and graph objects: their creation functions and setup records, listed by
// the system filter module's factory templates.
#pragma once

#include "dshow/combase.h"
#include "dshow/uuids.h"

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
CUnknown* CreateVideoCaptureFixture(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateCrossbarFixture(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateDvCameraFixture(LPUNKNOWN pUnk, HRESULT* phr);

extern const AMOVIESETUP_FILTER g_VideoRendererSetup;
extern const AMOVIESETUP_FILTER g_SmartTeeSetup;
extern const AMOVIESETUP_FILTER g_InfTeeSetup;
extern const AMOVIESETUP_FILTER g_AudioRendererSetup;
extern const AMOVIESETUP_FILTER g_AudioCaptureSetup;
extern const AMOVIESETUP_FILTER g_Line21DecoderSetup;
extern const AMOVIESETUP_FILTER g_OverlayMixerSetup;
extern const AMOVIESETUP_FILTER g_DvSplitterSetup;
extern const AMOVIESETUP_FILTER g_DvDecoderSetup;
extern const AMOVIESETUP_FILTER g_VideoCaptureFixtureSetup;
extern const AMOVIESETUP_FILTER g_CrossbarFixtureSetup;
extern const AMOVIESETUP_FILTER g_DvCameraFixtureSetup;

// The capture test fixtures: a video capture device, a DV camera and a crossbar; tests register them in a
// device category.
// {4A1C7E20-6B3D-4F58-9E21-7C5D3B2A1F01}
TELVIO_DS_GUID(CLSID_VideoCaptureFixture, 0x4A1C7E20, 0x6B3D, 0x4F58, 0x9E, 0x21, 0x7C, 0x5D, 0x3B, 0x2A, 0x1F, 0x01)
// {4A1C7E21-6B3D-4F58-9E21-7C5D3B2A1F01}
TELVIO_DS_GUID(CLSID_CrossbarFixture, 0x4A1C7E21, 0x6B3D, 0x4F58, 0x9E, 0x21, 0x7C, 0x5D, 0x3B, 0x2A, 0x1F, 0x01)
// {4A1C7E22-6B3D-4F58-9E21-7C5D3B2A1F01}
TELVIO_DS_GUID(CLSID_DvCameraFixture, 0x4A1C7E22, 0x6B3D, 0x4F58, 0x9E, 0x21, 0x7C, 0x5D, 0x3B, 0x2A, 0x1F, 0x01)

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
