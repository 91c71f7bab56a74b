// The JPEG codec works ahead in playback: once it has taken a field from the code ring, the next whole field
// there is decoded on a thread of its own, beside the software, and the codec shows that picture at the next
// field when the ring still holds exactly those bytes; otherwise it decodes what it finds. Every field shown
// is the decode of the bytes the codec took at that field, in ring order, as without the look ahead.
//
// The board's field thread is the only caller. It owns the lookahead and destroys it (with the board), after
// the field clock has stopped; the destructor ends the thread. The coder is used by the thread while a decode
// is in hand, and by the field thread only between Take and the next Start, so never by both.
#pragma once

#include "sim/board/MjpegCoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace telvio::sim {

class CodecLookahead {
public:
    CodecLookahead();
    ~CodecLookahead();
    CodecLookahead(const CodecLookahead&) = delete;
    CodecLookahead& operator=(const CodecLookahead&) = delete;

    // Starts decoding a field (its bytes are swapped in); nothing is in hand (Take was called since).
    void Start(std::vector<std::uint8_t>* field);
    // Waits for a decode in hand. True when it was made from exactly `size` bytes equal to `field`: then
    // `picture` holds its result (swapped in) and `decoded` whether the field decoded. False otherwise (nothing
    // was in hand, or other bytes); the caller then decodes with Coder().
    bool Take(const std::uint8_t* field, std::size_t size, std::vector<std::uint8_t>* picture, int* width, int* lines,
              bool* decoded);
    // The decoder of every played field, for the field thread between Take and Start.
    MjpegCoder& Coder() { return coder_; }

private:
    void Run();

    MjpegCoder coder_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool busy_ = false;  // a decode is in hand
    bool ready_ = false; // its result is there and not taken
    bool stop_ = false;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    int width_ = 0;
    int lines_ = 0;
    bool decoded_ = false;
    std::thread thread_; // last: it starts once the members above exist
};

} // namespace telvio::sim
