// The kit's registered MPEG splitter over the splitter base; RenderFile finds it for program streams by the
// pack start code and for ".mpg" files.
#include "codeckit/BaseSplitter.h"
#include "codeckit/codeckit.h"

#include "com/guid.h"

#include <windows.h>

#include <string>

namespace {

// Holds what DirectShow needs to find and create the splitter: the pin and media type tables, the
// setup record built on them, the filter class, its factory function and the registry entries for
// file detection. The tables end in g_ZedevMpegSplitterSetup, which the class returns from
// GetSetupData. Reading, parsing and delivery are inherited from the base class.
// RegisterMpegFileTypes stands apart from the filter object and works only on the registry.
const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                          {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kInTypes},
    {const_cast<LPWSTR>(u"Video"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {const_cast<LPWSTR>(u"Audio"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes}};

class CZedevMpegSplitter : public CBaseSplitterFilter {
public:
    CZedevMpegSplitter(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseSplitterFilter(TEXT("Zedev MPEG Splitter"), pUnk, CLSID_ZedevMpegSplitter, phr) {}
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ZedevMpegSplitterSetup; }
};

// The size passed is size() + 1 because REG_SZ data counts its terminating null. The Win32 error
// code comes back unchanged, for the caller to convert.
LONG SetString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

} // namespace

const AMOVIESETUP_FILTER g_ZedevMpegSplitterSetup = {
    &CLSID_ZedevMpegSplitter, u"Zedev MPEG Splitter", MERIT_NORMAL, 3, kPins, nullptr};

CUnknown* CreateZedevMpegSplitter(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CZedevMpegSplitter(pUnk, phr);
}

namespace telvio::codeckit {
// "Media Type\{Stream}\{MPEG2_PROGRAM}" with the pack start code as check bytes, and the ".mpg" extension,
// both served by the File Source (Async).
HRESULT RegisterMpegFileTypes(BOOL bRegister) {
    std::string stream = telvio::com::GuidToString(MEDIATYPE_Stream);
    std::string subtype = telvio::com::GuidToString(MEDIASUBTYPE_MPEG2_PROGRAM);
    std::string source = telvio::com::GuidToString(CLSID_AsyncReader);
    std::string typeKey = "Media Type\\" + stream + "\\" + subtype;
    std::string extKey = "Media Type\\Extensions\\.mpg";
    // Unregistering ignores the delete results, so it also succeeds when a key is already absent.
    if (!bRegister) {
        RegDeleteKeyA(HKEY_CLASSES_ROOT, typeKey.c_str());
        RegDeleteKeyA(HKEY_CLASSES_ROOT, extKey.c_str());
        return S_OK;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, typeKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return E_FAIL;
    // The fields are offset 0, length 4, an empty mask, meaning all bits count, and the value: a
    // file matches when its first four bytes are 00 00 01 BA.
    LONG rc = SetString(key, "0", "0,4,,000001BA");
    if (rc == ERROR_SUCCESS)
        rc = SetString(key, "Source Filter", source);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    // A failure from here on leaves the stream type key in place. Registering again is fine, since
    // RegCreateKeyExA opens a key that already exists.
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, extKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return E_FAIL;
    rc = SetString(key, "Source Filter", source);
    if (rc == ERROR_SUCCESS)
        rc = SetString(key, "Media Type", stream);
    if (rc == ERROR_SUCCESS)
        rc = SetString(key, "Subtype", subtype);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
}
} // namespace telvio::codeckit
