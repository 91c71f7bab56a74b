// Lagenc.ax: the kit's MPEG encoder filter with the time-shift output stage; the only module that registers
// the encoder's class.
#include "codeckit/EncoderOutputStage.h"
#include "lagenc/TSEncoderOutputStage.h"

namespace {
CUnknown* CreateTimeShiftEncoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return CreateMotivaEncoderWithStage(pUnk, phr, std::make_unique<CTSEncoderOutputStage>());
}
} // namespace

CFactoryTemplate g_Templates[] = {
    {u"Motiva MPEG Encoder", &CLSID_MotivaEncoder, CreateTimeShiftEncoder, nullptr, &g_MotivaEncoderSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
