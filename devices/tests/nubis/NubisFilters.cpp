// Test fixtures standing in for the Nubis DVstria board's WDM filters (not installed with the system): the codec
// in the video capture category, the tuner, TV audio and crossbar in their categories, and the multiplexer by
// class id, with the names, pins and interfaces the WDM capture device expects. They connect, route, tune and
// keep formats; no samples flow.
#include "NubisInterfaces.h"

#include "dshow/amfilter.h"
#include "dshow/axextend.h"
#include "dshow/strmcfg.h"
#include "dshow/vfwmsgs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// {6C1F4A20-7D11-4E0B-9E61-2A1B3C4D5E01} ... 04: the fixtures' own class ids.
constexpr GUID CLSID_NubisCodec = {0x6C1F4A20, 0x7D11, 0x4E0B, {0x9E, 0x61, 0x2A, 0x1B, 0x3C, 0x4D, 0x5E, 0x01}};
constexpr GUID CLSID_NubisTuner = {0x6C1F4A20, 0x7D11, 0x4E0B, {0x9E, 0x61, 0x2A, 0x1B, 0x3C, 0x4D, 0x5E, 0x02}};
constexpr GUID CLSID_NubisTvAudio = {0x6C1F4A20, 0x7D11, 0x4E0B, {0x9E, 0x61, 0x2A, 0x1B, 0x3C, 0x4D, 0x5E, 0x03}};
constexpr GUID CLSID_NubisCrossbar = {0x6C1F4A20, 0x7D11, 0x4E0B, {0x9E, 0x61, 0x2A, 0x1B, 0x3C, 0x4D, 0x5E, 0x04}};

// The bytes read low end first: 0x4D 'M', 0x50 'P', 0x47 'G', 0x32 '2', which is the order a
// FOURCC has in memory.
constexpr DWORD kMpeg2Fourcc = 0x3247504D; // "MPG2"

// An input pin taking one major type.
class CFixtureInput : public CBaseInputPin {
public:
    // `major` is copied into m_major, so the caller's GUID need not outlive the pin.
    CFixtureInput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& major)
        : CBaseInputPin(TEXT("fixture input"), f, lock, phr, name), m_major(major) {}
    // Subtype and format block are ignored here. The multiplexer's "Video" input, for example,
    // takes a video type of whatever subtype the upstream pin proposes.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return IsEqualGUID(*pmt->Type(), m_major) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

private:
    GUID m_major;
};

// An output pin offering one media type; with a category it answers it through IKsPropertySet, and with a
// stream configuration its format can be read and changed before it connects.
class CFixtureOutput : public CBaseOutputPin,
                       public IKsPropertySet,
                       public CBaseStreamConfig,
                       public IAMVideoCompression {
public:
    // `type` is copied, but `category` is kept as a pointer and must outlive the pin; the callers
    // pass the global PIN_CATEGORY constants or null. The size given to CBaseStreamConfig has to
    // match the structure GetConfigCaps copies out.
    CFixtureOutput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& type,
                   const GUID* category, bool configurable, bool compression)
        : CBaseOutputPin(TEXT("fixture output"), f, lock, phr, name),
          CBaseStreamConfig(sizeof(VIDEO_STREAM_CONFIG_CAPS)), m_type(type), m_category(category),
          m_configurable(configurable), m_compression(compression) {}

    // Several bases bring their own IUnknown. The macro gives them one implementation that
    // forwards to the pin's owner, so QueryInterface arrives at the override below.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The class inherits the three interfaces whatever its arguments, so these tests decide
        // what a client can see. Among the codec's outputs, "Video PES" answers to all three,
        // "Audio PES" to the property set and stream configuration, and "VP" to the property set
        // alone. A refused interface falls through to the base pin.
        if (riid == IID_IKsPropertySet && m_category)
            return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
        if (riid == IID_IAMStreamConfig && m_configurable)
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        if (riid == IID_IAMVideoCompression && m_compression)
            return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // The comparison is with the current m_type, which SetMediaType and SetConfigFormat replace,
    // and not with the type given at construction.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!IsEqualGUID(*pmt->Type(), *m_type.Type()) || !IsEqualGUID(*pmt->Subtype(), *m_type.Subtype()))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The size limits need a VIDEOINFOHEADER to read. Audio types and the bare analog types
        // from Plain pass on major type and subtype alone.
        if (IsEqualGUID(*pmt->FormatType(), FORMAT_VideoInfo)) {
            // This has to come before the cast, since a shorter block would be read past its end.
            if (pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
                return VFW_E_TYPE_NOT_ACCEPTED;
            const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
            // The limits are inclusive: 16 x 16 and 720 x 576 pass. Heights are compared with
            // their sign, so a top-down picture of height -480 falls under the lower bound and is
            // refused.
            if (b.biWidth < 16 || b.biWidth > 720 || b.biHeight < 16 || b.biHeight > 576)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0)
            return E_INVALIDARG;
        // VFW_S_NO_MORE_ITEMS is a success code, so a caller walking the positions must compare
        // with S_OK; SUCCEEDED would not end its loop.
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_type;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override {
        HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
        // Once the base pin has accepted the type, it becomes the one that GetMediaType and
        // GetConfigFormat hand out. Nothing here restores the earlier type on disconnect, so the
        // agreed format is also the one offered at the next connection.
        if (SUCCEEDED(hr))
            m_type = *pmt;
        return hr;
    }
    // Raises the request to workable minimums and leaves larger wishes alone. Zeros for count,
    // size and alignment become 1 buffer of 4096 bytes with alignment 1, while 3 buffers of 8192
    // bytes go through unchanged. The allocator's own result is what the connection sees.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        props->cBuffers = props->cBuffers < 1 ? 1 : props->cBuffers;
        props->cbBuffer = props->cbBuffer < 4096 ? 4096 : props->cbBuffer;
        props->cbAlign = props->cbAlign < 1 ? 1 : props->cbAlign;
        ALLOCATOR_PROPERTIES actual;
        return alloc->SetProperties(props, &actual);
    }

    // IKsPropertySet: the pin's category.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    // A wrong property set and a wrong id within the right set give different errors, so the set
    // has to be tested first.
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin))
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        // The size is reported before the buffer is checked. A caller that passes no buffer still
        // learns how many bytes to provide, although the call itself returns E_POINTER.
        if (returned)
            *returned = sizeof(GUID);
        if (!data || cb < sizeof(GUID))
            return E_POINTER;
        // m_category is not null here because NonDelegatingQueryInterface gives out IKsPropertySet
        // just for pins that have a category.
        std::memcpy(data, m_category, sizeof(GUID));
        return S_OK;
    }
    // Reports read access alone, in step with Set, which returns E_NOTIMPL. Unlike Get, it gives
    // the same error for a wrong set and a wrong id.
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (support)
            *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

    // IAMStreamConfig: one format; its capabilities are the board's, some for 720 x 576 input.
    HRESULT GetConfigFormat(CMediaType* pmt) override {
        *pmt = m_type;
        return S_OK;
    }
    // Folds the various refusals of CheckMediaType into the single error VFW_E_INVALIDMEDIATYPE,
    // so formats set through stream configuration obey the same limits as a connection.
    HRESULT CheckConfigFormat(const CMediaType* pmt) override {
        return CheckMediaType(pmt) == S_OK ? S_OK : VFW_E_INVALIDMEDIATYPE;
    }
    // The stored type is what GetMediaType offers from now on and what CheckMediaType compares
    // with, so a new size takes effect at the next connection.
    HRESULT SetConfigFormat(const CMediaType* pmt) override {
        m_type = *pmt;
        return S_OK;
    }
    // A count of 3 makes 0 to 2 the indexes GetConfigCaps is written for. The audio output has a
    // wave format and therefore reports no capabilities.
    int GetConfigCapsCount() override { return IsEqualGUID(*m_type.FormatType(), FORMAT_VideoInfo) ? 3 : 0; }
    // Index 0 takes 720 x 576 input and gives 352 x 240 up to 720 x 480. Index 1 has the same
    // output range for 720 x 480 input. Index 2 takes 720 x 576 again but widens the output to 176
    // x 240 up to 720 x 576. Fields not set below stay zero.
    void GetConfigCaps(int index, BYTE* caps) override {
        VIDEO_STREAM_CONFIG_CAPS c{};
        c.guid = FORMAT_VideoInfo;
        c.InputSize = index == 1 ? SIZE{720, 480} : SIZE{720, 576};
        c.MinOutputSize = SIZE{index == 2 ? 176 : 352, 240};
        c.MaxOutputSize = SIZE{720, index == 2 ? 576 : 480};
        // Copies the whole structure, so `caps` must have room for
        // sizeof(VIDEO_STREAM_CONFIG_CAPS) bytes.
        std::memcpy(caps, &c, sizeof c);
    }

    // IAMVideoCompression: the encoder's group structure and quality.
    STDMETHODIMP put_KeyFrameRate(LONG v) override { return v < 0 ? E_INVALIDARG : (keyFrameRate = v, S_OK); }
    STDMETHODIMP get_KeyFrameRate(LONG* v) override { return v ? (*v = keyFrameRate, S_OK) : E_POINTER; }
    // In these one-line setters the comma expression stores the value and then yields S_OK. A
    // refused value takes the other branch and leaves the field as it was.
    STDMETHODIMP put_PFramesPerKeyFrame(LONG v) override { return v < 0 ? E_INVALIDARG : (pFrames = v, S_OK); }
    STDMETHODIMP get_PFramesPerKeyFrame(LONG* v) override { return v ? (*v = pFrames, S_OK) : E_POINTER; }
    // Both ends count as valid, so 0 and 1 are accepted and 1.5 is not.
    STDMETHODIMP put_Quality(double q) override { return q < 0 || q > 1 ? E_INVALIDARG : (quality = q, S_OK); }
    STDMETHODIMP get_Quality(double* q) override { return q ? (*q = quality, S_OK) : E_POINTER; }
    STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInfo(WCHAR*, int*, LPWSTR, int*, LONG*, LONG*, double*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

    // These values are held for the getters and have no effect on the media type or the buffers.
    LONG keyFrameRate = 0, pFrames = 0;
    double quality = 0.5;

private:
    CMediaType m_type;
    // Null means the pin has no category and does not offer IKsPropertySet.
    const GUID* m_category;
    bool m_configurable;
    bool m_compression;
};

// A filter of fixture pins.
class CNubisFilter : public CBaseFilter {
public:
    // The base is constructed before m_lock, so at this point its address may be stored but the
    // lock may not be entered.
    CNubisFilter(const TCHAR* name, LPUNKNOWN unk, const CLSID& clsid, HRESULT* phr)
        : CBaseFilter(name, unk, &m_lock, clsid, phr) {}
    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    // The index follows the order of the AddInput and AddOutput calls in the derived constructor,
    // so reordering those calls renumbers the pins. An index outside the list gives null.
    CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? m_pins[n].get() : nullptr; }

protected:
    void AddInput(const char16_t* name, const GUID& major, HRESULT* phr) {
        m_pins.emplace_back(new CFixtureInput(this, &m_lock, phr, reinterpret_cast<LPCWSTR>(name), major));
    }
    // The last three arguments decide which extra interfaces the pin answers to; left at their
    // defaults, it is a plain output.
    CFixtureOutput* AddOutput(const char16_t* name, const CMediaType& type, HRESULT* phr,
                              const GUID* category = nullptr, bool configurable = false, bool compression = false) {
        auto* pin = new CFixtureOutput(this, &m_lock, phr, reinterpret_cast<LPCWSTR>(name), type, category,
                                       configurable, compression);
        // The vector owns the pin. The returned pointer is a borrowed one, good for as long as the
        // filter lives, since pins are added but not removed.
        m_pins.emplace_back(pin);
        return pin;
    }
    // Builds a type without a format block. An output made from it still compares subtypes, so
    // with the default a peer has to propose GUID_NULL as the subtype to match.
    static CMediaType Plain(const GUID& major, const GUID& sub = GUID_NULL) {
        CMediaType mt;
        mt.SetType(&major);
        mt.SetSubtype(&sub);
        return mt;
    }

    CCritSec m_lock;
    // Declared after m_lock so that it is destroyed first: the pins hold the address of that lock
    // and must be gone before it is.
    std::vector<std::unique_ptr<CBasePin>> m_pins;
};

// Builds a 720 x 480 video type that each output can then narrow or change through its own format
// calls.
CMediaType VideoType(const GUID& sub, DWORD fourcc, int bits) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER vih{};
    // In units of 100 ns: 10,000,000 / 333,667 is about 29.97 frames a second.
    vih.AvgTimePerFrame = 333667;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 720;
    vih.bmiHeader.biHeight = 480;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(bits);
    vih.bmiHeader.biCompression = fourcc;
    // Multiplying before dividing keeps the half bytes: 12 bits give 518,400 bytes and 16 bits
    // give 691,200. Taking bits / 8 first would turn 12 bits into 1 byte.
    vih.bmiHeader.biSizeImage = 720 * 480 * static_cast<DWORD>(bits) / 8;
    // SetFormat copies the block, so the local header may go out of scope.
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
    return mt;
}

// The codec: analog video in; the MPEG elementary streams and the video port out; picture controls and the
// decoder's standard.
class CNubisCodec : public CNubisFilter, public IAMVideoProcAmp, public IAMAnalogVideoDecoder {
public:
    // The calls below number the pins: 0 analog input, 1 video stream, 2 audio stream, 3 video
    // port. The two streams are in the capture category and configurable, and the video stream
    // alone has compression controls. The video port is in the preview category with a fixed
    // format.
    CNubisCodec(LPUNKNOWN unk, HRESULT* phr) : CNubisFilter(TEXT("Nubis DVstria Codec"), unk, CLSID_NubisCodec, phr) {
        AddInput(u"Analog Video In", MEDIATYPE_AnalogVideo, phr);
        AddOutput(u"Video PES", VideoType(MEDIASUBTYPE_MPEG2_VIDEO_FIXTURE(), kMpeg2Fourcc, 12), phr,
                  &PIN_CATEGORY_CAPTURE, true, true);
        CMediaType audio;
        audio.SetType(&MEDIATYPE_Audio);
        audio.SetSubtype(&MEDIASUBTYPE_PCM);
        audio.SetFormatType(&FORMAT_WaveFormatEx);
        // The fields depend on each other: 2 channels of 16 bits make 4 bytes a block, and 48,000
        // blocks of 4 bytes make 192,000 bytes a second. Change them together.
        WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        audio.SetFormat(reinterpret_cast<BYTE*>(&w), sizeof w);
        AddOutput(u"Audio PES", audio, phr, &PIN_CATEGORY_CAPTURE, true);
        AddOutput(u"VP", VideoType(MEDIASUBTYPE_YUY2, 0x32595559, 16), phr, &PIN_CATEGORY_PREVIEW);
    }
    // Returns by value. The temporary lives until the VideoType call in the constructor has
    // finished, and by then the subtype has been copied.
    static GUID MEDIASUBTYPE_MPEG2_VIDEO_FIXTURE() {
        return {0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMVideoProcAmp)
            return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
        if (riid == IID_IAMAnalogVideoDecoder)
            return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), ppv);
        return CNubisFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    // IAMVideoProcAmp: brightness, contrast, hue, saturation from 0 to 10000.
    STDMETHODIMP GetRange(LONG p, LONG* mn, LONG* mx, LONG* step, LONG* def, LONG* caps) override {
        // The property number is also the index into m_amp, so the same test guards the array in
        // Set and Get.
        if (p < 0 || p > 3)
            return E_PROP_ID_UNSUPPORTED;
        *mn = 0;
        *mx = 10000;
        *step = 1;
        *def = 5000;
        *caps = VideoProcAmp_Flags_Manual;
        return S_OK;
    }
    // The property is judged before the value: property 4 with value 20000 gives
    // E_PROP_ID_UNSUPPORTED. The flags argument is ignored, and Get reports manual control
    // regardless.
    STDMETHODIMP Set(LONG p, LONG v, LONG) override {
        if (p < 0 || p > 3)
            return E_PROP_ID_UNSUPPORTED;
        if (v < 0 || v > 10000)
            return E_INVALIDARG;
        m_amp[p] = v;
        return S_OK;
    }
    STDMETHODIMP Get(LONG p, LONG* v, LONG* flags) override {
        if (p < 0 || p > 3)
            return E_PROP_ID_UNSUPPORTED;
        *v = m_amp[p];
        *flags = VideoProcAmp_Flags_Manual;
        return S_OK;
    }

    // IAMAnalogVideoDecoder: NTSC M or PAL B.
    STDMETHODIMP get_AvailableTVFormats(LONG* f) override { return f ? (*f = 0x1 | 0x10, S_OK) : E_POINTER; }
    // Takes exactly one standard. The available formats are reported as the mask 0x11, but passing
    // that mask back here is refused.
    STDMETHODIMP put_TVFormat(LONG f) override { return f == 0x1 || f == 0x10 ? (m_format = f, S_OK) : E_INVALIDARG; }
    STDMETHODIMP get_TVFormat(LONG* f) override { return f ? (*f = m_format, S_OK) : E_POINTER; }
    STDMETHODIMP get_HorizontalLocked(LONG* l) override { return l ? (*l = 1, S_OK) : E_POINTER; }
    STDMETHODIMP put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_VCRHorizontalLocking(LONG*) override { return E_NOTIMPL; }
    // Follows the standard set by put_TVFormat: 625 lines after 0x10, 525 after 0x1.
    STDMETHODIMP get_NumberOfLines(LONG* n) override {
        return n ? (*n = m_format == 0x10 ? 625 : 525, S_OK) : E_POINTER;
    }
    STDMETHODIMP put_OutputEnable(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutputEnable(LONG*) override { return E_NOTIMPL; }

private:
    // Starts at the default that GetRange reports; keep the two in step.
    LONG m_amp[4] = {5000, 5000, 5000, 5000};
    LONG m_format = 0x1;
};

// The tuner: analog video and audio out; channels 2 to 69, a signal on every channel below 70.
class CNubisTuner : public CNubisFilter, public IAMTVTuner {
public:
    CNubisTuner(LPUNKNOWN unk, HRESULT* phr) : CNubisFilter(TEXT("Nubis DVstria TvTuner"), unk, CLSID_NubisTuner, phr) {
        AddOutput(u"Analog Video", Plain(MEDIATYPE_AnalogVideo), phr);
        AddOutput(u"Analog Audio", Plain(MEDIATYPE_AnalogAudio), phr);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // IAMTVTuner derives from IAMTuner, so one pointer serves both ids.
        if (riid == IID_IAMTVTuner || riid == IID_IAMTuner)
            return GetInterface(static_cast<IAMTVTuner*>(this), ppv);
        return CNubisFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    // A refused channel leaves the current one tuned. The two subchannel arguments are ignored,
    // which is why get_Channel answers with the default marker -1 for them.
    STDMETHODIMP put_Channel(LONG c, LONG, LONG) override {
        if (c < 2 || c > 69)
            return E_INVALIDARG;
        m_channel = c;
        return S_OK;
    }
    STDMETHODIMP get_Channel(LONG* c, LONG* v, LONG* a) override {
        if (!c)
            return E_POINTER;
        *c = m_channel;
        if (v)
            *v = -1;
        if (a)
            *a = -1;
        return S_OK;
    }
    // The same limits are written out in put_Channel and AutoTune; a change to the range must
    // reach all three.
    STDMETHODIMP ChannelMinMax(LONG* mn, LONG* mx) override {
        if (!mn || !mx)
            return E_POINTER;
        *mn = 2;
        *mx = 69;
        return S_OK;
    }
    // The country is stored for the getter and does not change the channel range or the
    // frequencies.
    STDMETHODIMP put_CountryCode(LONG c) override { return c < 0 ? E_INVALIDARG : (m_country = c, S_OK); }
    STDMETHODIMP get_CountryCode(LONG* c) override { return c ? (*c = m_country, S_OK) : E_POINTER; }
    STDMETHODIMP put_TuningSpace(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_TuningSpace(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Logon(HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP Logout() override { return E_NOTIMPL; }
    STDMETHODIMP SignalPresent(LONG* s) override { return s ? (*s = AMTUNER_SIGNALPRESENT, S_OK) : E_POINTER; }
    // TV is the one mode, so there is nothing to store and get_Mode can answer with a constant.
    STDMETHODIMP put_Mode(AMTunerModeType m) override { return m == AMTUNER_MODE_TV ? S_OK : E_INVALIDARG; }
    STDMETHODIMP get_Mode(AMTunerModeType* m) override { return m ? (*m = AMTUNER_MODE_TV, S_OK) : E_POINTER; }
    STDMETHODIMP GetAvailableModes(LONG* m) override { return m ? (*m = AMTUNER_MODE_TV, S_OK) : E_POINTER; }
    STDMETHODIMP RegisterNotificationCallBack(IAMTunerNotification*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP UnRegisterNotificationCallBack(IAMTunerNotification*) override { return E_NOTIMPL; }
    STDMETHODIMP get_AvailableTVFormats(LONG* f) override { return f ? (*f = 0x11, S_OK) : E_POINTER; }
    STDMETHODIMP get_TVFormat(LONG* f) override { return f ? (*f = 0x1, S_OK) : E_POINTER; }
    // Besides reporting a signal, a successful call tunes to the channel, as put_Channel would. On
    // a channel outside the range, `found` and the current channel stay untouched.
    STDMETHODIMP AutoTune(LONG c, LONG* found) override {
        if (!found)
            return E_POINTER;
        if (c < 2 || c > 69)
            return E_INVALIDARG;
        *found = 1;
        m_channel = c;
        return S_OK;
    }
    STDMETHODIMP StoreAutoTune() override { return S_OK; }
    STDMETHODIMP get_NumInputConnections(LONG* n) override { return n ? (*n = 2, S_OK) : E_POINTER; }
    STDMETHODIMP put_InputType(LONG i, TunerInputType t) override {
        // Also guards the two-element m_inputType array. Setting an input's type does not select
        // that input; put_ConnectInput does.
        if (i < 0 || i > 1)
            return E_INVALIDARG;
        m_inputType[i] = t;
        return S_OK;
    }
    STDMETHODIMP get_InputType(LONG i, TunerInputType* t) override {
        if (!t)
            return E_POINTER;
        if (i < 0 || i > 1)
            return E_INVALIDARG;
        *t = m_inputType[i];
        return S_OK;
    }
    STDMETHODIMP put_ConnectInput(LONG i) override { return i < 0 || i > 1 ? E_INVALIDARG : (m_input = i, S_OK); }
    STDMETHODIMP get_ConnectInput(LONG* i) override { return i ? (*i = m_input, S_OK) : E_POINTER; }
    // Works in even steps of 6 MHz from channel 2: channel 2 gives 55,250,000 Hz, channel 3 gives
    // 61,250,000 and channel 69 gives 457,250,000, which still fits a LONG.
    STDMETHODIMP get_VideoFrequency(LONG* f) override {
        return f ? (*f = 55250000 + (m_channel - 2) * 6000000, S_OK) : E_POINTER;
    }
    // The same steps, 4.5 MHz above the picture: channel 2 gives 59,750,000 Hz.
    STDMETHODIMP get_AudioFrequency(LONG* f) override {
        return f ? (*f = 59750000 + (m_channel - 2) * 6000000, S_OK) : E_POINTER;
    }

private:
    LONG m_channel = 2, m_country = 1, m_input = 0;
    TunerInputType m_inputType[2] = {TunerInputCable, TunerInputCable};
};

// One analog audio input and one analog audio output, so that a graph can be wired through it. It
// adds no control interface and relies on CNubisFilter for everything else.
class CNubisTvAudio : public CNubisFilter {
public:
    CNubisTvAudio(LPUNKNOWN unk, HRESULT* phr)
        : CNubisFilter(TEXT("Nubis DVstria TvAudio"), unk, CLSID_NubisTvAudio, phr) {
        AddInput(u"TVAudio In", MEDIATYPE_AnalogAudio, phr);
        AddOutput(u"TVAudio Out", Plain(MEDIATYPE_AnalogAudio), phr);
    }
};

// The crossbar: inputs 0 composite, 1 S-video, 2 tuner video, 3 tuner audio, 4 line audio; outputs 0 video
// decoder, 1 audio decoder. Video goes only to video, audio only to audio.
class CNubisCrossbar : public CNubisFilter, public IAMCrossbar {
public:
    // Inputs come first, so GetPin(5) and GetPin(6) are outputs 0 and 1. The IAMCrossbar methods
    // instead count inputs and outputs separately from 0. A new pin also means changing
    // get_PinCounts, the limits in CanRoute, the type table and possibly m_routed.
    CNubisCrossbar(LPUNKNOWN unk, HRESULT* phr)
        : CNubisFilter(TEXT("Nubis DVstria Crossbar"), unk, CLSID_NubisCrossbar, phr) {
        AddInput(u"0: Video Composite In", MEDIATYPE_AnalogVideo, phr);
        AddInput(u"1: Video SVideo In", MEDIATYPE_AnalogVideo, phr);
        AddInput(u"2: Video Tuner In", MEDIATYPE_AnalogVideo, phr);
        AddInput(u"3: Audio Tuner In", MEDIATYPE_AnalogAudio, phr);
        AddInput(u"4: Audio Line In", MEDIATYPE_AnalogAudio, phr);
        AddOutput(u"0: Video Decoder Out", Plain(MEDIATYPE_AnalogVideo), phr);
        AddOutput(u"1: Audio Decoder Out", Plain(MEDIATYPE_AnalogAudio), phr);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAMCrossbar)
            return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
        return CNubisFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP get_PinCounts(LONG* outputs, LONG* inputs) override {
        if (!outputs || !inputs)
            return E_POINTER;
        *outputs = 2;
        *inputs = 5;
        return S_OK;
    }
    STDMETHODIMP CanRoute(LONG out, LONG in) override {
        if (out < 0 || out > 1 || in < 0 || in > 4)
            return E_INVALIDARG;
        // True when both sides are video or both are audio. Output 0 with input 2 compares true
        // with true, output 1 with input 3 false with false, and both give S_OK. Output 0 with
        // input 4 gives S_FALSE, which is a success code, so callers must compare with S_OK.
        return (out == 0) == (in <= 2) ? S_OK : S_FALSE;
    }
    STDMETHODIMP Route(LONG out, LONG in) override {
        HRESULT hr = CanRoute(out, in);
        // Turns the S_FALSE of CanRoute into a real failure; passed on as it is, a caller testing
        // SUCCEEDED would believe the route was made. Index errors go through unchanged, and the
        // earlier route stays in place either way.
        if (hr != S_OK)
            return FAILED(hr) ? hr : VFW_E_CANNOT_CONNECT;
        m_routed[out] = in;
        return S_OK;
    }
    STDMETHODIMP get_IsRoutedTo(LONG out, LONG* in) override {
        if (!in)
            return E_POINTER;
        if (out < 0 || out > 1)
            return E_INVALIDARG;
        *in = m_routed[out];
        return S_OK;
    }
    STDMETHODIMP get_CrossbarPinInfo(BOOL input, LONG index, LONG* related, LONG* type) override {
        if (!related || !type)
            return E_POINTER;
        // The order must match the AddInput calls in the constructor, because the index is the
        // input number.
        static const LONG kInputs[] = {PhysConn_Video_Composite, PhysConn_Video_SVideo, PhysConn_Video_Tuner,
                                       PhysConn_Audio_Tuner, PhysConn_Audio_Line};
        // `input` chooses which numbering `index` belongs to. Related pins are the sound and
        // picture of one source: tuner inputs 2 and 3 name each other, as do the two outputs, and
        // the remaining inputs report -1 for none.
        if (input) {
            if (index < 0 || index > 4)
                return E_INVALIDARG;
            *type = kInputs[index];
            *related = index == 2 ? 3 : index == 3 ? 2 : -1;
        } else {
            if (index < 0 || index > 1)
                return E_INVALIDARG;
            *type = index == 0 ? PhysConn_Video_VideoDecoder : PhysConn_Audio_AudioDecoder;
            *related = index == 0 ? 1 : 0;
        }
        return S_OK;
    }

private:
    // Indexed by output: the tuner's video goes to output 0 and its audio to output 1, a pairing
    // CanRoute accepts. Route can replace an entry but not clear it, so both outputs stay routed.
    LONG m_routed[2] = {2, 3};
};

// The multiplexer: the two elementary streams in, one stream out; its rate limit.
class CNubisMux : public CNubisFilter, public IDVsMuxControl {
public:
    // The inputs check the major type alone, so the codec's video and audio outputs both fit
    // without matching subtypes.
    CNubisMux(LPUNKNOWN unk, HRESULT* phr) : CNubisFilter(TEXT("Nubis Mux"), unk, CLSID_NubisMux, phr) {
        AddInput(u"Video", MEDIATYPE_Video, phr);
        AddInput(u"Audio", MEDIATYPE_Audio, phr);
        AddOutput(u"Output", Plain(MEDIATYPE_Stream), phr);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IDVsMuxControl)
            return GetInterface(static_cast<IDVsMuxControl*>(this), ppv);
        return CNubisFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    // Accepts 1 to 15,000,000; zero and negative rates are refused and the earlier limit stays.
    STDMETHODIMP SetMaxVideoRate(LONG rate) override {
        if (rate <= 0 || rate > 15000000)
            return E_INVALIDARG;
        m_rate = rate;
        return S_OK;
    }
    STDMETHODIMP GetMaxVideoRate(LONG* rate) override { return rate ? (*rate = m_rate, S_OK) : E_POINTER; }

private:
    LONG m_rate = 6000000;
};

// Gives each filter class the plain function pointer the factory table needs. A failure inside a
// constructor travels back through `phr`, and the caller is the one to check it and dispose of the
// object.
template <class T> CUnknown* Create(LPUNKNOWN unk, HRESULT* phr) {
    return new T(unk, phr);
}

const AMOVIESETUP_MEDIATYPE kAny[] = {{&GUID_NULL, &GUID_NULL}};
// A placeholder for registration: one output pin of unspecified type, shared by the five filters.
// The real pins come from the constructors, so adding a pin there needs no change here.
const AMOVIESETUP_PIN kNoPins[] = {
    {const_cast<LPWSTR>(u"Pin"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAny}};
// MERIT_DO_NOT_USE keeps the graph builder from picking the filter by itself while connecting
// pins; a client has to ask for it.
const AMOVIESETUP_FILTER kCodec = {&CLSID_NubisCodec, u"Nubis DVstria Codec",         MERIT_DO_NOT_USE, 1,
                                   kNoPins,           &CLSID_VideoInputDeviceCategory};
const AMOVIESETUP_FILTER kTuner = {&CLSID_NubisTuner, u"Nubis DVstria TvTuner", MERIT_DO_NOT_USE, 1,
                                   kNoPins,           &KSCATEGORY_TVTUNER};
const AMOVIESETUP_FILTER kTvAudio = {&CLSID_NubisTvAudio, u"Nubis DVstria TvAudio", MERIT_DO_NOT_USE, 1, kNoPins,
                                     &KSCATEGORY_TVAUDIO};
const AMOVIESETUP_FILTER kCrossbar = {&CLSID_NubisCrossbar, u"Nubis DVstria Crossbar", MERIT_DO_NOT_USE, 1, kNoPins,
                                      &KSCATEGORY_CROSSBAR};
const AMOVIESETUP_FILTER kMux = {&CLSID_NubisMux, u"Nubis Mux", MERIT_DO_NOT_USE, 1, kNoPins, nullptr};

} // namespace

// The DirectShow base classes find this table and g_cTemplates by these exact names, so both must
// stay outside the unnamed namespace. An entry links a class id to its Create function and to its
// registration data.
CFactoryTemplate g_Templates[] = {
    {u"Nubis DVstria Codec", &CLSID_NubisCodec, Create<CNubisCodec>, nullptr, &kCodec},
    {u"Nubis DVstria TvTuner", &CLSID_NubisTuner, Create<CNubisTuner>, nullptr, &kTuner},
    {u"Nubis DVstria TvAudio", &CLSID_NubisTvAudio, Create<CNubisTvAudio>, nullptr, &kTvAudio},
    {u"Nubis DVstria Crossbar", &CLSID_NubisCrossbar, Create<CNubisCrossbar>, nullptr, &kCrossbar},
    {u"Nubis Mux", &CLSID_NubisMux, Create<CNubisMux>, nullptr, &kMux},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

// Registration works through g_Templates, so a filter added there is registered and removed
// without changes here. The C linkage and default visibility keep the plain name that a loader
// looks up.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
