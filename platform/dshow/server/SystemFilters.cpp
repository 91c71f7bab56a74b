// The system filter module: the graph manager and its helpers, and the system filters, created by class id.
#include "dshow/streams.h"
#include "dshow/sysfilters.h"
#if TELVIO_DSHOW_AVI_FILTERS
#include "dshow/avifilters.h"
#endif

// Lists the classes this module can create, pairing each class id with a name, a creation function
// and optional setup data. The class factory and registration entry points take the table and its
// count as globals, so a row here is what makes a class reachable through them. The first five
// rows carry no setup data, while the filters after them point at theirs. The AVI and file rows
// exist only when TELVIO_DSHOW_AVI_FILTERS is on, and the registration functions below handle the
// file source types under the same condition.
CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CreateFilterGraph, nullptr, nullptr},
    {u"System Reference Clock", &CLSID_SystemClock, CreateSystemClock, nullptr, nullptr},
    {u"Filter Mapper2", &CLSID_FilterMapper2, CreateFilterMapper2, nullptr, nullptr},
    {u"System Device Enumerator", &CLSID_SystemDeviceEnum, CreateSystemDeviceEnum, nullptr, nullptr},
    {u"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder2, nullptr, nullptr},
    {u"Video Renderer", &CLSID_VideoRenderer, CreateVideoRenderer, nullptr, &g_VideoRendererSetup},
    {u"Smart Tee", &CLSID_SmartTee, CreateSmartTee, nullptr, &g_SmartTeeSetup},
    {u"Infinite Pin Tee Filter", &CLSID_InfTee, CreateInfTee, nullptr, &g_InfTeeSetup},
    {u"Audio Renderer", &CLSID_AudioRender, CreateAudioRenderer, nullptr, &g_AudioRendererSetup},
    {u"Line In", &CLSID_AudioRecord, CreateAudioCapture, nullptr, &g_AudioCaptureSetup},
    {u"Line 21 Decoder", &CLSID_Line21Decoder, CreateLine21Decoder, nullptr, &g_Line21DecoderSetup},
    {u"Overlay Mixer", &CLSID_OverlayMixer, CreateOverlayMixer, nullptr, &g_OverlayMixerSetup},
    {u"DV Splitter", &CLSID_DVSplitter, CreateDvSplitter, nullptr, &g_DvSplitterSetup},
    {u"DV Video Decoder", &CLSID_DVDecoderFixture, CreateDvDecoder, nullptr, &g_DvDecoderSetup},
    {u"Test Video Capture", &CLSID_VideoCaptureFixture, CreateVideoCaptureFixture, nullptr,
     &g_VideoCaptureFixtureSetup},
    {u"Test Crossbar", &CLSID_CrossbarFixture, CreateCrossbarFixture, nullptr, &g_CrossbarFixtureSetup},
    {u"Test DV Camera", &CLSID_DvCameraFixture, CreateDvCameraFixture, nullptr, &g_DvCameraFixtureSetup},
#if TELVIO_DSHOW_AVI_FILTERS
    {u"AVI Mux", &CLSID_AviDest, CreateAviMux, nullptr, &g_AviMuxSetup},
    {u"File writer", &CLSID_FileWriter, CreateFileWriter, nullptr, &g_FileWriterSetup},
    {u"File Source (Async.)", &CLSID_AsyncReader, CreateFileSourceAsync, nullptr, &g_FileSourceSetup},
    {u"AVI Splitter", &CLSID_AviSplitter, CreateAviSplitter, nullptr, &g_AviSplitterSetup},
    {u"AVI Decompressor", &CLSID_AVIDec, CreateAviDecompressor, nullptr, &g_AviDecompressorSetup},
    {u"Color Space Converter", &CLSID_Colour, CreateColourSpaceConverter, nullptr, &g_ColourSpaceConverterSetup},
    {u"Audio Decompressor", &CLSID_AudioDecompressor, CreateAudioDecompressor, nullptr, &g_AudioDecompressorSetup},
#endif
};
// Taken from the array itself, so the count follows added rows and the conditional block without
// an edit here.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
#if TELVIO_DSHOW_AVI_FILTERS
    // File source types are added only once the templates are registered; if that failed, its
    // error code is returned unchanged.
    if (SUCCEEDED(hr))
        hr = telvio::dshow::RegisterFileSourceTypes(TRUE);
#endif
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
#if TELVIO_DSHOW_AVI_FILTERS
    // Undoes the steps of DllRegisterServer in reverse order. The result is not looked at, so the
    // templates are unregistered whatever happens here.
    telvio::dshow::RegisterFileSourceTypes(FALSE);
#endif
    return AMovieDllRegisterServer2(FALSE);
}
