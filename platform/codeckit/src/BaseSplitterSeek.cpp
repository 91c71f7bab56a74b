// The splitter base's times: the stream's duration and frame count, and seeks to a time or a byte position.
#include "codeckit/BaseSplitter.h"

#include "dshow/vfwmsgs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Stretches of the stream read to find its times: its last bytes for the end (widened while they hold no stamp),
// a window at each step of a seek's search, and the bytes before a seek's position for its group's start.
constexpr LONG kTailSize = 256 << 10;
constexpr LONG kTailLimit = 4 << 20;
constexpr LONG kSeekWindow = 64 << 10;
constexpr LONG kGroupSearch = 1 << 20;
constexpr LONG kGroupSearchLimit = 8 << 20;
constexpr LONGLONG kPtsMask = (LONGLONG{1} << 33) - 1;

// Reads [from, from + n) of the stream; empty when it cannot.
std::vector<BYTE> ReadStretch(IAsyncReader* reader, LONGLONG from, LONGLONG n) {
    std::vector<BYTE> data(static_cast<size_t>(std::max<LONGLONG>(n, 0)));
    if (data.empty() || FAILED(reader->SyncRead(from, static_cast<LONG>(n), data.data())))
        data.clear();
    return data;
}

} // namespace

bool CBaseSplitterFilter::MeasureEnd(IAsyncReader* reader, LONGLONG total) {
    CMpegParser& parser = *m_pParser;
    parser.m_llTimedLength = total;
    parser.m_llEndPts = -1;
    for (LONGLONG window = kTailSize;; window *= 4) {
        LONGLONG from = std::max<LONGLONG>(0, total - window);
        std::vector<BYTE> tail = ReadStretch(reader, from, total - from);
        telvio::codeckit::StreamTimes t = telvio::codeckit::ScanTimes(tail.data(), tail.size());
        if (t.video || t.audio) {
            // A stamp is where its picture or sound frame starts: the stream ends one frame later.
            LONGLONG end = -1;
            if (t.video && parser.m_fFrameRate > 0)
                end = t.lastVideo + std::llround(90000.0 / parser.m_fFrameRate);
            if (t.audio && parser.m_nAudioRate > 0) {
                LONGLONG audioEnd = t.lastAudio + LONGLONG{90000} * parser.m_nAudioFrameSamples / parser.m_nAudioRate;
                if (end < 0 || telvio::codeckit::PtsDelta(audioEnd, end) > 0)
                    end = audioEnd;
            }
            parser.m_llEndPts = end & kPtsMask;
            return true;
        }
        if (from == 0 || window >= kTailLimit)
            return false;
    }
}

LONGLONG CBaseSplitterFilter::GetDuration() {
    if (!m_pParser)
        return 0;
    CAutoLock lock(&m_csDuration);
    CMpegParser& parser = *m_pParser;
    IAsyncReader* reader = m_input.Reader();
    LONGLONG total = 0, available = 0;
    if (!reader || FAILED(reader->Length(&total, &available)) || total <= 0)
        return parser.m_llDuration;
    // Measured again whenever the length changed, so that the duration follows a file that grows.
    if (parser.m_llFirstPts >= 0 && total != parser.m_llTimedLength)
        MeasureEnd(reader, total);
    LONGLONG span = parser.m_llFirstPts >= 0 && parser.m_llEndPts >= 0
                        ? telvio::codeckit::PtsDelta(parser.m_llEndPts, parser.m_llFirstPts)
                        : 0;
    if (span > 0)
        parser.m_llDuration = span * 1000 / 9;
    else if (parser.m_llBitRate > 0)
        parser.m_llDuration =
            static_cast<LONGLONG>(static_cast<double>(total) * 8 * 10000000 / static_cast<double>(parser.m_llBitRate));
    return parser.m_llDuration;
}

LONG CBaseSplitterFilter::GetFrameCount() {
    if (!m_pParser)
        return 0;
    // Rounded: a duration of whole frames is that many frames, whatever the float rate's last digit.
    m_pParser->m_lFrameCount =
        static_cast<LONG>(std::llround(GetFrameRate() * static_cast<double>(GetDuration()) * 1e-7));
    return m_pParser->m_lFrameCount;
}

float CBaseSplitterFilter::GetFrameRate() {
    return m_pParser ? m_pParser->m_fFrameRate : 0;
}

HRESULT CBaseSplitterFilter::SeekTime(REFERENCE_TIME start) {
    CAutoLock lock(&m_csFilter);
    if (!m_input.Reader() || !m_pParser)
        return VFW_E_NOT_CONNECTED;
    LONGLONG total = 0, available = 0;
    m_input.Reader()->Length(&total, &available);
    LONGLONG position = 0;
    if (m_pParser->m_llFirstPts >= 0 && (m_pParser->m_bHasVideo || m_pParser->m_bHasAudio)) {
        position = PositionOfTime(m_input.Reader(), total, start);
    } else {
        LONGLONG duration = GetDuration();
        position = duration > 0 ? static_cast<LONGLONG>(static_cast<double>(start) / duration * total) : 0;
    }
    position = std::clamp<LONGLONG>(position, 0, total);
    return SeekToByte(start, position);
}

LONGLONG CBaseSplitterFilter::PositionOfTime(IAsyncReader* reader, LONGLONG total, REFERENCE_TIME start) {
    using telvio::codeckit::PtsDelta;
    if (start <= 0)
        return 0;
    const CMpegParser& parser = *m_pParser;
    const LONGLONG target = (parser.m_llFirstPts + start * 9 / 1000) & kPtsMask;
    // The first stamp of the pictures (of the sound in a stream without pictures) read from a position.
    auto timeAt = [&](LONGLONG at, LONGLONG* pts) {
        std::vector<BYTE> window = ReadStretch(reader, at, std::min<LONGLONG>(kSeekWindow, total - at));
        telvio::codeckit::StreamTimes t = telvio::codeckit::ScanTimes(window.data(), window.size());
        if (parser.m_bHasVideo ? !t.video : !t.audio)
            return false;
        *pts = parser.m_bHasVideo ? t.firstVideo : t.firstAudio;
        return true;
    };
    // The last position whose data starts at or before the time; a stretch without stamps counts as after.
    LONGLONG lo = 0, hi = total;
    for (int step = 0; step < 64 && hi - lo > kSeekWindow; ++step) {
        LONGLONG mid = lo + (hi - lo) / 2, pts = 0;
        if (timeAt(mid, &pts) && PtsDelta(pts, target) <= 0)
            lo = mid;
        else
            hi = mid;
    }
    // Back from there to the last of `find`'s places at or before the time; -1 when there is none near.
    auto back = [&](std::int64_t (*find)(const std::uint8_t*, std::size_t, std::int64_t)) -> LONGLONG {
        for (LONGLONG span = kGroupSearch;; span *= 2) {
            LONGLONG from = std::max<LONGLONG>(0, lo - span);
            LONGLONG to = std::min<LONGLONG>(total, lo + 2 * kSeekWindow);
            std::vector<BYTE> window = ReadStretch(reader, from, to - from);
            std::int64_t at = find(window.data(), window.size(), target);
            if (at >= 0)
                return from + at;
            if (from == 0 || span >= kGroupSearchLimit)
                return -1;
        }
    };
    // Decoding can start only at a group of pictures: back to the last one that starts at or before the time.
    LONGLONG position = lo;
    if (parser.m_bHasVideo) {
        const LONGLONG group = back(telvio::codeckit::FindGroupBefore);
        if (group >= 0)
            position = group;
    }
    // A multiplexer may put the sound of a time well before its pictures: the reading starts early enough for
    // both, and the decoders leave out what lies before the time.
    if (parser.m_bHasAudio) {
        const LONGLONG sound = back(telvio::codeckit::FindAudioBefore);
        if (sound >= 0)
            position = std::min(position, sound);
    }
    return position;
}

HRESULT CBaseSplitterFilter::SeekToByte(REFERENCE_TIME start, LONGLONG position) {
    CAutoLock lock(&m_csFilter);
    if (!m_input.Reader() || !m_pParser)
        return VFW_E_NOT_CONNECTED;
    bool running = !IsStopped();
    if (running)
        for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
            if (pin && pin->IsConnected())
                pin->DeliverBeginFlush();
    // Times after the seek count from the requested start.
    m_rtSegmentStart = start;
    m_input.StopForSeek(position, running);
    if (running)
        for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
            if (pin && pin->IsConnected())
                pin->DeliverEndFlush();
    DeliverNewSegment(start);
    // Reading starts again only now: a packet read before the end of the flush would be refused downstream and
    // end the reading, and one before the new segment would carry the old segment's times.
    return m_input.ResumeAfterSeek();
}
