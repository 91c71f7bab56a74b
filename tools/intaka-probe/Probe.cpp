// intaka-probe: run in a prefix after telvio-setup.
//
//   intaka-probe [--standard ntsc|pal]
//
// Looks for "Veltrane Video Input" by its friendly name in the legacy filter category, binds it, and prints
// one line per pin ("pin Out") and the two-field picture its pin "Out" describes ("Out 704x480"). With
// --standard the card is first set to that standard through the filter's IProcAmp. Exit code 1 when the filter
// is not registered, 2 when it cannot be created.
#include "com/objbase.h"
#include "com/oleauto.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/LinkType.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Narrow(LPCWSTR text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
}

// Tells its two failures apart through the pair it hands back: null with *registered false when no
// entry of that name was reached, null with *registered true when the entry was found but did not
// bind. A filter that is returned carries a reference the caller must release.
IBaseFilter* FindFilter(bool* registered) {
    *registered = false;
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return nullptr;
    IEnumMoniker* monikers = nullptr;
    IBaseFilter* filter = nullptr;
    // Compared with S_OK rather than tested with SUCCEEDED, because an empty category answers
    // S_FALSE, a success code, and leaves the enumerator null.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) == S_OK) {
        IMoniker* moniker = nullptr;
        ULONG fetched = 0;
        // The first entry with the right name ends the search even if it fails to bind, since
        // *registered is then already true.
        while (filter == nullptr && !*registered && monikers->Next(1, &moniker, &fetched) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT name;
                VariantInit(&name);
                // The type is checked before bstrVal is read, as a VARIANT is a union and another
                // type would hold something else there.
                if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
                    telvio::com::BstrToAnsi(name.bstrVal) == "Veltrane Video Input") {
                    *registered = true;
                    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
                }
                VariantClear(&name);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return filter;
}

// Only the first media type the pin offers is looked at; when it has another format or too short a
// block, nothing is printed.
void PrintOutBlock(IPin* pin) {
    IEnumMediaTypes* types = nullptr;
    if (FAILED(pin->EnumMediaTypes(&types)))
        return;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &mt, &fetched) == S_OK && mt != nullptr) {
        if (IsEqualGUID(mt->formattype, FORMAT_VeltraneVideo) && mt->cbFormat >= sizeof(VeltraneVideoFormat)) {
            const auto* block = reinterpret_cast<const VeltraneVideoFormat*>(mt->pbFormat);
            std::printf("Out %ldx%ld\n", static_cast<long>(block->width), static_cast<long>(block->height));
        }
        // Frees the format block along with the structure, so block must not be used past this
        // point.
        DeleteMediaType(mt);
    }
    types->Release();
}

} // namespace

int main(int argc, char** argv) {
    LONG standard = 0;
    // Stopping one short of the end keeps argv[i + 1] valid, so a trailing "--standard" is
    // ignored. Any value but "pal" selects 1, and 0 leaves the card's standard alone.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--standard") == 0)
            standard = std::strcmp(argv[i + 1], "pal") == 0 ? 2 : 1;
    CoInitialize(nullptr);
    bool registered = false;
    IBaseFilter* filter = FindFilter(&registered);
    if (!registered) {
        std::printf("Veltrane Video Input: not registered\n");
        CoUninitialize();
        return 1;
    }
    if (filter == nullptr) {
        std::printf("Veltrane Video Input: cannot be created\n");
        CoUninitialize();
        return 2;
    }
    std::printf("found Veltrane Video Input\n");
    if (standard != 0) {
        IProcAmp* procAmp = nullptr;
        // A filter without IProcAmp is passed over silently, and a failing SetStandard is only
        // printed: neither changes the exit code.
        if (SUCCEEDED(filter->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&procAmp)))) {
            std::printf("SetStandard(%ld) = 0x%08lX\n", static_cast<long>(standard),
                        static_cast<unsigned long>(procAmp->SetStandard(standard)));
            procAmp->Release();
        }
    }
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        while (pins->Next(1, &pin, &fetched) == S_OK) {
            PIN_INFO info{};
            pin->QueryPinInfo(&info);
            const std::string name = Narrow(info.achName);
            std::printf("pin %s\n", name.c_str());
            // QueryPinInfo adds a reference to the owning filter. The zeroed info leaves this
            // pointer null and the name empty if the query fills nothing in.
            if (info.pFilter != nullptr)
                info.pFilter->Release();
            if (name == "Out")
                PrintOutBlock(pin);
            pin->Release();
        }
        pins->Release();
    }
    // The last reference held here goes before CoUninitialize, which may unload the filter's
    // library.
    filter->Release();
    CoUninitialize();
    return 0;
}
