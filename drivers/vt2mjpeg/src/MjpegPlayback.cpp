// The playback feed: frames of the queued buffers written into the codec's ring for decompression.
#include "MjpegPaths.h"

// --- playback feed ----------------------------------------------------------------------------------------

ULONG FrameLength(const UCHAR* data, ULONG size, bool twoFields) {
    if (size < 20)
        return 0;
    ULONG soi = (data[0] == 0xFF && data[1] == 0xD8) ? 0 : (data[2] == 0xFF && data[3] == 0xD8) ? 2 : 0xFFFF;
    if (soi == 0xFFFF)
        return 0;
    auto fieldEnds = [&](ULONG start, ULONG length) {
        if (length < 10 || start + length > size)
            return false;
        for (ULONG i = start + length - 10; i + 1 < start + length; ++i)
            if (data[i] == 0xFF && data[i + 1] == 0xD9)
                return true;
        return false;
    };
    const ULONG first = BigEndian(data + soi + 12);
    if (first > size || soi + first > size || !fieldEnds(soi, first))
        return 0;
    ULONG length = soi + first;
    if (twoFields && length + 16 <= size) {
        const ULONG second = BigEndian(data + length + 12);
        if (second <= size - length && fieldEnds(length, second))
            length += second;
    }
    return length;
}

// Writes up to n bytes of frames into the ring.
ULONG Feed(MJPEG_AREA* a, ULONG n) {
    CONTROL_BLOCK& c = C(a);
    if (c.FlushRequested) {
        c.FlushRequested = 0;
        CompleteAll(a, STATUS_SUCCESS);
    }
    ULONG written = 0;
    int frames = 0;
    while (written < n && frames++ < 8) {
        const PUCHAR frame = nullptr;
        (void)frame;
        PUCHAR data = nullptr;
        ULONG length = 0;
        KIRQL irql;
        KeAcquireSpinLock(&c.QueueLock, &irql);
        const bool boundary = !c.InFrame;
        bool moved = false; // the boundary moved on to the next queued frame
        if (!c.InFrame) {
            // A frame boundary: the next frame becomes current when it is due. A frame the ring had no room
            // for yet is still the current one at the next feed, not a boundary (it would be completed unplayed).
            c.InFrame = 1;
            if (c.PacingClock == 0 || c.PacingClock >= c.DueTime) {
                c.DueTime += c.CapturePeriod;
                RING_SLOT* head = PeekHead(a);
                if (head == nullptr || c.Holding) {
                    if (head != nullptr) {
                        c.Holding = 0;
                        moved = true;
                    } else if (++c.Starved > 5) {
                        c.PausePending = c.Paused = 1;
                    }
                } else if (!c.Paused) {
                    // The head has been shown for its frame period (the first boundary starts it): it is
                    // completed, and the next one plays; when it is the only one queued, its completion copies
                    // it into the hold buffer, which goes on showing it until a new frame comes.
                    RING_SLOT done{};
                    moved = true;
                    if (c.FramesCompleted++ > 0 && TakeHead(a, &done)) {
                        KeReleaseSpinLock(&c.QueueLock, irql);
                        CompleteOne(a, done, STATUS_SUCCESS);
                        KeAcquireSpinLock(&c.QueueLock, &irql);
                    }
                }
            }
            c.PacingClock += c.FramePeriod;
        }
        RING_SLOT* head = c.Holding ? nullptr : PeekHead(a);
        if (head != nullptr) {
            data = head->Buffer;
            length = head->DataLength;
        } else if (c.Hold[c.HoldIndex].Length != 0) {
            data = c.Hold[c.HoldIndex].Buffer;
            length = c.Hold[c.HoldIndex].Length;
            c.Holding = 1;
        }
        if (boundary && data != nullptr) {
            if (moved && head != nullptr)
                ++c.FramesFed;
            else
                ++c.FramesRepeated;
        }
        if (data == nullptr) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            c.InFrame = 0;
            c.LastFeedError = 260;
            break;
        }
        if (length == 0) {
            KeReleaseSpinLock(&c.QueueLock, irql);
            c.InFrame = 0;
            c.LastFeedError = 261;
            break;
        }
        const ULONG chunk = (n - written) < (length - c.FrameOffset) ? (n - written) : (length - c.FrameOffset);
        const ULONG put = WriteRing(a, data + c.FrameOffset, chunk);
        KeReleaseSpinLock(&c.QueueLock, irql);
        written += put;
        c.FrameOffset += put;
        if (c.FrameOffset >= length) {
            c.FrameOffset = 0;
            c.InFrame = 0;
        }
        if (put < chunk)
            break; // the ring is full up to the codec
    }
    return written;
}

ULONG StartDecompression(MJPEG_AREA* a, ULONG value) {
    CONTROL_BLOCK& c = C(a);
    ULONG firstLength = 0;
    KIRQL irql;
    KeAcquireSpinLock(&c.QueueLock, &irql);
    if (RING_SLOT* head = PeekHead(a)) {
        CopyToHold(a, *head);
        firstLength = head->DataLength;
    }
    KeReleaseSpinLock(&c.QueueLock, irql);
    ULONG amount = 320000;
    if (value == 0x0F0F0F0F) {
        ULONG l = (firstLength ? firstLength : c.Hold[c.HoldIndex].Length) & ~1023u;
        if (l > 319999)
            amount = l;
    }
    SetDirection(a, false, c.BusTiming);
    const ULONG written = Feed(a, amount);
    if (written == 0) {
        c.State = kStateCodecReady;
        c.LastFeedError = 260;
        return kMjpegFailed;
    }
    c.Threshold = value == 0x0F0F0F0F && written > 160000 ? written - 160000 : written / 2;
    EngineHostPosition(a, c.Threshold);
    EngineEnableCallback(a, kCallbackThreshold, true);
    CodecOutput(a, true);
    ListStart(a);
    return kMjpegDone;
}

ULONG PrepareDescriptorFrame(MJPEG_AREA* a, RING_SLOT& s) {
    return FrameLength(s.Buffer, s.BufferSize, C(a).TwoFieldBuffers != 0);
}
