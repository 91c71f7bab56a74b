// The display chip's video port: where the capture board's fields land. At every field it renders the
// picture of the source into the field surface of that field and then stores the raw VBI lines into the VBI
// buffers, where the VBI driver reads them (VbiWriter.h).
//
// Targets are physical addresses (surfaces in the frame buffer, or locked memory); every field the port
// resolves them as a bus master would, and a target that the kernel refuses (memory that is not locked) gets
// nothing that field and counts as a refused transfer. Surfaces are indexed by the driver's field number:
// [0] field 1 (the even field), [1] field 2.
#pragma once

#include "sim/board/FieldSink.h"
#include "sim/signal/TestPicture.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace telvio::sim {

struct SurfaceTarget {
    std::uint64_t physical = 0;
    int width = 0;
    int height = 0;
    std::uint32_t pitch = 0;
    PixelFormat format = PixelFormat::Yuy2;
    // With an Rgb32 format, 16 or 15: the port packs each pixel to 5-6-5 or 5-5-5 RGB on the way (a 16-bit
    // desktop's surfaces); 0: as the format says.
    int packBits = 0;
};

struct VbiTarget {
    std::uint64_t physical = 0;
    std::uint32_t size = 0;
};

struct VbiTargets {
    std::array<VbiTarget, 2> field; // field buffers 1 and 2
    std::array<VbiTarget, 2> raw;   // raw line buffers 1 and 2 (size 0: none)
};

class VideoPort : public FieldSink {
public:
    using Resolver = std::function<void*(std::uint64_t physical, std::size_t length, bool deviceWrites)>;

    VideoPort(int generation, Resolver resolve);

    void SetFieldSurfaces(const std::array<std::optional<SurfaceTarget>, 2>& surfaces);
    void SetVbiTargets(const std::optional<VbiTargets>& targets);
    void SetEnabled(bool enabled); // the port runs (the display's video is started)
    // The targets of one more client of the port (a DirectDraw video port of another monitor); both empty
    // removes the client. Each client's surfaces get every field, like the port's own.
    void SetClientFieldSurfaces(const void* client, const std::array<std::optional<SurfaceTarget>, 2>& surfaces);
    // While held, the port writes no surface (readers of the target surfaces take it).
    std::unique_lock<std::mutex> HoldTargets() const;
    // The CPU's access to card memory through a locked surface, from Lock to Unlock (any thread may end it).
    // While a range is held the port writes nothing that meets it: a field that would waits at its start for
    // the release, up to kCpuHoldWait of real time, and past that leaves the held memory out of that field (a
    // busy transfer) rather than stall the machine's clock behind a caller that waits on it. Returns a token for
    // ReleaseMemory (0 for an empty range).
    std::uint64_t HoldMemory(std::uint64_t physical, std::size_t length);
    void ReleaseMemory(std::uint64_t token);
    static constexpr std::chrono::milliseconds kCpuHoldWait{200};
    int LastDriverField() const; // the field last received: 1 or 2 (0 before the first)
    // Called (on the board's thread, no lock of the port held) after each field the port wrote into a surface:
    // what shows those surfaces draws again.
    void SetFieldListener(std::function<void()> listener);
    // Takes the listener away and returns once no call of it runs any more: its code may be about to leave the
    // process. Not from within the listener.
    void DropFieldListener();

    bool WantsVbi() const override;
    void OnField(const FieldContext& field) override;
    // Playback: the codec's decoded field replaces the input's picture in that field's surface (scaled to it).
    void OnDecodedField(const FieldContext& field, const std::uint8_t* yuy2, int width, int lines) override;

    // What the fields written since the last take changed against the picture that was there: for each row of
    // the targets, up to two spans of pixels [first, second) that may differ (first == second: none), so that
    // a moving block's old and new places go without the picture between them; or `whole` when the port cannot
    // tell (the first field, new targets, a surface the CPU wrote, snow, playback, RGB targets).
    using Span = std::pair<int, int>;
    using RowSpans = std::array<Span, 2>;
    struct FieldChanges {
        bool whole = true;
        std::vector<RowSpans> rows;
    };
    // With the targets held (HoldTargets): into `out`, the changes of the fields written since the last take by
    // the group of targets whose last field went to `physical`, and a fresh start for the next take. False when no
    // group's last field went there.
    bool TakeFieldChanges(const std::unique_lock<std::mutex>& held, std::uint64_t physical, FieldChanges* out);
    // Something other than the port wrote the surface at `physical` (a program's lock, blit or flip): the changes
    // of its group are whole until a field was written after it.
    void ForgetPicture(std::uint64_t physical);

    std::uint64_t FieldsForTesting() const;
    std::uint64_t RefusedTransfersForTesting() const;
    std::uint64_t BusyTransfersForTesting() const; // targets left out of a field because the CPU held them
    std::size_t CpuHoldsForTesting() const;

private:
    std::uint8_t* Resolve(std::uint64_t physical, std::size_t length);
    // Lock held. Whether the CPU holds memory meeting [physical, physical + length).
    bool CpuHolds(std::uint64_t physical, std::size_t length) const;
    // Lock held (through guard). Waits until the CPU holds none of the memory this field (1 or 2) writes.
    void WaitForCpu(std::unique_lock<std::mutex>& guard, std::size_t n, bool vbi);
    // Lock held (through guard): one field into the targets; whether a surface was written.
    bool FieldLocked(const FieldContext& field, std::unique_lock<std::mutex>& guard);
    // What the port knows of the last field a group of targets got, and what the fields changed since the take.
    struct Written {
        std::optional<SurfaceTarget> last; // where the last field went, as it wrote it
        std::vector<char> repeats;         // per row of that field: a copy of the row above
        FieldChanges changes;
    };
    Written& WrittenOf(const void* client) { return client ? written_[client] : own_; }
    // Lock held: `s` gets a field that the port cannot compare; the groups that last wrote it forget it too.
    void Unknown(Written& w, const SurfaceTarget& s);
    void RenderInto(const FieldContext& field, const SurfaceTarget& s, Written& w);
    void DecodedInto(const SurfaceTarget& s, const std::uint8_t* yuy2, int width, int lines);
    void DecodedInto(const SurfaceTarget& s, std::uint8_t* p, const std::uint8_t* yuy2, int width, int lines);
    // The surface's memory, or for a packed target a 32-bit picture that Pack then stores into it.
    std::uint8_t* Begin(const SurfaceTarget& s, PictureBuffer* out);
    void Pack(const SurfaceTarget& s, const PictureBuffer& picture);
    std::vector<std::uint8_t> packing_;
    PlanarPicture planes_;              // the station's picture of RenderInto, under lock_
    std::vector<std::uint8_t> scratch_; // scaled pairs of DecodedInto, under lock_
    std::vector<std::uint8_t> row_;     // a packed row compared before it goes in, under lock_
    std::vector<char> repeats_;         // the rows of the field being written, under lock_
    Written own_;
    std::map<const void*, Written> written_;

    const int generation_;
    Resolver resolve_;
    mutable std::mutex lock_;
    std::mutex listenerLock_;
    std::function<void()> listener_;
    std::condition_variable listenerIdle_;
    int listenerCalls_ = 0; // calls of a listener running now
    void TellListener();
    std::condition_variable cpuReleased_;
    struct Held {
        std::uint64_t physical;
        std::size_t length;
    };
    std::map<std::uint64_t, Held> cpuHeld_; // by token
    std::uint64_t nextToken_ = 1;
    std::uint64_t busy_ = 0;
    bool enabled_ = true;
    std::array<std::optional<SurfaceTarget>, 2> surfaces_;
    std::optional<VbiTargets> vbi_;
    std::map<const void*, std::array<std::optional<SurfaceTarget>, 2>> clients_;
    int lastField_ = 0;
    std::uint64_t fields_ = 0;
    std::uint64_t refused_ = 0;
};

} // namespace telvio::sim
