// Snapshots and the settings the panels change on the device at once: the picture taken now or after its delay,
// converted, scaled and written under the next free name with the shutter shown; its JPEG quality, the picture
// controls and the recording preset.
#include "Command.h"

#include "2PassScale.h"
#include "BilinearFilter.h"
#include "DataRGBTRIPLE.h"

#include "SnapShotOverlay.h"
#include "SnapShotShutterOverlay.h"
#include "SnapshotDelayOverlay.h"
#include "VideoPlaybackDevice.h"
#include "core/Exceptions.h"
#include "core/IncrementalFileNaming.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"

#include "RecordSettings.h"
#include "SnapshotSettings.h"
#include "SnapshotToolbox.h"
#include "TelvioIds.h"
#include "imaging/Image.h"
#include "panels/ImageSettings.h"

#include <gdi/wingdi.h>
#include <user/winuser.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The shift that brings a colour mask's field to the top of a byte: positive to the right, negative to the left.
int MaskShift(DWORD mask) {
    // An empty mask has no set bit, so the first loop below would never end on it.
    if (!mask)
        return 0;
    int count = 0;
    // Counts the zero bits under the field, then takes one off for each step that lifts the
    // field's top bit to bit 7. The mask 0xF800 goes down 11 steps to 0x1F and up 3 to 0xF8,
    // giving 8; 0x001F goes down none and up 3, giving -3.
    while (!(mask & 1)) {
        mask >>= 1;
        ++count;
    }
    while (!(mask & 0x80)) {
        mask <<= 1;
        --count;
    }
    return count;
}

// The bits under a narrow field stay zero: a full five-bit blue of 31, shifted left by 3, gives
// 248 and not 255.
BYTE MaskedByte(DWORD pixel, DWORD mask, int shift) {
    const DWORD field = pixel & mask;
    return static_cast<BYTE>(shift >= 0 ? field >> shift : field << -shift);
}

} // namespace

// Rounds the bits of a row up to whole 32-bit words and gives the result in bytes. Five pixels of
// 24 bits are 120 bits, which take four words, so 16 bytes for 15 bytes of colour.
DWORD CCommand::DibStride(LONG width, WORD bitCount) {
    return (static_cast<DWORD>(width) * bitCount + 31) / 32 * 4;
}

// Source rows are found by their padded stride, target rows are packed at three bytes a pixel. The
// target must therefore hold width * height * 3 bytes. The order of the rows is kept.
void CCommand::ConvertBitfieldsTo24(const BYTE* source, DWORD stride, LONG width, LONG height, const DWORD masks[3],
                                    BYTE* target) {
    const int red = MaskShift(masks[0]), green = MaskShift(masks[1]), blue = MaskShift(masks[2]);
    for (LONG y = 0; y < height; ++y) {
        const BYTE* in = source + static_cast<size_t>(y) * stride;
        BYTE* out = target + static_cast<size_t>(y) * width * 3;
        for (LONG x = 0; x < width; ++x) {
            // The low byte of a 16-bit pixel comes first. The target gets blue, green and red in
            // that order, as a 24-bit DIB stores them.
            const DWORD pixel = static_cast<DWORD>(in[2 * x] | (in[2 * x + 1] << 8));
            out[3 * x + 2] = MaskedByte(pixel, masks[0], red);
            out[3 * x + 1] = MaskedByte(pixel, masks[1], green);
            out[3 * x] = MaskedByte(pixel, masks[2], blue);
        }
    }
}

// Takes no stride, so the source rows must be packed without padding. The array returned belongs
// to the caller, who frees it with delete[]; null means that the scaling failed.
BYTE* CCommand::ScaleTo(const BYTE* source, UINT srcWidth, UINT srcHeight, UINT dstWidth, UINT dstHeight) {
    C2PassScale<CBilinearFilter, CDataRGBTRIPLE> scaler(nullptr);
    BYTE* scaled = scaler.ScaleImage(source, srcWidth, srcHeight, dstWidth, dstHeight);
    if (!scaled)
        TRACE_ERROR("CCommand::ScaleTo -> Scaling failed\n");
    return scaled;
}

// For a jpg name the width goes up to a multiple of 16 and the height to a multiple of 8, each at
// least 32: 100 x 50 becomes 112 x 56. A side of zero becomes 32 as well. Other names keep the
// size as set.
CSize CCommand::SnapshotTargetSize(CSize size, const CString& fileName) {
    if (fileName.Right(3) == "jpg") {
        size.cx = (size.cx + 15) / 16 * 16;
        size.cy = (size.cy + 7) / 8 * 8;
        if (size.cx < 32)
            size.cx = 32;
        if (size.cy < 32)
            size.cy = 32;
    }
    return size;
}

// Each refusal on the way throws to the catch-all at the end, which only logs. Callers thus learn
// nothing of a failure, and the device context and the bitmap are given back on both paths.
void CCommand::Snapshot() {
    CDC* dc = nullptr;
    HBITMAP bitmap = nullptr;
    try {
        if (!m_pPlaybackDevice || !m_pSnapshotSettings)
            throw CKestoException();
        unsigned int size = 0;
        // Called without a buffer to learn the size, then again with a buffer of that size.
        m_pPlaybackDevice->GetStillImage(&size, nullptr, 0, 0);
        if (size < sizeof(BITMAPINFOHEADER))
            throw CKestoException();
        std::vector<BYTE> still(size);
        m_pPlaybackDevice->GetStillImage(&size, reinterpret_cast<char*>(still.data()), 0, 0);
        // The second call gets the size by address too, so it is checked once more: the later
        // bounds check relies on it being no larger than the buffer.
        if (size < sizeof(BITMAPINFOHEADER) || size > still.size())
            throw CKestoException();
        dc = GetDC();

        BITMAPINFOHEADER header{};
        std::memcpy(&header, still.data(), sizeof header);
        // Two layouts go on from here: 16-bit pixels with colour masks, and plain 24-bit pixels.
        // Anything else is refused.
        const bool bitfields = header.biCompression == BI_BITFIELDS && header.biBitCount == 16;
        if (!bitfields && !(header.biCompression == BI_RGB && header.biBitCount == 24))
            throw CKestoException();
        const LONG width = header.biWidth, height = header.biHeight;
        // A negative height, which marks a DIB stored from the top down, is refused too. The upper
        // limit keeps the buffer sizes computed below within bounds.
        if (width <= 0 || height <= 0 || width > kMaxSnapshotSide || height > kMaxSnapshotSide)
            throw CKestoException();
        // Only a note in the log; the snapshot goes on.
        if (width % 4)
            TRACE_ERROR("CCommand::Snapshot -> The still image isn't dword align for the ScaleTo function\n");

        const CString fileName = m_pSnapshotSettings->GetFileName();
        const CSize target = SnapshotTargetSize(m_pSnapshotSettings->GetCurrentSize(), fileName);
        // Tested after the rounding for jpg, which can lift a side over the limit.
        if (target.cx <= 0 || target.cy <= 0 || target.cx > kMaxSnapshotSide || target.cy > kMaxSnapshotSide) {
            TRACE_ERROR("CCommand::Snapshot -> The snapshot size %ld x %ld is out of range\n",
                        static_cast<long>(target.cx), static_cast<long>(target.cy));
            throw CKestoException();
        }

        // The rows of the still are padded to whole double words: each is read by its stride, whatever the width.
        const size_t offset = header.biSize + (bitfields ? 3 * sizeof(DWORD) : 0);
        const DWORD stride = DibStride(width, header.biBitCount);
        // The header, the masks and all the rows must lie inside the still before any pixel is
        // read. For 640 x 480 at 16 bits with a 40-byte header that is 40 + 12 + 1280 * 480 =
        // 614452 bytes.
        if (header.biSize < sizeof header || offset + static_cast<size_t>(stride) * height > size)
            throw CKestoException();
        std::vector<BYTE> packed(static_cast<size_t>(width) * height * 3);
        if (bitfields) {
            DWORD masks[3] = {};
            // The three masks follow the header directly, in the order red, green, blue that
            // ConvertBitfieldsTo24 expects.
            std::memcpy(masks, still.data() + header.biSize, sizeof masks);
            ConvertBitfieldsTo24(still.data() + offset, stride, width, height, masks, packed.data());
        } else {
            for (LONG y = 0; y < height; ++y)
                std::memcpy(packed.data() + static_cast<size_t>(y) * width * 3,
                            still.data() + offset + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 3);
        }
        // Held by a smart pointer, so that a throw further down still frees the array.
        std::unique_ptr<BYTE[]> scaled(ScaleTo(packed.data(), static_cast<UINT>(width), static_cast<UINT>(height),
                                               static_cast<UINT>(target.cx), static_cast<UINT>(target.cy)));
        if (!scaled)
            throw CKestoException();

        // Starts from the still's header and then sets what differs. The masks are gone, so the
        // pixels follow the 40 bytes of the header at once, and a zero image size is allowed for
        // uncompressed pixels.
        BITMAPINFOHEADER out = header;
        out.biSize = sizeof out;
        out.biWidth = target.cx;
        out.biHeight = target.cy;
        out.biPlanes = 1;
        out.biBitCount = 24;
        out.biCompression = BI_RGB;
        out.biSizeImage = 0;
        out.biXPelsPerMeter = out.biYPelsPerMeter = 0;
        out.biClrUsed = out.biClrImportant = 0;
        const size_t row = static_cast<size_t>(target.cx) * 3;
        const DWORD outStride = DibStride(target.cx, 24);
        // Filled with zeros, so the padding at the end of each row is defined. A width of 101 has
        // rows of 303 bytes in a stride of 304.
        std::vector<BYTE> dib(sizeof out + static_cast<size_t>(outStride) * target.cy, 0);
        std::memcpy(dib.data(), &out, sizeof out);
        // Without padding one copy does for the whole picture; the widths rounded for jpg,
        // multiples of 16, come this way.
        if (row == outStride)
            std::memcpy(dib.data() + sizeof out, scaled.get(), row * target.cy);
        else
            for (LONG y = 0; y < target.cy; ++y)
                std::memcpy(dib.data() + sizeof out + static_cast<size_t>(y) * outStride,
                            scaled.get() + static_cast<size_t>(y) * row, row);

        bitmap = ::CreateDIBitmap(dc->GetSafeHdc(), &out, CBM_INIT, dib.data() + sizeof out,
                                  reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
        if (bitmap) {
            CImage image(&bitmap, m_pSnapshotSettings->GetQuality());
            if (RefuseUnusableName(fileName, IDS_SNAPSHOT_REFUSED, CSnapshotToolbox::kToolboxID))
                throw CKestoException();
            CIncrementalFileNaming naming(fileName);
            const CString name = naming.GetIncrementedFilename();
            // The setting's name is tested first, then the numbered name made from it. Either
            // refusal throws before anything is written and before the shutter starts.
            if (RefuseUnwritableFile(name, dib.size(), IDS_SNAPSHOT_REFUSED, CSnapshotToolbox::kToolboxID))
                throw CKestoException();
            image.WriteFile(name);
            // Kept for OnShutterTimer, which shows this name once the shutter has opened again.
            m_strSnapshotFile = name;
            m_bShutterClosing = 1;
            m_nShutterValue = 0;
            StartTimer(kShutterTimer, 10);
        } else {
            TRACE_ERROR("CCommand::Snapshot -> Snapshot failed\n");
        }
    } catch (...) {
        TRACE_ERROR("CCommand::Snapshot -> Snapshot failed\n");
    }
    if (dc)
        ReleaseDC(dc);
    if (bitmap)
        ::DeleteObject(bitmap);
}

// Timer 180: the bars close to 100 and open again to 0, then the picture's name shows.
void CCommand::OnShutterTimer() {
    if (!m_pPlaybackDevice) {
        StopTimer(kShutterTimer);
        return;
    }
    // From 0 the ticks give 50, 100, 50 and 0. The direction turns on reaching 100, so the closed
    // shutter is drawn once, and the fourth tick ends the run.
    m_nShutterValue += m_bShutterClosing ? 50 : -50;
    if (m_bShutterClosing && m_nShutterValue >= 100)
        m_bShutterClosing = 0;
    try {
        m_pPlaybackDevice->AddOverlayItem(new CSnapShotShutterOverlay(m_nShutterValue));
        if (!m_bShutterClosing && m_nShutterValue <= 0) {
            StopTimer(kShutterTimer);
            m_bResultsOverlayShown = 1;
            m_pPlaybackDevice->AddOverlayItem(new CSnapShotOverlay(m_strSnapshotFile));
        }
    } catch (const CBaseException&) {
        // Stopped here too, or the same failure would come back with each tick.
        StopTimer(kShutterTimer);
        TRACE_ERROR("CCommand::OnTimer -> The snapshot shutter cannot be shown\n");
    }
}

// Timer 110: the seconds left are shown, and at 0 the picture is taken.
void CCommand::OnSnapshotDelayTimer() {
    try {
        // A countdown of 3 shows 3, 2 and 1 on the first three ticks; the fourth takes the
        // picture.
        if (m_nSnapshotCountdown > 0) {
            m_pPlaybackDevice->AddOverlayItem(new CSnapshotDelayOverlay(m_nSnapshotCountdown));
            --m_nSnapshotCountdown;
            return;
        }
        // Stopped before the picture is taken, so that a further tick cannot take a second one.
        StopTimer(kSnapshotDelayTimer);
        Snapshot();
    } catch (const CBaseException&) {
        StopTimer(kSnapshotDelayTimer);
        TRACE_ERROR("CCommand::OnTimer -> The snapshot countdown cannot be shown\n");
    }
}

void CCommand::HandleCommandSnapshotMsg(CCommandSnapshotMsg* message) {
    if (!m_mode.CanSnapshot() || !m_pSnapshotSettings) {
        Dispatch(message);
        return;
    }
    // A second request while the countdown runs starts it again.
    const long delay = m_pSnapshotSettings->GetDelay();
    // Held between 0 and 3600 seconds; a negative delay counts as none and the picture is taken at
    // once.
    m_nSnapshotCountdown = delay > 0 ? static_cast<int>(delay > 3600 ? 3600 : delay) : 0;
    if (m_nSnapshotCountdown == 0) {
        // A countdown left from an earlier request ends here, or it would take another picture
        // later.
        StopTimer(kSnapshotDelayTimer);
        Snapshot();
    } else {
        StopTimer(kSnapshotDelayTimer);
        StartTimer(kSnapshotDelayTimer, 1000);
    }
}

void CCommand::HandleCommandSnapshotQualityMsg(CCommandSnapshotQualityMsg* message) {
    try {
        if (!m_pSnapshotSettings)
            throw CSnapshotSettingsException();
        // A quality outside 0 to 1 is refused rather than stored.
        const float quality = message->GetQuality();
        // Written as a negated range test so that a NaN, which fails every comparison, is refused
        // as well.
        if (!(quality >= 0.0f && quality <= 1.0f))
            throw CSnapshotSettingsException();
        m_pSnapshotSettings->SetQuality(quality);
        message->SetAccepted();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to change snapshot quality\n");
    }
}

void CCommand::HandleCommandProcAmpControlMsg(CCommandProcAmpControlMsg* message) {
    try {
        if (!m_pImageSettings)
            throw CImageSettingsException();
        const int control = message->GetControl();
        // Tested while still signed: after the cast a negative number would become a huge index.
        if (control < 0 || control >= CImageSettings::kControls)
            throw CImageSettingsException();
        m_pPlaybackDevice->SetVideoProcAmp(static_cast<unsigned>(control), message->GetValue());
        // Read back from the device, so the message and the settings both hold the value it
        // reports and not merely the one asked for.
        const float taken = m_pPlaybackDevice->GetVideoProcAmp(static_cast<unsigned>(control));
        message->SetValue(taken);
        m_pImageSettings->SetProcAmp(control, taken);
        message->SetAccepted();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to change video proc amps\n");
    }
}

void CCommand::HandleCommandLoadPresetMsg(CCommandLoadPresetMsg* message) {
    if (m_pRecordSettings && !m_pRecordSettings->SetCurrentPreset(message->GetPresetName()))
        TRACE_ERROR("CCommand::HandleCommandLoadPresetMsg -> No record preset \"%s\"\n",
                    static_cast<LPCSTR>(message->GetPresetName()));
    // Passed on even when the preset was not found; that case is only logged and nobody is told of
    // it here.
    Dispatch(message);
}
