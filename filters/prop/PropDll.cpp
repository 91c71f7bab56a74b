// The library's class factory: the six property pages of the video-input filter. The library registers
// nothing itself; the installer writes the page classes.
#include "ExtendedAudioProperties.h"
#include "InputChannelProperties.h"
#include "ProcAmpProperties.h"
#include "TvTunerProperties.h"
#include "VideoCaptureProperties.h"
#include "VideoOutputProperties.h"

CFactoryTemplate g_Templates[] = {
    {u"Video Source", &CLSID_VideoSourcePage, &CInputChannelProperties::CreateInstance, nullptr, nullptr},
    {u"Video Attributes", &CLSID_VideoAttributesPage, &CProcAmpProperties::CreateInstance, nullptr, nullptr},
    {u"Audio Attributes", &CLSID_AudioAttributesPage, &CExtendedAudioProperties::CreateInstance, nullptr, nullptr},
    {u"TV Tuner", &CLSID_TvTunerPage, &CTvTunerProperties::CreateInstance, nullptr, nullptr},
    {u"Video Output", &CLSID_VideoOutputPage, &CVideoOutputProperties::CreateInstance, nullptr, nullptr},
    {u"Capture Attributes", &CLSID_CaptureAttributesPage, &CVideoCaptureProperties::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
