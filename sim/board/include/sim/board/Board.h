// The simulated Veltrane card: a PCI function with one to four capture-chip register windows, the codec
// engine and JPEG codec on chip 0, and an I2C bus carrying the video decoder, TV-output encoder, tuner, audio
// processor, audio switch and EEPROMs.
//
// The board runs its own field clock at the field rate of what the decoder sees (59.94 or 50 fields per
// second, virtual time in tests). At every field, in this order: the field sink (the display card's video
// port) gets the picture and the raw VBI lines; then the field bit and the codec's, as far as chip 0's
// interrupt-enable register (0x3E38) lets their sources through, are ORed into the interrupt status and the
// interrupt line is raised (not when none was let through). The display driver's interrupt routine takes the status
// (TakeInterrupt) and, once the deferred routines it caused have run, acknowledges it. The board does not raise a field
// before the previous one was acknowledged (waiting at most 100 ms of real time), so no field is merged into another
// while the kernel keeps up; in virtual time each field waits for its own acknowledgement, so that an advance of the
// clock returns with every field served.
//
// Every entry point may be called from any thread; one lock guards the whole board.
#pragma once

#include "sim/board/AudioProcessor.h"
#include "sim/board/AudioSwitch.h"
#include "sim/board/BoardConfig.h"
#include "sim/board/CaptureChip.h"
#include "sim/board/CodecEngine.h"
#include "sim/board/Eeprom.h"
#include "sim/board/FieldSink.h"
#include "sim/board/I2cBus.h"
#include "sim/board/InputSignal.h"
#include "sim/board/JpegCodec.h"
#include "sim/board/MjpegCoder.h"
#include "sim/board/PciConfig.h"
#include "sim/board/Tuner.h"
#include "sim/board/TvEncoder.h"
#include "sim/board/VideoDecoder.h"
#include "sim/clock/FieldClock.h"
#include "sim/clock/Scheduler.h"
#include "sim/signal/TestPicture.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace telvio::sim {

class CodecLookahead;

// Interrupt status bits (the low four bits the display driver passes to its callbacks).
inline constexpr std::uint32_t kInterruptField = 0x1;
inline constexpr std::uint32_t kInterruptCodeReady = 0x2;
inline constexpr std::uint32_t kInterruptCodeThreshold = 0x4;

struct InterruptEvent {
    std::uint32_t bits = 0; // kInterrupt* bits ORed in since the last take
    int parity = 0;         // of the last field
    std::uint64_t field = 0;
};

class Board : private DecoderInputs {
public:
    explicit Board(BoardConfig config, World world = World::Load());
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig& Config() const { return config_; }
    const World& GetWorld() const { return world_; }

    // --- the bus side --------------------------------------------------------------------------------------
    std::uint32_t ReadRegister(int chip, std::uint32_t offset, int width);
    void WriteRegister(int chip, std::uint32_t offset, int width, std::uint32_t value);
    void ReadPciConfig(std::uint32_t offset, std::uint8_t* data, std::uint32_t length);
    void WritePciConfig(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    void SetBarAddress(int chip, std::uint32_t address);

    // The I2C master's three operations (addresses in the 8-bit form).
    bool I2cWrite(std::uint8_t address, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
    bool I2cWriteRead(std::uint8_t readAddress, std::span<const std::uint8_t> write, std::span<std::uint8_t> read);
    bool I2cReadOne(std::uint8_t readAddress, std::uint8_t* value);

    // --- wiring into the machine ---------------------------------------------------------------------------
    // The display card's frame buffer, where the codec engine finds its command and result areas.
    void SetFrameBuffer(std::uint8_t* base, std::size_t size);
    void SetFieldSink(FieldSink* sink);
    // How the board raises its interrupt line; the raiser answers false when the interrupt was lost on the way.
    void SetInterruptRaiser(std::function<bool()> raise);
    // An interrupt routine now takes and acknowledges the board's interrupts (false: none does).
    void SetInterruptConsumer(bool connected);
    bool InterruptConsumerConnected() const;

    // Starts and stops the field clock.
    void Start();
    void Stop();

    // The interrupt routine's side: takes (and clears) the status; false when nothing is pending.
    bool TakeInterrupt(InterruptEvent* event);
    // The deferred work of the last taken interrupt is done; the next field may come.
    void AcknowledgeInterrupt();

    // The board's audio output (the connector to the sound card's line in), interleaved stereo: the audio
    // processor's main output; on a board without one, the tuner's sound (sound A) through the audio switch
    // unless the switch mutes it; silence on a board with neither, or while no station's sound is received.
    void RenderAudioOutput(std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* stereo,
                           std::size_t frames);

    // --- test hooks ----------------------------------------------------------------------------------------
    std::int64_t TunedFrequencyForTesting();
    VideoSource SelectedInputForTesting();
    InputSignal SelectedSignalForTesting();
    std::uint32_t LatchedRegisterForTesting(int chip, std::uint32_t offset, int width = 4);
    std::uint8_t IndirectRegisterForTesting(int chip, std::uint8_t index);
    int SourceZeroRearmsForTesting(int chip);
    std::uint8_t DecoderRegisterForTesting(int reg); // what a read over the bus gives
    std::uint8_t EncoderRegisterForTesting(int reg);
    std::uint8_t AudioSwitchRegisterForTesting(int reg);
    std::uint16_t AudioProcessorControlForTesting();
    std::uint8_t TunerBandByteForTesting();
    std::array<std::uint8_t, Eeprom::kSize> EepromForTesting(int device);
    std::uint8_t CodecRegisterForTesting(std::uint16_t address);
    std::uint16_t CodecEngineControlForTesting();
    std::uint32_t CodecEngineBaseForTesting(); // 0x3E44: the ring's offset, bit 0 a 256 KiB ring
    std::uint64_t FieldsForTesting();
    std::vector<I2cTransfer> I2cTransfersForTesting();
    void ClearI2cTransfersForTesting();

    // The next `count` transfers to this I2C address are not acknowledged.
    void RefuseI2cForTesting(std::uint8_t address, int count);
    // The tuner acknowledges nothing for the next `count` transfers.
    void RefuseTunerForTesting(int count);
    // The next `count` interrupts are lost: the status bits stay pending but the line is not raised.
    void LoseInterruptsForTesting(int count);
    // Puts a source on a socket (nullopt: nothing there).
    void SetSocketForTesting(VideoSource socket, std::optional<Station> station);
    // The station of that name broadcasts this sound from now on (a programme that changes to stereo or to two
    // languages); false when the world has no such station.
    bool SetStationSoundForTesting(std::string_view name, const Sound& sound);
    // Runs one field now, on the calling thread (the clock need not run).
    void RunFieldForTesting();
    // The codec's data path: fields coded into the ring and fields decoded from it so far, and the last decoded
    // picture (YUY2, its size); false when none was decoded yet.
    std::uint64_t CodedFieldsForTesting();
    std::uint64_t DecodedFieldsForTesting();
    bool DecodedPictureForTesting(std::vector<std::uint8_t>* yuy2, int* width, int* lines, int* parity);

private:
    InputSignal SignalForMux(std::uint8_t mux) const override;
    VideoSource SourceForMux(std::uint8_t mux) const;
    InputSignal SignalOf(VideoSource source) const;
    const Station* TunerSound() const;
    FieldRate RateLocked() const;
    // The interrupt sources 0-3 chip 0's interrupt-enable register lets through.
    std::uint32_t InterruptEnableLocked() const;
    void OnField(std::uint64_t clockIndex, std::int64_t startNanoseconds);
    // The JPEG codec's work for this field (BoardCodec.cpp); the interrupt bits it raises.
    std::uint32_t RunCodec(const FieldContext& field);
    std::uint32_t Compress(const FieldContext& field);
    std::uint32_t Decompress(const FieldContext& field);
    // Whether the code ring holds a whole JPEG field at the read position; its bytes in `field`.
    bool WholeFieldLocked(std::vector<std::uint8_t>* field);

    BoardConfig config_;
    World world_;
    mutable std::mutex lock_;

    I2cBus bus_;
    std::unique_ptr<VideoDecoder> decoder_;
    std::unique_ptr<TvEncoder> encoder_;
    std::unique_ptr<Tuner> tuner_;
    std::unique_ptr<AudioProcessor> audio_;
    std::unique_ptr<AudioSwitch> switch_;
    std::vector<std::unique_ptr<Eeprom>> eeproms_;
    JpegCodec codec_;
    CodecEngine engine_;
    std::vector<std::unique_ptr<CaptureChip>> chips_;
    PciConfig pci_;

    FieldSink* sink_ = nullptr;
    std::function<bool()> raise_;
    bool consumer_ = false;

    std::uint64_t fields_ = 0;
    std::uint64_t broadcastBase_ = 0; // broadcast field of clock index 0
    bool anchored_ = false;
    int lastParity_ = 1;
    FieldRate rate_ = kFieldRate525;
    VideoStandard timeStandard_ = VideoStandard::NtscM;
    InterruptEvent pending_;
    std::uint64_t raised_ = 0;   // interrupts raised
    std::uint64_t taken_ = 0;    // the raise count when the last interrupt was taken
    std::uint64_t answered_ = 0; // the raise count when the last taken interrupt was acknowledged
    int lose_ = 0;
    std::condition_variable acknowledged_;
    std::unique_ptr<std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>> vbiLines_;
    std::array<std::shared_ptr<const Station>, 4> sockets_; // composite, S-video, inputs 4 and 5
    bool stopping_ = false;
    Scheduler::TimerId rateTimer_ = 0;
    std::uint64_t nextIndex_ = 0;

    // The codec's data path: only the field thread uses the coder and its buffers.
    std::unique_ptr<MjpegCoder> coder_;
    PlanarPicture planes_;
    std::vector<std::uint8_t> rawPicture_;
    std::vector<std::uint8_t> scaledPicture_;
    CodedField coded_;
    std::vector<std::uint8_t> codeIn_;
    std::vector<std::uint8_t> decoded_;   // guarded by lock_; written by the field thread only
    std::vector<std::uint8_t> decodeOut_; // the field thread's
    int decodedWidth_ = 0;
    int decodedLines_ = 0;
    int decodedParity_ = 0;
    std::uint64_t codedFields_ = 0;
    std::uint64_t decodedFields_ = 0;
    // Playback: the codec's decoder and its work ahead on the next field (the field thread's; it goes with the
    // board, after the field clock's thread).
    std::unique_ptr<CodecLookahead> lookahead_;
    std::vector<std::uint8_t> nextIn_;

    Scheduler scheduler_;
    FieldClock clock_;
};

} // namespace telvio::sim
