/*
 * Drives a property page that picks the capture pin's format and frame size and shows its frame
 * counts on a timer. SetObjects walks from the given object to its filter, the Capture pin and the
 * pin's IAMStreamConfig, then ReadCurrentFormat turns the pin's format into the list indexes
 * m_format and m_size. OnCommand changes only these indexes; the pin is written in Apply alone,
 * which fetches the current media type, alters it and sets it again. The size tables, SizeIndexOf,
 * FillSizeList and Apply share one index scheme, so a change to one has to be matched in the
 * others.
 */
#include "VideoCaptureProperties.h"

#include "dshow/amvideo.h"
#include "dshow/uuids.h"
#include "resource.h"
#include "user/commctrl.h"
#include "user/dialogs.h"
#include "vtfilters/LinkType.h"

#include <new>

namespace {

// The longest label, "704x576 PAL/SECAM", takes 18 bytes with its null, within the 20; two 4-byte
// LONGs bring the row to 28.
struct SizeRow {
    char label[20];
    LONG width, height;
};
static_assert(sizeof(SizeRow) == 28, "a size row is 28 bytes");

const SizeRow k525Lines[4] = {
    {"176x120 NTSC", 176, 120}, {"352x240 NTSC", 352, 240}, {"352x480 NTSC", 352, 480}, {"704x480 NTSC", 704, 480}};
const SizeRow k625Lines[4] = {{"176x144 PAL/SECAM", 176, 144},
                              {"352x288 PAL/SECAM", 352, 288},
                              {"352x576 PAL/SECAM", 352, 576},
                              {"704x576 PAL/SECAM", 704, 576}};
const SizeRow kSquare[4] = {{"160x120", 160, 120}, {"320x240", 320, 240}, {"480x480", 480, 480}, {"640x480", 640, 480}};

// These are also list positions: OnInitDialog adds kFormatNames in this order and OnCommand stores
// the selection straight into m_format, so numbers, names and list order must agree.
constexpr int kMotionJpeg = 0, kYuy2 = 1, kRgb = 2;
const char* const kFormatNames[] = {"Motion JPEG", "Uncompressed YUY2", "Uncompressed RGB"};
constexpr UINT_PTR kStatisticsTimer = 1;

} // namespace

CUnknown* CVideoCaptureProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CVideoCaptureProperties(outer, phr);
    if (!page && phr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CVideoCaptureProperties::CVideoCaptureProperties(LPUNKNOWN outer, HRESULT* phr)
    : CInteracePropertyPage("Capture Attributes", outer, phr) {}

CVideoCaptureProperties::~CVideoCaptureProperties() {
    ReleaseInterfaces();
}

void CVideoCaptureProperties::ReleaseInterfaces() {
    // Each pointer is nulled once released, so repeated calls from SetObjects and the destructor
    // release nothing twice.
    for (IUnknown** held : {reinterpret_cast<IUnknown**>(&m_config), reinterpret_cast<IUnknown**>(&m_dropped),
                            reinterpret_cast<IUnknown**>(&m_pin), reinterpret_cast<IUnknown**>(&m_filter),
                            reinterpret_cast<IUnknown**>(&m_procAmp)})
        if (*held) {
            (*held)->Release();
            *held = nullptr;
        }
}

int CVideoCaptureProperties::GetDialogId() {
    return IDD_VIDEO_CAPTURE;
}

STDMETHODIMP CVideoCaptureProperties::GetPageInfo(PROPPAGEINFO* info) {
    return FillPageInfo(info, "Capture Setup");
}

// Outside RGB the width decides, and only 352 needs the height too: 352x240 gives 1, 352x480 and
// 352x576 give 2. Square sizes start at 4, so 640 gives 7, and an unlisted width falls to 4, the
// 160x120 row.
int CVideoCaptureProperties::SizeIndexOf(int format, LONG width, LONG height) {
    // RGB offers only the two smallest square sizes; any other width is shown as the second.
    if (format == kRgb)
        return width == 160 ? 0 : 1;
    switch (width) {
    case 176:
        return 0;
    case 352:
        return height == 480 || height == 576 ? 2 : 1;
    case 704:
        return 3;
    case 320:
        return 5;
    case 480:
        return 6;
    case 640:
        return 7;
    default:
        return 4;
    }
}

HRESULT CVideoCaptureProperties::ReadCurrentFormat() {
    AM_MEDIA_TYPE* type = nullptr;
    HRESULT hr = m_config->GetFormat(&type);
    if (FAILED(hr))
        return hr;
    if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) {
        if (type)
            DeleteMediaType(type);
        return E_UNEXPECTED;
    }
    // bmi refers into the media type's format block, so both indexes are worked out before
    // DeleteMediaType frees it.
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    // Whatever is neither YUY2 nor dmb1 is treated as RGB.
    m_format = bmi.biCompression == FOURCC_YUY2 ? kYuy2 : bmi.biCompression == FOURCC_dmb1 ? kMotionJpeg : kRgb;
    m_size = SizeIndexOf(m_format, bmi.biWidth, bmi.biHeight);
    DeleteMediaType(type);
    return S_OK;
}

STDMETHODIMP CVideoCaptureProperties::SetObjects(ULONG count, LPUNKNOWN* objects) {
    if (count == 1) {
        if (!objects || !objects[0])
            return E_POINTER;
        // The old interfaces go first, so the queries below fill null members; if a required step
        // fails, none are kept.
        ReleaseInterfaces();
        HRESULT hr = objects[0]->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&m_procAmp));
        if (SUCCEEDED(hr))
            hr = objects[0]->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_filter));
        if (SUCCEEDED(hr))
            hr = m_filter->FindPin(u"Capture", &m_pin);
        if (SUCCEEDED(hr))
            hr = m_pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&m_config));
        if (SUCCEEDED(hr)) {
            // Frame counts are optional: without this interface the page still opens and shows
            // zeros.
            if (FAILED(m_pin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&m_dropped))))
                m_dropped = nullptr;
            hr = ReadCurrentFormat();
        }
        if (FAILED(hr))
            ReleaseInterfaces();
        return hr;
    }
    if (count == 0) {
        // No format is put back here, since unapplied choices never reached the pin.
        if (!m_procAmp)
            return E_UNEXPECTED;
        ReleaseInterfaces();
    }
    return S_OK;
}

// Falls back to NTSC; the second assignment also discards whatever a failed call may have written.
LONG CVideoCaptureProperties::Standard() {
    LONG standard = kCardStandardNtsc;
    if (!m_procAmp || FAILED(m_procAmp->GetStandard(&standard)))
        standard = kCardStandardNtsc;
    return standard;
}

// Rows must be added in m_size order. Motion JPEG lists 4 rows, YUY2 those plus 4 square ones, RGB
// the first 2 square ones.
void CVideoCaptureProperties::FillSizeList() {
    HWND list = GetDlgItem(m_dialog, IDC_SIZE_LIST);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    auto add = [list](const SizeRow& row) { SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.label)); };
    if (m_format == kMotionJpeg || m_format == kYuy2) {
        const SizeRow* rows = Standard() == kCardStandardNtsc ? k525Lines : k625Lines;
        for (int i = 0; i < 4; ++i)
            add(rows[i]);
    }
    if (m_format == kYuy2 || m_format == kRgb) {
        add(kSquare[0]);
        add(kSquare[1]);
        if (m_format == kYuy2) {
            add(kSquare[2]);
            add(kSquare[3]);
        }
        // Going from YUY2 at 640x480, index 7, to RGB gives 1, which is 320x240 there.
        if (m_format == kRgb && m_size > 1)
            m_size = 1;
        EnableWindow(GetDlgItem(m_dialog, IDC_QUALITY), FALSE);
    }
    if (m_format == kMotionJpeg) {
        EnableWindow(GetDlgItem(m_dialog, IDC_QUALITY), TRUE);
        // Motion JPEG has no square rows, so 4 to 7 fall back to 1: 352x240 or 352x288.
        if (m_size > 3)
            m_size = 1;
    }
    if (m_size < 0)
        m_size = 1;
    // CB_SETCURSEL sends no CBN_SELCHANGE, so filling the list does not mark the page dirty.
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(m_size), 0);
}

void CVideoCaptureProperties::ShowStatistics() {
    LONG captured = 0, dropped = 0;
    if (!m_dropped || FAILED(m_dropped->GetNumNotDropped(&captured)))
        captured = 0;
    if (!m_dropped || FAILED(m_dropped->GetNumDropped(&dropped)))
        dropped = 0;
    SetDlgItemInt(m_dialog, IDC_CAPTURED, static_cast<UINT>(captured), TRUE);
    SetDlgItemInt(m_dialog, IDC_DROPPED, static_cast<UINT>(dropped), TRUE);
}

BOOL CVideoCaptureProperties::OnInitDialog(HWND dialog, HWND) {
    // FillSizeList and ShowStatistics work on m_dialog, so it is set first.
    m_dialog = dialog;
    HWND formats = GetDlgItem(dialog, IDC_FORMAT_LIST);
    for (const char* name : kFormatNames)
        SendMessageA(formats, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageA(formats, CB_SETCURSEL, static_cast<WPARAM>(m_format), 0);
    FillSizeList();
    // Asks for a tick every 30 ms, and only when there are counts to read.
    if (m_dropped)
        m_timer = SetTimer(dialog, kStatisticsTimer, 30, nullptr);
    ShowStatistics();
    return TRUE;
}

void CVideoCaptureProperties::OnDestroy() {
    if (m_timer && m_dialog)
        KillTimer(m_dialog, kStatisticsTimer);
    m_timer = 0;
}

void CVideoCaptureProperties::OnTimer(HWND dialog, UINT_PTR timer) {
    if (timer == kStatisticsTimer && dialog == m_dialog)
        ShowStatistics();
}

void CVideoCaptureProperties::OnCommand(int id, HWND control, int code) {
    if (code != CBN_SELCHANGE || (id != IDC_FORMAT_LIST && id != IDC_SIZE_LIST))
        return;
    SetDirty();
    const LRESULT selected = SendMessageA(control, CB_GETCURSEL, 0, 0);
    if (selected < 0)
        return;
    if (id == IDC_FORMAT_LIST) {
        m_format = static_cast<int>(selected);
        FillSizeList();
    } else {
        m_size = static_cast<int>(selected);
    }
}

STDMETHODIMP CVideoCaptureProperties::Apply() {
    if (!m_config)
        return E_UNEXPECTED;
    AM_MEDIA_TYPE* type = nullptr;
    // Starting from the pin's present type keeps the fields this page does not edit, such as the
    // frame rate.
    HRESULT hr = m_config->GetFormat(&type);
    if (FAILED(hr))
        return hr; // stays dirty: nothing was applied
    if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) {
        if (type)
            DeleteMediaType(type);
        return E_UNEXPECTED;
    }
    BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    switch (m_format) {
    case kMotionJpeg:
        type->subtype = MEDIASUBTYPE_dmb1;
        bmi.biCompression = FOURCC_dmb1;
        bmi.biBitCount = 24;
        break;
    case kYuy2:
        type->subtype = MEDIASUBTYPE_YUY2;
        bmi.biCompression = FOURCC_YUY2;
        bmi.biBitCount = 16;
        break;
    default:
        type->subtype = MEDIASUBTYPE_RGB565;
        bmi.biCompression = BI_RGB;
        bmi.biBitCount = 16;
        break;
    }
    // The index is held to the rows of the list shown, so it always names a row of the tables.
    int index = m_size + (m_format == kRgb ? 4 : 0);
    index = index < 0 ? 0 : index > 7 ? 7 : index;
    // RGB with size 1 gives index 5, kSquare[1], 320x240; YUY2 with size 2 gives 352x480 under
    // NTSC and 352x576 otherwise.
    const SizeRow& row =
        index >= 4 ? kSquare[index - 4] : (Standard() == kCardStandardNtsc ? k525Lines : k625Lines)[index];
    bmi.biWidth = row.width;
    bmi.biHeight = row.height;
    hr = m_config->SetFormat(type);
    // Freed before the result is tested, so success and failure both release it.
    DeleteMediaType(type);
    if (FAILED(hr))
        return hr; // stays dirty, so the frame keeps the page open
    SetClean();
    return S_OK;
}
