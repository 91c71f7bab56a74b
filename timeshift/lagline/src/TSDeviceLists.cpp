// The builder's device lists: counts, names and filters of each category.
#include "lagline/TSBuilderEngine.h"

#include "TSDeviceList.h"
#include "TSPinUtilities.h"
#include "timeshift/Trace.h"

using timeshift::Trace;
using namespace timeshift;

namespace timeshift {

// Only the category is given; the count starts at 0, which Count and Create take to mean that the
// list has not been filled.
DeviceList g_video{&CLSID_VideoInputDeviceCategory};
DeviceList g_audio{&CLSID_AudioInputDeviceCategory};
DeviceList g_tuners{&KSCATEGORY_TVTUNER};
DeviceList g_crossbars{&KSCATEGORY_CROSSBAR};

} // namespace timeshift

LONG CZedevTSBuilder::GetVideoInputCount(LONG* count) {
    return Count(g_video, count);
}
LONG CZedevTSBuilder::GetVideoInputName(LONG index, LPCSTR* name) {
    return Name(g_video, index, name);
}
LONG CZedevTSBuilder::GetAudioInputCount(LONG* count) {
    return Count(g_audio, count);
}
LONG CZedevTSBuilder::GetAudioInputName(LONG index, LPCSTR* name) {
    return Name(g_audio, index, name);
}
LONG CZedevTSBuilder::CreateVideoInputFilter(LONG index, IBaseFilter** f) {
    return Create(g_video, index, f);
}
LONG CZedevTSBuilder::CreateAudioInputFilter(LONG index, IBaseFilter** f) {
    return Create(g_audio, index, f);
}
LONG CZedevTSBuilder::GetTunerCount(LONG* count) {
    return Count(g_tuners, count);
}
LONG CZedevTSBuilder::GetTunerName(LONG index, LPCSTR* name) {
    return Name(g_tuners, index, name);
}
LONG CZedevTSBuilder::CreateTunerFilter(LONG index, IBaseFilter** f) {
    return Create(g_tuners, index, f);
}
LONG CZedevTSBuilder::GetCrossbarCount(LONG* count) {
    return Count(g_crossbars, count);
}
LONG CZedevTSBuilder::GetCrossbarName(LONG index, LPCSTR* name) {
    return Name(g_crossbars, index, name);
}
LONG CZedevTSBuilder::CreateCrossbarFilter(LONG index, IBaseFilter** f) {
    return Create(g_crossbars, index, f);
}

// Fills the list on first use and answers from it afterwards. A count of 0 is not remembered, so a
// category without devices is enumerated anew at each call.
LONG CZedevTSBuilder::Count(DeviceList& list, LONG* count) {
    if (list.count != 0) {
        if (count)
            *count = list.count;
        return list.count;
    }
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return -1;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = devices->CreateClassEnumerator(*list.category, &monikers, 0);
    devices->Release();
    // For an empty category the enumerator call succeeds with S_FALSE and a null pointer, so
    // testing with FAILED would not be enough; no devices therefore gives -1, not 0.
    if (hr != S_OK || !monikers)
        return -1;
    monikers->Reset();
    IMoniker* moniker = nullptr;
    int slot = 0;
    LONG counted = 0;
    // Every moniker takes a slot; past the table's 30 slots later devices are not listed.
    while (slot < kDeviceSlots && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            VARIANT v;
            VariantInit(&v);
            // The type set beforehand asks the property bag for a string; it is checked again
            // after the read.
            v.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read(reinterpret_cast<LPCOLESTR>(u"FriendlyName"), &v, nullptr)) && v.vt == VT_BSTR) {
                std::string name = Narrow(v.bstrVal, kNameBytes);
                std::snprintf(list.names[slot], sizeof list.names[slot], "%s", name.c_str());
                ++counted;
            }
            VariantClear(&v);
            bag->Release();
        }
        moniker->Release();
        // A device whose name cannot be read still uses up its slot, so a slot number stays the
        // device's place in the enumeration, which Create relies on.
        ++slot;
    }
    monikers->Release();
    list.count = counted;
    if (count)
        *count = counted;
    return counted;
}

// Does not fill the list: until Count has done so, the name comes back null. The result is 0 even
// then, so callers must test the pointer. It points into the process-wide table and is not theirs
// to free.
LONG CZedevTSBuilder::Name(DeviceList& list, LONG index, LPCSTR* name) {
    if (!name)
        return 0;
    *name = list.count != 0 && static_cast<ULONG>(index) < static_cast<ULONG>(list.count) ? list.names[index] : nullptr;
    return 0;
}

LONG CZedevTSBuilder::Create(DeviceList& list, LONG index, IBaseFilter** filter) {
    if (!filter)
        return -1;
    // The list is filled first if need be, since the index is checked against its count below.
    if (list.count == 0)
        Count(list, nullptr);
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return 0;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = devices->CreateClassEnumerator(*list.category, &monikers, 0);
    devices->Release();
    if (hr != S_OK || !monikers)
        return 0;
    *filter = nullptr;
    if (list.count != 0 && static_cast<ULONG>(index) < static_cast<ULONG>(list.count)) {
        IMoniker* moniker = nullptr;
        // The filters are not cached: the category is enumerated again and walked to the wanted
        // place, so index 2 binds the third moniker. This depends on the devices coming in the
        // same order as when the list was filled.
        for (LONG i = 0; monikers->Next(1, &moniker, nullptr) == S_OK; ++i) {
            if (i == index)
                moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
            moniker->Release();
            if (i == index)
                break;
        }
    }
    monikers->Release();
    // The outcome of the binding is judged by the pointer alone: an index out of range and a
    // device that would not bind both leave it null and give -1.
    return *filter ? 0 : -1;
}
