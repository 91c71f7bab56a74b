// The questions the panels and remotes ask: which inputs and recording formats the card offers, the source's
// aspect ratio, and what the loaded file is.
#include "Command.h"

#include "TelvioStrIds.h"

#include "VideoPlaybackDevice.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"

#include "RecordSettings.h"

#include <vfw/vfw.h>
#include <win32/file.h>

// Answers are written into the request object itself, and accepting it is the last step, so a
// sender that passes one to Receive can read the result when the call returns. When the mode
// cannot offer inputs, the source query is relayed unfilled instead. The format query also writes:
// it may move the stored record type to one it offers. File details come from the device or, for
// an AVI name, from the file's own header, while the byte size is read from disk in both cases.
void CCommand::HandleCommandQueryCaptureSourcesMsg(CCommandQueryCaptureSourcesMsg* message) {
    if (!m_mode.CanOfferInputs()) {
        Dispatch(message);
        return;
    }
    // Menus list the sources in this order: the tuner, then composite, then S-Video.
    if (m_pPlaybackDevice->HasTVTuner())
        message->AddSource(ToNumber(VideoInput::Tuner), CResourceManager::LibraryString(IDS_SOURCE_TUNER));
    if (m_pPlaybackDevice->HasCompositeInput())
        message->AddSource(ToNumber(VideoInput::Composite), CResourceManager::LibraryString(IDS_SOURCE_COMPOSITE));
    if (m_pPlaybackDevice->HasSVideoInput())
        message->AddSource(ToNumber(VideoInput::SVideo), CResourceManager::LibraryString(IDS_SOURCE_SVIDEO));
    message->SetCurrentSource(m_mode.StoredInput());
    message->SetPlaying(m_mode.IsPlaying());
    message->SetAccepted();
}

// The record settings always end on a type that is offered.
void CCommand::HandleCommandQueryCaptureFormatMsg(CCommandQueryCaptureFormatMsg* message) {
    const bool mjpeg = m_pPlaybackDevice->IsMJPEGCaptureSupported();
    const bool mpeg = m_pPlaybackDevice->IsMPEGCaptureSupported();
    const auto current = [this] { return m_pRecordSettings->GetVideoType(); };
    const auto choose = [this](RecordFormat format) { m_pRecordSettings->SetVideoType(ToNumber(format)); };
    // This has to come before the two swaps below. With neither encoder and no time shift, a
    // stored Mjpeg would become Mpeg in the first swap and Mjpeg again in the second, ending on a
    // type that is not in the list.
    if (!mjpeg && !mpeg)
        choose(RecordFormat::Rgb);
    auto& formats = message->GetFormats();
    // Time shift hides Mjpeg even when the card supports it, and it makes Mpeg offered below, so
    // the swap from Mjpeg to Mpeg lands on a listed type.
    if (mjpeg && !m_bTimeShiftCapable)
        formats[ToNumber(RecordFormat::Mjpeg)] = CResourceManager::LibraryString(IDS_FORMAT_MJPEG);
    else if (current() == ToNumber(RecordFormat::Mjpeg))
        choose(RecordFormat::Mpeg);
    formats[ToNumber(RecordFormat::Rgb)] = CResourceManager::LibraryString(IDS_FORMAT_UNCOMPRESSED);
    if (mpeg || m_bTimeShiftCapable)
        formats[ToNumber(RecordFormat::Mpeg)] = CResourceManager::LibraryString(IDS_FORMAT_MPEG);
    else if (current() == ToNumber(RecordFormat::Mpeg))
        choose(RecordFormat::Mjpeg);
    // Read again here because the steps above may have changed the stored type.
    message->SetCurrentFormat(m_pRecordSettings->GetVideoType());
    message->SetAccepted();
}

void CCommand::HandleCommandQuerySourceAspectRatioMsg(CCommandQuerySourceAspectRatioMsg* message) {
    const CSize size = m_pPlaybackDevice->GetOriginalVideoSize();
    // A height of 0 gives a ratio of 0.0 instead of a division by zero, and the request is still
    // accepted. A 720 x 480 source gives 1.5.
    message->SetAspectRatio(size.cy ? static_cast<double>(size.cx) / size.cy : 0.0);
    message->SetAccepted();
}

void CCommand::HandleCommandFileInformationMsg(CCommandFileInformationMsg* message) {
    const CString name = m_pPlaybackDevice->GetFilename();
    message->m_strFileName = name;
    if (name.Find(".AVI") < 0 && name.Find(".avi") < 0) {
        // Each value has its own try, so a device that cannot tell the duration can still supply
        // the size and frame rate; 0 stands for a value it could not give.
        try {
            message->m_duration = m_pPlaybackDevice->GetDuration();
        } catch (const CBaseException&) {
            message->m_duration = 0;
        }
        try {
            message->m_size = m_pPlaybackDevice->GetOriginalVideoSize();
        } catch (const CBaseException&) {
            message->m_size = CSize(0, 0);
        }
        try {
            message->m_frameRate = m_pPlaybackDevice->GetFrameRate();
        } catch (const CBaseException&) {
            message->m_frameRate = 0;
        }
    } else {
        PAVIFILE file = nullptr;
        // If the open fails, duration, size and frame rate keep what the message already held, and
        // the code goes on to the byte size.
        if (::AVIFileOpenA(&file, name, OF_READ, nullptr) != 0) {
            TRACE_ERROR("CCommand::Receive -> Failed to open AVI file\n");
        } else {
            PAVISTREAM stream = nullptr;
            if (::AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
                AVISTREAMINFOA info{};
                // Both fields divide below: dwScale directly, dwRate through the rate. For
                // example, 30000 / 1001 is about 29.97 frames a second, so 1500 frames last about
                // 50.05 seconds.
                if (::AVIStreamInfoA(stream, &info, sizeof info) == 0 && info.dwScale != 0 && info.dwRate != 0) {
                    const float rate = static_cast<float>(info.dwRate) / static_cast<float>(info.dwScale);
                    message->m_duration = static_cast<float>(info.dwLength) / rate;
                    message->m_size = CSize(info.rcFrame.right, info.rcFrame.bottom);
                    message->m_frameRate = rate;
                }
                ::AVIStreamRelease(stream);
            }
            ::AVIFileRelease(file);
        }
    }
    // The whole size: recordings pass 4 GB.
    message->m_fileSize = 0;
    // Only read sharing is granted, so the open fails while another handle has the file open for
    // writing, and the size stays 0.
    HANDLE handle =
        ::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD high = 0;
        const DWORD low = ::GetFileSize(handle, &high);
        // INVALID_FILE_SIZE can also be the genuine low half of a large size, so only the last
        // error tells failure apart. With high 1 and low 16 the result is 4294967312 bytes.
        if (low != INVALID_FILE_SIZE || ::GetLastError() == NO_ERROR)
            message->m_fileSize = (static_cast<ULONGLONG>(high) << 32) | low;
        ::CloseHandle(handle);
    }
    message->SetAccepted();
}
