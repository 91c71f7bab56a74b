// The module of the kit's playback filters: video and audio decoders, splitter, mixer and time-shift file source.
#include "codeckit/codeckit.h"

namespace telvio::codeckit {
// Exposes the playback filters as COM classes through one template table, and adds a registration
// of MPEG file types to that of the filters.
HRESULT RegisterMpegFileTypes(BOOL bRegister);
}

CFactoryTemplate g_Templates[] = {
    {u"Zedev MPEG-2 Video Decoder", &CLSID_ZedevMpeg2Decoder, CreateZedevMpeg2Decoder, nullptr,
     &g_ZedevMpeg2DecoderSetup},
    {u"Zedev MPEG Splitter", &CLSID_ZedevMpegSplitter, CreateZedevMpegSplitter, nullptr, &g_ZedevMpegSplitterSetup},
    {u"Zedev Mixer", &CLSID_ZedevMixer, CreateZedevMixer, nullptr, &g_ZedevMixerSetup},
    {u"Time Shift File Source", &CLSID_TimeShiftFileSource, CreateTimeShiftFileSource, nullptr,
     &g_TimeShiftFileSourceSetup},
    {u"Zedev MPEG Audio Decoder", &CLSID_ZedevMpegAudioDecoder, CreateZedevMpegAudioDecoder, nullptr,
     &g_ZedevMpegAudioDecoderSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

// The file types are registered only once the filters are, and a failure of either step is
// returned.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    return FAILED(hr) ? hr : telvio::codeckit::RegisterMpegFileTypes(TRUE);
}
// Undoes the registration in reverse order; the result returned is that of the filters alone.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    telvio::codeckit::RegisterMpegFileTypes(FALSE);
    return AMovieDllRegisterServer2(FALSE);
}
