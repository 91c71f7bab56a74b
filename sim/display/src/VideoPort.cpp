#include "sim/display/VideoPort.h"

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

void VideoPort::OnField(const FieldContext& field) {
    // The port's lock is held for the whole field once the CPU's holds are out of the way, so a target is not
    // changed while the port writes it.
    std::unique_lock<std::mutex> guard(lock_);
    const auto n = static_cast<std::size_t>(field.DriverField() - 1);
    WaitForCpu(guard, n, field.vbiLinesValid && field.vbiLines != nullptr);
    ++fields_;
    if (!enabled_)
        return;
    lastField_ = field.DriverField();
    if (!field.codecPlayback) {
        if (surfaces_[n])
            RenderInto(field, *surfaces_[n]);
        for (const auto& [client, targets] : clients_)
            if (targets[n])
                RenderInto(field, *targets[n]);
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
    if (field.signal.HasPicture()) {
        TestPicture::Render(*field.signal.station, field.time, PictureForm::Field, out, field.signal.noise);
        ApplyPictureControls(field.picture, out);
    } else
        TestPicture::RenderSnow(field.time.field, PictureForm::Field, out);
    Pack(s, out);
}

void VideoPort::OnDecodedField(const FieldContext& field, const std::uint8_t* yuy2, int width, int lines) {
    std::unique_lock<std::mutex> guard(lock_);
    const std::size_t n = static_cast<std::size_t>(field.DriverField() - 1);
    WaitForCpu(guard, n, false);
    if (!enabled_ || yuy2 == nullptr || width < 2 || lines < 1)
        return;
    if (surfaces_[n])
        DecodedInto(*surfaces_[n], yuy2, width, lines);
    for (const auto& [client, targets] : clients_)
        if (targets[n])
            DecodedInto(*targets[n], yuy2, width, lines);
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
    const SurfaceTarget* s = &target;
    auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    const int inPairs = width / 2;
    const int outPairs = (s->width + 1) / 2;
    // The input pair each output pair shows, worked out once for the field.
    columns_.resize(static_cast<std::size_t>(outPairs));
    for (int i = 0; i < outPairs; ++i)
        columns_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(4 * (i * inPairs / outPairs));
    const bool yuy2Out = s->format == PixelFormat::Yuy2;
    const std::size_t rowBytes = static_cast<std::size_t>(s->width) * (yuy2Out ? 2 : 4);
    std::size_t previous = SIZE_MAX;
    for (int y = 0; y < s->height; ++y) {
        const std::size_t source = static_cast<std::size_t>(y * lines / s->height);
        std::uint8_t* out = p + static_cast<std::size_t>(y) * s->pitch;
        if (source == previous && s->pitch >= rowBytes) {
            // A line shown twice: the one just made.
            std::memcpy(out, out - s->pitch, rowBytes);
            continue;
        }
        previous = source;
        const std::uint8_t* in = yuy2 + source * static_cast<std::size_t>(inPairs) * 4;
        if (yuy2Out) {
            if (outPairs == inPairs) {
                std::memcpy(out, in, rowBytes);
                continue;
            }
            for (int x = 0; x < s->width; x += 2)
                std::memcpy(out + 2 * x, in + columns_[static_cast<std::size_t>(x / 2)], x + 1 < s->width ? 4 : 2);
            continue;
        }
        for (int x = 0; x < s->width; x += 2) {
            const std::uint8_t* pair = in + columns_[static_cast<std::size_t>(x / 2)];
            // BT.601 studio levels to RGB.
            const int u = pair[1] - 128, v = pair[3] - 128;
            const int blue = 516 * u + 128, green = -100 * u - 208 * v + 128, red = 409 * v + 128;
            for (int k = 0; k < 2 && x + k < s->width; ++k) {
                const int c = 298 * (pair[2 * k] - 16);
                std::uint8_t* o = out + 4 * (x + k);
                o[0] = clamp((c + blue) >> 8);
                o[1] = clamp((c + green) >> 8);
                o[2] = clamp((c + red) >> 8);
                o[3] = 0;
            }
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
