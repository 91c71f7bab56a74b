/*
 * Writes each video field into up to two kinds of surface, the port's own and those of registered
 * clients, and can fill VBI buffers beside them. OnField draws a generated picture or snow,
 * OnDecodedField stretches a decoded YUY2 picture, and both wait briefly for CPU holds on the
 * target memory, write under lock_, then call the listener with lock_ released. For generated YUY2
 * pictures the port also records which pixel spans differ from the last field. A consumer collects
 * those by taking HoldTargets and passing that lock to TakeFieldChanges. The listener has its own
 * mutex and call count, so dropping it can wait for calls under way.
 */
#include "sim/display/VideoPort.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace telvio::sim {

// An empty resolver is allowed: both places that use resolve_ test it first and treat its absence
// as memory that cannot be reached.
VideoPort::VideoPort(int generation, Resolver resolve) : generation_(generation), resolve_(std::move(resolve)) {}

namespace {

// Two absent targets count as the same, an absent and a present one as different. The setters rely
// on this to keep the change history when the same surfaces are set again.
bool SameTarget(const std::optional<SurfaceTarget>& a, const std::optional<SurfaceTarget>& b) {
    if (!a || !b)
        return !a && !b;
    return a->physical == b->physical && a->width == b->width && a->height == b->height && a->pitch == b->pitch &&
           a->format == b->format && a->packBits == b->packBits;
}

// Tests one address against the half-open range of pitch * height bytes from the surface's start.
// The product is taken in 64 bits, so it does not wrap at 32.
bool Meets(const SurfaceTarget& s, std::uint64_t physical) {
    return physical >= s.physical && physical < s.physical + static_cast<std::uint64_t>(s.pitch) * s.height;
}

// The pixels of a YUY2 row that differ between a and b, compared 64 bytes at a time (a span found is a little
// wider than what changed, and whole pairs): one span, or two where an unchanged run of 64 pixels or more lies
// between the first change and the last; empty spans where nothing changed.
VideoPort::RowSpans ChangedSpans(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    // Spans come out in pixels, two bytes each, with the end rounded up to a whole pair. For a
    // 1440-byte row where bytes 0 and 1439 differ, lo is 0, hi is 1440 and the unchanged run goes
    // from 64 to 1408, which gives {0, 32} and {704, 720}.
    constexpr std::size_t kChunk = 64;
    if (std::memcmp(a, b, bytes) == 0)
        return {};
    std::size_t lo = 0, hi = bytes;
    while (lo < bytes && std::memcmp(a + lo, b + lo, std::min(kChunk, bytes - lo)) == 0)
        lo += kChunk;
    // Steps back from the end. The chunk at lo is known to differ, so the loop breaks there at the
    // latest and hi stays above lo.
    while (hi > lo) {
        const std::size_t at = hi > lo + kChunk ? hi - kChunk : lo;
        if (std::memcmp(a + at, b + at, hi - at) != 0)
            break;
        hi = at;
    }
    const auto pixels = [](std::size_t from, std::size_t to) {
        return VideoPort::Span{static_cast<int>(from / 2), static_cast<int>((to + 3) / 4 * 2)};
    };
    // The longest unchanged run of whole chunks inside.
    std::size_t gap = 0, gapAt = 0, run = 0;
    // Starts one chunk past lo, as the chunk at lo differs. A changed chunk sets run back to 0,
    // and gapAt is worked back from the end of the longest run so far.
    for (std::size_t at = lo + kChunk; at + kChunk <= hi; at += kChunk) {
        run = std::memcmp(a + at, b + at, kChunk) == 0 ? run + kChunk : 0;
        if (run > gap) {
            gap = run;
            gapAt = at + kChunk - run;
        }
    }
    // 128 bytes are 64 pixels of YUY2. A shorter gap is not worth a second span, so the unchanged
    // pixels in it are reported as changed.
    if (gap < 2 * kChunk)
        return {pixels(lo, hi), VideoPort::Span{0, 0}};
    return {pixels(lo, gapAt), pixels(gapAt + gap, hi)};
}

bool Empty(const VideoPort::Span& s) {
    return s.first >= s.second;
}

// Into `into`, the spans of both: up to two, joining the nearest where there would be more.
void Widen(VideoPort::RowSpans& into, const VideoPort::RowSpans& more) {
    // An empty first span stands for an empty pair, so the second is not looked at. ChangedSpans
    // and this function both fill the first span before the second.
    if (Empty(more[0]))
        return;
    if (Empty(into[0])) {
        into = more;
        return;
    }
    std::array<VideoPort::Span, 4> all{into[0], into[1], more[0], more[1]};
    // The non-empty ones in order of their start, overlapping ones joined.
    std::size_t count = 0;
    // Walks a copy, because the insertion sort writes its result over the front of `all` while it
    // runs.
    for (const VideoPort::Span& span : std::array<VideoPort::Span, 4>(all))
        if (!Empty(span)) {
            std::size_t k = count++;
            for (; k > 0 && all[k - 1].first > span.first; --k)
                all[k] = all[k - 1];
            all[k] = span;
        }
    // Compacts in place: n never passes k, so no span is overwritten before it is read. Spans that
    // only touch, such as {0, 32} and {32, 64}, are joined as well.
    std::size_t n = 0;
    for (std::size_t k = 0; k < count; ++k)
        if (n > 0 && all[k].first <= all[n - 1].second)
            all[n - 1].second = std::max(all[n - 1].second, all[k].second);
        else
            all[n++] = all[k];
    // Each pass closes the smallest gap. {0, 32}, {100, 132}, {140, 200}, {600, 640} have gaps of
    // 68, 8 and 400, so the middle two join first, then the first two, leaving {0, 200} and {600,
    // 640}.
    while (n > 2) {
        std::size_t nearest = 0;
        for (std::size_t k = 1; k + 1 < n; ++k)
            if (all[k + 1].first - all[k].second < all[nearest + 1].first - all[nearest].second)
                nearest = k;
        all[nearest].second = all[nearest + 1].second;
        for (std::size_t k = nearest + 1; k + 1 < n; ++k)
            all[k] = all[k + 1];
        --n;
    }
    into = {all[0], n > 1 ? all[1] : VideoPort::Span{0, 0}};
}

} // namespace

// Index 0 serves driver field 1 and index 1 driver field 2. A change to either one discards the
// history of both, since the last picture and its repeated rows were recorded for the former pair.
void VideoPort::SetFieldSurfaces(const std::array<std::optional<SurfaceTarget>, 2>& surfaces) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!SameTarget(surfaces_[0], surfaces[0]) || !SameTarget(surfaces_[1], surfaces[1]))
        own_ = Written{};
    surfaces_ = surfaces;
}

void VideoPort::SetVbiTargets(const std::optional<VbiTargets>& targets) {
    std::lock_guard<std::mutex> guard(lock_);
    vbi_ = targets;
}

// A field being written finishes before this gets the lock. One still waiting in WaitForCpu has
// given the lock up, and reads enabled_ again before it writes.
void VideoPort::SetEnabled(bool enabled) {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = enabled;
}

// The client pointer serves only as a map key here and is not followed. Passing two absent
// surfaces removes the client together with its history.
void VideoPort::SetClientFieldSurfaces(const void* client,
                                       const std::array<std::optional<SurfaceTarget>, 2>& surfaces) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!surfaces[0] && !surfaces[1]) {
        clients_.erase(client);
        written_.erase(client);
        return;
    }
    // A new client starts with two absent targets, so its first real surface differs from them and
    // gives it a fresh history.
    auto& targets = clients_[client];
    if (!SameTarget(targets[0], surfaces[0]) || !SameTarget(targets[1], surfaces[1]))
        written_[client] = Written{};
    targets = surfaces;
}

// The caller must already own lock_ through HoldTargets, as this takes no lock itself; another
// mutex's lock, an unlocked one or a null `out` gives false. The address must equal the start of
// the last surface written. True means a history was found, even if its row lists are empty, and
// on false `out` is left alone.
bool VideoPort::TakeFieldChanges(const std::unique_lock<std::mutex>& held, std::uint64_t physical, FieldChanges* out) {
    if (held.mutex() != &lock_ || !held.owns_lock() || out == nullptr)
        return false;
    // The two row lists change places, so a take makes nothing new.
    auto take = [out](Written& w) {
        // Gives the caller's list as many empty rows as the port's before the swap, so the port
        // goes on with a cleared list of the right length.
        out->rows.assign(w.changes.rows.size(), RowSpans{});
        std::swap(out->rows, w.changes.rows);
        out->whole = w.changes.whole;
        w.changes.whole = false;
        return true;
    };
    if (own_.last && own_.last->physical == physical)
        return take(own_);
    for (auto& [client, w] : written_)
        if (w.last && w.last->physical == physical)
            return take(w);
    return false;
}

// For memory whose content is no longer what the port wrote. With `last` gone the next field has
// nothing to compare with and is written in full, and `whole` tells the consumer not to rely on
// the row spans.
void VideoPort::ForgetPicture(std::uint64_t physical) {
    std::lock_guard<std::mutex> guard(lock_);
    auto forget = [&](Written& w, const std::array<std::optional<SurfaceTarget>, 2>& targets) {
        const bool meets = (w.last && Meets(*w.last, physical)) || (targets[0] && Meets(*targets[0], physical)) ||
                           (targets[1] && Meets(*targets[1], physical));
        if (meets) {
            w.last.reset();
            w.changes.whole = true;
        }
    };
    forget(own_, surfaces_);
    for (auto& [client, w] : written_)
        forget(w, clients_[client]);
}

// Must run before a surface is written. It forgets the writer's own history and that of any other
// group whose last picture holds the start of this surface, as that picture is about to be
// overwritten. RenderInto sets `last` again once a comparable picture is complete.
void VideoPort::Unknown(Written& w, const SurfaceTarget& s) {
    auto forget = [&](Written& other) {
        if (&other == &w || (other.last && Meets(*other.last, s.physical))) {
            other.last.reset();
            other.changes.whole = true;
        }
    };
    forget(own_);
    for (auto& [client, other] : written_)
        forget(other);
}

// While the returned lock lives, fields and target changes wait. The holder must not call methods
// that take lock_ themselves, such as SetEnabled, because the mutex is not recursive.
std::unique_lock<std::mutex> VideoPort::HoldTargets() const {
    return std::unique_lock<std::mutex>(lock_);
}

// Marks a range as in use by the CPU until its token is released. Ranges may overlap, since each
// hold has its own token. A zero address or length records nothing and returns 0.
std::uint64_t VideoPort::HoldMemory(std::uint64_t physical, std::size_t length) {
    if (physical == 0 || length == 0)
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    const std::uint64_t token = nextToken_++;
    cpuHeld_[token] = Held{physical, length};
    return token;
}

// An unknown or already released token does nothing. The notice goes out after the lock is given
// up, so a woken field can take it at once.
void VideoPort::ReleaseMemory(std::uint64_t token) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cpuHeld_.erase(token) == 0)
            return;
    }
    cpuReleased_.notify_all();
}

// Needs lock_ held. Both ranges are half-open, so neighbours do not clash: a hold of 0x100 bytes
// at 0x1000 leaves 0x1100 free.
bool VideoPort::CpuHolds(std::uint64_t physical, std::size_t length) const {
    for (const auto& [token, held] : cpuHeld_)
        if (physical < held.physical + held.length && held.physical < physical + length)
            return true;
    return false;
}

// Waits at most kCpuHoldWait for holds on the surfaces of field index n. The wait gives up the
// lock, so targets and enabled_ may change meanwhile; the predicate reads them afresh, and callers
// must do the same afterwards.
void VideoPort::WaitForCpu(std::unique_lock<std::mutex>& guard, std::size_t n, bool vbi) {
    auto free = [&] {
        if (cpuHeld_.empty() || !enabled_)
            return true;
        auto surfaceFree = [&](const std::optional<SurfaceTarget>& s) {
            return !s ||
                   !CpuHolds(s->physical, static_cast<std::size_t>(s->pitch) * static_cast<std::size_t>(s->height));
        };
        if (!surfaceFree(surfaces_[n]))
            return false;
        for (const auto& [client, targets] : clients_)
            if (!surfaceFree(targets[n]))
                return false;
        // Both entries are checked whatever n is, because FieldLocked passes both to the VBI
        // writer.
        if (vbi && vbi_)
            for (std::size_t i = 0; i < 2; ++i)
                if (CpuHolds(vbi_->field[i].physical, vbi_->field[i].size) ||
                    CpuHolds(vbi_->raw[i].physical, vbi_->raw[i].size))
                    return false;
        return true;
    };
    // Whatever is still held after the wait is left out by Resolve.
    cpuReleased_.wait_for(guard, kCpuHoldWait, free);
}

// Only OnField moves this, and only while the port is enabled; decoded fields and fields that
// arrive while disabled leave it as it was.
int VideoPort::LastDriverField() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastField_;
}

bool VideoPort::WantsVbi() const {
    std::lock_guard<std::mutex> guard(lock_);
    return enabled_ && vbi_.has_value();
}

// Needs lock_ held. Null means this piece of output is skipped: busy_ counts ranges the CPU holds,
// refused_ those the resolver did not give. The holds are tested again here because WaitForCpu may
// have run out of time.
std::uint8_t* VideoPort::Resolve(std::uint64_t physical, std::size_t length) {
    if (physical == 0 || length == 0)
        return nullptr;
    if (CpuHolds(physical, length)) {
        ++busy_;
        return nullptr;
    }
    void* p = resolve_ ? resolve_(physical, length, true) : nullptr;
    if (p == nullptr)
        ++refused_;
    return static_cast<std::uint8_t*>(p);
}

// Does not wait for a call already running, which goes on with its own copy of the former
// listener. DropFieldListener is the one that waits.
void VideoPort::SetFieldListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = std::move(listener);
}

// Once this returns, no earlier call is still inside the listener. It must not be called from the
// listener itself, as it would then wait for its own call to end.
void VideoPort::DropFieldListener() {
    // Declared before the guard so that it is destroyed after the guard: the listener's captured
    // state goes with listenerLock_ released.
    std::function<void()> dropped;
    std::unique_lock<std::mutex> guard(listenerLock_);
    dropped.swap(listener_);
    listenerIdle_.wait(guard, [this] { return listenerCalls_ == 0; });
}

// Called with lock_ released, so the listener may use HoldTargets and TakeFieldChanges. It runs on
// a copy, outside listenerLock_ too.
void VideoPort::TellListener() {
    struct Call {
        VideoPort& port;
        std::function<void()> listener;
        // A destructor does the counting down, so the count is also right if the listener throws.
        // The notice is given under the lock, which keeps DropFieldListener from returning before
        // notify_all is finished.
        ~Call() {
            listener = nullptr; // the copy goes while its code is surely there
            std::lock_guard<std::mutex> guard(port.listenerLock_);
            if (--port.listenerCalls_ == 0)
                port.listenerIdle_.notify_all();
        }
    };
    std::unique_lock<std::mutex> guard(listenerLock_);
    if (!listener_)
        return;
    // Counted before the lock is released, so a drop that comes in between sees this call and
    // waits for it.
    ++listenerCalls_;
    Call call{*this, listener_};
    // Must come before `call` is destroyed, because its destructor takes the same mutex.
    guard.unlock();
    call.listener();
}

void VideoPort::OnField(const FieldContext& field) {
    bool wrote = false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        wrote = FieldLocked(field, guard);
    }
    if (wrote)
        TellListener();
}

// The driver's field number starts at 1, hence the subtraction for the index. True means a picture
// surface was set for this field, whether or not its memory could be reached; VBI output alone
// gives false.
bool VideoPort::FieldLocked(const FieldContext& field, std::unique_lock<std::mutex>& guard) {
    // The port's lock is held for the whole field once the CPU's holds are out of the way, so a target is not
    // changed while the port writes it.
    const auto n = static_cast<std::size_t>(field.DriverField() - 1);
    WaitForCpu(guard, n, field.vbiLinesValid && field.vbiLines != nullptr);
    ++fields_;
    // Tested after the wait, during which the port may have been disabled. The field has been
    // counted by then.
    if (!enabled_)
        return false;
    lastField_ = field.DriverField();
    bool wrote = false;
    // During codec playback the picture is left to OnDecodedField, while the VBI part below still
    // runs.
    if (!field.codecPlayback) {
        if (surfaces_[n]) {
            RenderInto(field, *surfaces_[n], own_);
            wrote = true;
        }
        for (const auto& [client, targets] : clients_)
            if (targets[n]) {
                RenderInto(field, *targets[n], WrittenOf(client));
                wrote = true;
            }
    }
    if (vbi_ && field.vbiLinesValid && field.vbiLines != nullptr) {
        VbiBuffers buffers;
        // A buffer that cannot be resolved keeps its empty span, so the others are still passed
        // on.
        for (std::size_t i = 0; i < 2; ++i) {
            if (std::uint8_t* p = Resolve(vbi_->field[i].physical, vbi_->field[i].size))
                buffers.field[i] = std::span<std::uint8_t>(p, vbi_->field[i].size);
            if (vbi_->raw[i].size != 0)
                if (std::uint8_t* p = Resolve(vbi_->raw[i].physical, vbi_->raw[i].size))
                    buffers.raw[i] = std::span<std::uint8_t>(p, vbi_->raw[i].size);
        }
        WriteVbiField({generation_, field.lineStandard, field.decoderVariant}, field.DriverField(), field.levelOffset,
                      *field.vbiLines, buffers);
    }
    return wrote;
}

// Sets `out` to where the picture is to be drawn, either the surface itself or packing_ for 32-bit
// drawing that Pack later reduces to 16-bit pixels. Null means draw nothing, and `out` is then
// untouched.
std::uint8_t* VideoPort::Begin(const SurfaceTarget& s, PictureBuffer* out) {
    const std::size_t length = static_cast<std::size_t>(s.pitch) * static_cast<std::size_t>(s.height);
    std::uint8_t* p = Resolve(s.physical, length);
    if (p == nullptr || s.width < 1 || s.height < 1)
        return nullptr;
    if (s.packBits == 0 || s.format != PixelFormat::Rgb32) {
        *out = PictureBuffer{p, s.width, s.height, static_cast<std::ptrdiff_t>(s.pitch), s.format};
        return p;
    }
    // One buffer shared by all packed surfaces, so each picture must go through Pack before the
    // next Begin.
    packing_.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4);
    *out =
        PictureBuffer{packing_.data(), s.width, s.height, static_cast<std::ptrdiff_t>(s.width) * 4, PixelFormat::Rgb32};
    return p;
}

// Second half of Begin, and does nothing for surfaces drawn directly. The memory is resolved
// again, and a pitch too small for two bytes per pixel leaves the surface as it is.
void VideoPort::Pack(const SurfaceTarget& s, const PictureBuffer& picture) {
    if (s.packBits == 0 || s.format != PixelFormat::Rgb32)
        return;
    std::uint8_t* p = Resolve(s.physical, static_cast<std::size_t>(s.pitch) * static_cast<std::size_t>(s.height));
    if (p == nullptr || static_cast<std::uint32_t>(s.width) * 2 > s.pitch)
        return;
    for (int y = 0; y < s.height; ++y) {
        const std::uint8_t* in = picture.data + y * picture.pitch;
        std::uint8_t* out = p + static_cast<std::size_t>(y) * s.pitch;
        for (int x = 0; x < s.width; ++x) {
            // Pixels lie in memory as blue, green, red and an unused byte. With r = 255, g = 128,
            // b = 8, 15 bits give 31 << 10 | 16 << 5 | 1 = 0x7E01; otherwise green keeps six bits
            // and the result is 31 << 11 | 32 << 5 | 1 = 0xFC01.
            const unsigned b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
            const auto v = static_cast<std::uint16_t>(s.packBits == 15 ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                                                                       : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            // Copied as bytes, since nothing here ensures that a row starts at an even address.
            std::memcpy(out + 2 * x, &v, 2);
        }
    }
}

void VideoPort::RenderInto(const FieldContext& field, const SurfaceTarget& s, Written& w) {
    // What this field changes is told against the last field of the group, which the port wrote itself: the
    // surface that got it (this one, or the other of a chain) still holds it unless a program wrote there since,
    // which forgets it.
    const std::optional<SurfaceTarget> before = w.last;
    // Saved, like `before`, ahead of Unknown, which clears the one and sets the other. If Begin
    // then fails, the history stays unknown and the next field is written in full.
    const bool wasWhole = w.changes.whole;
    Unknown(w, s);
    PictureBuffer out;
    if (Begin(s, &out) == nullptr)
        return;
    if (field.signal.HasPicture() && out.format == PixelFormat::Yuy2) {
        // As planes, whose repeated rows (the bars, the band) share their bytes: each row that differs from the
        // one above is packed with the controls applied, the others are copies of the row above.
        if (TestPicture::RenderPlanes(*field.signal.station, field.time, PictureForm::Field, out.width, out.height,
                                      &planes_, field.signal.noise) &&
            out.pitch >= static_cast<std::ptrdiff_t>(out.width) * 2) {
            const auto bytes = static_cast<std::size_t>(out.width) * 2;
            // The last field's rows, where they can be read as it was written: the same size and layout.
            const std::uint8_t* old = nullptr;
            // A surface the CPU holds may be changing, so it is not used for comparison. The
            // resolver gets false here, where the memory is only read, and true in Resolve, where
            // it is written.
            if (before && before->format == PixelFormat::Yuy2 && before->width == s.width &&
                before->height == s.height && !CpuHolds(before->physical, std::size_t{before->pitch} * before->height))
                old = static_cast<std::uint8_t*>(
                    resolve_ ? resolve_(before->physical, std::size_t{before->pitch} * before->height, false)
                             : nullptr);
            // In place, the former row lies in the very bytes about to be written, so it must be
            // compared before the new row replaces it.
            const bool inPlace = old != nullptr && before->physical == s.physical;
            const auto oldPitch = old ? static_cast<std::ptrdiff_t>(before->pitch) : 0;
            // Resized rather than cleared: spans of earlier fields that no one has taken yet must
            // stay.
            if (old)
                w.changes.rows.resize(static_cast<std::size_t>(out.height), RowSpans{});
            repeats_.assign(static_cast<std::size_t>(out.height), 0);
            row_.resize(bytes);
            RowSpans above{}; // what changed in the row above
            for (int row = 0; row < out.height; ++row) {
                const auto r = static_cast<std::size_t>(row);
                std::uint8_t* to = out.data + row * out.pitch;
                // Repeated rows are recognised by their shared luma pointer, without comparing
                // pixels.
                const bool repeat = row > 0 && planes_.rows[0][r] == planes_.rows[0][r - 1];
                repeats_[r] = repeat;
                // With nothing to compare against, rows are just written, and `whole` stays true
                // from Unknown.
                if (!old) {
                    if (repeat)
                        std::memcpy(to, to - out.pitch, bytes);
                    else
                        PackYuy2Row(field.picture, planes_.rows[0][r], planes_.rows[1][r], planes_.rows[2][r],
                                    out.width, to);
                    continue;
                }
                const std::uint8_t* was = old + row * oldPitch;
                RowSpans span;
                // w.repeats has an entry for each row here, because it is stored together with
                // `last` and the height is the same. In place, an empty span means the bytes are
                // already right and the copy can be skipped.
                if (repeat && w.repeats[r]) {
                    // A copy of the row above now and in the last field: it changed as that row did.
                    span = above;
                    if (!inPlace || !Empty(span[0]))
                        std::memcpy(to, to - out.pitch, bytes);
                } else if (repeat) {
                    // The row above is already in its final form and this row is still unwritten
                    // in place, so the two can be compared directly.
                    span = ChangedSpans(to - out.pitch, was, bytes);
                    if (!inPlace || !Empty(span[0]))
                        std::memcpy(to, to - out.pitch, bytes);
                } else if (inPlace) {
                    // Packed aside into row_ first, then only the changed spans are copied to the
                    // surface. Pixel positions are doubled to get byte offsets.
                    PackYuy2Row(field.picture, planes_.rows[0][r], planes_.rows[1][r], planes_.rows[2][r], out.width,
                                row_.data());
                    span = ChangedSpans(row_.data(), was, bytes);
                    for (const Span& part : span)
                        if (!Empty(part))
                            std::memcpy(to + 2 * part.first, row_.data() + 2 * part.first,
                                        2 * static_cast<std::size_t>(part.second - part.first));
                } else {
                    PackYuy2Row(field.picture, planes_.rows[0][r], planes_.rows[1][r], planes_.rows[2][r], out.width,
                                to);
                    span = ChangedSpans(to, was, bytes);
                }
                // Adds to what earlier fields left, so a consumer that misses fields still gets
                // the changes of all of them.
                Widen(w.changes.rows[r], span);
                above = span;
            }
            // Set only at the end of this branch. Snow, other formats and decoded pictures leave
            // `last` empty, so the field after them is reported as whole.
            w.last = s;
            // A swap, so that the former vector's storage serves the next field.
            w.repeats.swap(repeats_);
            // Compared with the last field: what changed is known unless it was not before.
            if (old)
                w.changes.whole = wasWhole;
        }
    } else if (field.signal.HasPicture()) {
        TestPicture::Render(*field.signal.station, field.time, PictureForm::Field, out, field.signal.noise);
        ApplyPictureControls(field.picture, out);
    } else
        TestPicture::RenderSnow(field.time.field, PictureForm::Field, out);
    Pack(s, out);
}

// `yuy2` is read as `lines` rows of width / 2 pairs with no padding between them. Neither the
// field count nor the last driver field changes here.
void VideoPort::OnDecodedField(const FieldContext& field, const std::uint8_t* yuy2, int width, int lines) {
    bool wrote = false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        const std::size_t n = static_cast<std::size_t>(field.DriverField() - 1);
        WaitForCpu(guard, n, false);
        if (!enabled_ || yuy2 == nullptr || width < 2 || lines < 1)
            return;
        if (surfaces_[n]) {
            // Decoded pixels are not compared with the last field, so the history is dropped
            // before they are written.
            Unknown(own_, *surfaces_[n]);
            DecodedInto(*surfaces_[n], yuy2, width, lines);
            wrote = true;
        }
        for (const auto& [client, targets] : clients_)
            if (targets[n]) {
                Unknown(WrittenOf(client), *targets[n]);
                DecodedInto(*targets[n], yuy2, width, lines);
                wrote = true;
            }
    }
    if (wrote)
        TellListener();
}

void VideoPort::DecodedInto(const SurfaceTarget& target, const std::uint8_t* yuy2, int width, int lines) {
    if (target.width < 2 || target.height < 1)
        return;
    PictureBuffer out;
    if (Begin(target, &out) == nullptr)
        return;
    // The drawing buffer may be packing_, whose rows are width * 4 bytes apart, so the stretch
    // needs that pitch. Pack still gets the unchanged target with the surface's own pitch.
    SurfaceTarget into = target;
    into.pitch = static_cast<std::uint32_t>(out.pitch);
    DecodedInto(into, out.data, yuy2, width, lines);
    Pack(target, out);
}

void VideoPort::DecodedInto(const SurfaceTarget& target, std::uint8_t* p, const std::uint8_t* yuy2, int width,
                            int lines) {
    // A pair of pixels (Y0 U Y1 V) is four bytes: nearest-pixel stretching of pairs is libyuv's 32-bit point
    // scaler over them, then the rows turned to RGB by libyuv's converter where the surface is RGB.
    const int inPairs = width / 2;
    const int outPairs = target.width / 2;
    const bool yuy2Out = target.format == PixelFormat::Yuy2;
    const auto pitch = static_cast<int>(target.pitch);
    if (outPairs >= 1) {
        if (yuy2Out) {
            libyuv::ARGBScale(yuy2, 4 * inPairs, inPairs, lines, p, pitch, outPairs, target.height,
                              libyuv::kFilterNone);
        } else {
            // Rounds the scratch row up to a multiple of 32 bytes: 180 pairs need 720 bytes and
            // get 736.
            const int stride = (4 * outPairs + 31) & ~31;
            scratch_.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(target.height));
            libyuv::ARGBScale(yuy2, 4 * inPairs, inPairs, lines, scratch_.data(), stride, outPairs, target.height,
                              libyuv::kFilterNone);
            libyuv::YUY2ToARGB(scratch_.data(), stride, p, pitch, 2 * outPairs, target.height);
        }
    }
    // Pair scaling covers only an even width. For a 5-pixel row from 360 input pairs, outPairs is
    // 2 and the column is 2 * 360 / 3 = 240; the input row is y * lines / height, so 479 of 480
    // rows reads row 239 of 240.
    if (target.width & 1) {
        // The odd last pixel: the first of the last input pair's row.
        for (int y = 0; y < target.height; ++y) {
            const int column = std::min(inPairs - 1, outPairs * inPairs / (outPairs + 1));
            const std::uint8_t* pair =
                yuy2 + static_cast<std::size_t>(y * lines / target.height) * static_cast<std::size_t>(inPairs) * 4 +
                4 * static_cast<std::size_t>(column);
            std::uint8_t* out = p + static_cast<std::size_t>(y) * target.pitch;
            if (yuy2Out)
                std::memcpy(out + 2 * (target.width - 1), pair, 2);
            else
                libyuv::YUY2ToARGB(pair, 0, out + 4 * (target.width - 1), 0, 1, 1);
        }
    }
    if (!yuy2Out) {
        // The surface's fourth byte stays 0, as the port writes RGB.
        for (int y = 0; y < target.height; ++y) {
            std::uint8_t* out = p + static_cast<std::size_t>(y) * target.pitch;
            for (int x = 0; x < target.width; ++x)
                out[4 * x + 3] = 0;
        }
    }
}

// Counts fields given to OnField, including those that came while the port was disabled.
std::uint64_t VideoPort::FieldsForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fields_;
}

// Counts failed calls of Resolve, not fields; a failed lookup of the former picture for comparison
// is not included.
std::uint64_t VideoPort::RefusedTransfersForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return refused_;
}

std::uint64_t VideoPort::BusyTransfersForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return busy_;
}

// Holds not yet released; zero once each HoldMemory token has been given back.
std::size_t VideoPort::CpuHoldsForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cpuHeld_.size();
}

} // namespace telvio::sim
