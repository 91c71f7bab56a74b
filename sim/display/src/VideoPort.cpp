#include "sim/display/VideoPort.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace telvio::sim {

VideoPort::VideoPort(int generation, Resolver resolve) : generation_(generation), resolve_(std::move(resolve)) {}

void VideoPort::SetFieldSurfaces(const std::array<std::optional<SurfaceTarget>, 2>& surfaces) {
    std::lock_guard<std::mutex> guard(lock_);
    surfaces_ = surfaces;
}

void VideoPort::SetVbiTargets(const std::optional<VbiTargets>& targets) {
    std::lock_guard<std::mutex> guard(lock_);
    vbi_ = targets;
}

void VideoPort::SetEnabled(bool enabled) {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = enabled;
}

void VideoPort::SetClientFieldSurfaces(const void* client,
                                       const std::array<std::optional<SurfaceTarget>, 2>& surfaces) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!surfaces[0] && !surfaces[1])
        clients_.erase(client);
    else
        clients_[client] = surfaces;
}

std::unique_lock<std::mutex> VideoPort::HoldTargets() const {
    return std::unique_lock<std::mutex>(lock_);
}

std::uint64_t VideoPort::HoldMemory(std::uint64_t physical, std::size_t length) {
    if (physical == 0 || length == 0)
        return 0;
    std::lock_guard<std::mutex> guard(lock_);
    const std::uint64_t token = nextToken_++;
    cpuHeld_[token] = Held{physical, length};
    return token;
}

void VideoPort::ReleaseMemory(std::uint64_t token) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cpuHeld_.erase(token) == 0)
            return;
    }
    cpuReleased_.notify_all();
}

bool VideoPort::CpuHolds(std::uint64_t physical, std::size_t length) const {
    for (const auto& [token, held] : cpuHeld_)
        if (physical < held.physical + held.length && held.physical < physical + length)
            return true;
    return false;
}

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

int VideoPort::LastDriverField() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastField_;
}

bool VideoPort::WantsVbi() const {
    std::lock_guard<std::mutex> guard(lock_);
    return enabled_ && vbi_.has_value();
}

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

void VideoPort::SetFieldListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = std::move(listener);
}

void VideoPort::DropFieldListener() {
    std::function<void()> dropped;
    std::unique_lock<std::mutex> guard(listenerLock_);
    dropped.swap(listener_);
    listenerIdle_.wait(guard, [this] { return listenerCalls_ == 0; });
}

void VideoPort::TellListener() {
    struct Call {
        VideoPort& port;
        std::function<void()> listener;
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
    ++listenerCalls_;
    Call call{*this, listener_};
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

bool VideoPort::FieldLocked(const FieldContext& field, std::unique_lock<std::mutex>& guard) {
    // The port's lock is held for the whole field once the CPU's holds are out of the way, so a target is not
    // changed while the port writes it.
    const auto n = static_cast<std::size_t>(field.DriverField() - 1);
    WaitForCpu(guard, n, field.vbiLinesValid && field.vbiLines != nullptr);
    ++fields_;
    if (!enabled_)
        return false;
    lastField_ = field.DriverField();
    bool wrote = false;
    if (!field.codecPlayback) {
        if (surfaces_[n]) {
            RenderInto(field, *surfaces_[n]);
            wrote = true;
        }
        for (const auto& [client, targets] : clients_)
            if (targets[n]) {
                RenderInto(field, *targets[n]);
                wrote = true;
            }
    }
    if (vbi_ && field.vbiLinesValid && field.vbiLines != nullptr) {
        VbiBuffers buffers;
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

std::uint8_t* VideoPort::Begin(const SurfaceTarget& s, PictureBuffer* out) {
    const std::size_t length = static_cast<std::size_t>(s.pitch) * static_cast<std::size_t>(s.height);
    std::uint8_t* p = Resolve(s.physical, length);
    if (p == nullptr || s.width < 1 || s.height < 1)
        return nullptr;
    if (s.packBits == 0 || s.format != PixelFormat::Rgb32) {
        *out = PictureBuffer{p, s.width, s.height, static_cast<std::ptrdiff_t>(s.pitch), s.format};
        return p;
    }
    packing_.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 4);
    *out =
        PictureBuffer{packing_.data(), s.width, s.height, static_cast<std::ptrdiff_t>(s.width) * 4, PixelFormat::Rgb32};
    return p;
}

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
            const unsigned b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
            const auto v = static_cast<std::uint16_t>(s.packBits == 15 ? (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
                                                                       : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
            std::memcpy(out + 2 * x, &v, 2);
        }
    }
}

void VideoPort::RenderInto(const FieldContext& field, const SurfaceTarget& s) {
    PictureBuffer out;
    if (Begin(s, &out) == nullptr)
        return;
    if (field.signal.HasPicture() && out.format == PixelFormat::Yuy2) {
        // As planes, whose repeated rows (the bars, the band) share their bytes: each row that differs from the
        // one above is packed with the controls applied, the others are copies of the row above.
        if (TestPicture::RenderPlanes(*field.signal.station, field.time, PictureForm::Field, out.width, out.height,
                                      &planes_, field.signal.noise) &&
            out.pitch >= static_cast<std::ptrdiff_t>(out.width) * 2) {
            for (int row = 0; row < out.height; ++row) {
                const auto r = static_cast<std::size_t>(row);
                std::uint8_t* to = out.data + row * out.pitch;
                if (row > 0 && planes_.rows[0][r] == planes_.rows[0][r - 1])
                    std::memcpy(to, to - out.pitch, static_cast<std::size_t>(out.width) * 2);
                else
                    PackYuy2Row(field.picture, planes_.rows[0][r], planes_.rows[1][r], planes_.rows[2][r], out.width,
                                to);
            }
        }
    } else if (field.signal.HasPicture()) {
        TestPicture::Render(*field.signal.station, field.time, PictureForm::Field, out, field.signal.noise);
        ApplyPictureControls(field.picture, out);
    } else
        TestPicture::RenderSnow(field.time.field, PictureForm::Field, out);
    Pack(s, out);
}

void VideoPort::OnDecodedField(const FieldContext& field, const std::uint8_t* yuy2, int width, int lines) {
    bool wrote = false;
    {
        std::unique_lock<std::mutex> guard(lock_);
        const std::size_t n = static_cast<std::size_t>(field.DriverField() - 1);
        WaitForCpu(guard, n, false);
        if (!enabled_ || yuy2 == nullptr || width < 2 || lines < 1)
            return;
        if (surfaces_[n]) {
            DecodedInto(*surfaces_[n], yuy2, width, lines);
            wrote = true;
        }
        for (const auto& [client, targets] : clients_)
            if (targets[n]) {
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
            const int stride = (4 * outPairs + 31) & ~31;
            scratch_.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(target.height));
            libyuv::ARGBScale(yuy2, 4 * inPairs, inPairs, lines, scratch_.data(), stride, outPairs, target.height,
                              libyuv::kFilterNone);
            libyuv::YUY2ToARGB(scratch_.data(), stride, p, pitch, 2 * outPairs, target.height);
        }
    }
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

std::uint64_t VideoPort::FieldsForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fields_;
}

std::uint64_t VideoPort::RefusedTransfersForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return refused_;
}

std::uint64_t VideoPort::BusyTransfersForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return busy_;
}

std::size_t VideoPort::CpuHoldsForTesting() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cpuHeld_.size();
}

} // namespace telvio::sim
