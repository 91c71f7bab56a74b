// The encoder's 96-byte parameter block and its 56-byte status block (little-endian 32- and 64-bit fields).
#pragma once

#include <cstddef>
#include <cstdint>

struct ENCODER_PARAMS {
    std::int32_t framesInGroup;    // GOP length N
    std::int32_t framesInSubgroup; // anchor distance M (B frames + 1)
    std::int32_t mpeg1;            // 1: MPEG-1 video in an MPEG-1 system stream
    std::int32_t frameRateCode;    // MPEG frame-rate code
    std::int32_t bitRate;          // video, bits per second
    std::int32_t mePerformance;    // motion-estimation effort, 0 = none
    std::int32_t profile;          // MPEG-2 profile (4 main)
    std::int32_t level;            // MPEG-2 level (8 main)
    std::int32_t aspectRatio;      // aspect ratio code (1 square, 2 4:3, 3 16:9, 4 2.21:1)
    std::int32_t videoFormat;      // 0 component, 1 PAL, 2 NTSC, 3 SECAM, 4 MAC
    std::int32_t reserved10;
    std::int32_t audioMode;         // 0 mono, 1 stereo, 2 joint stereo, 3 dual channel
    std::int32_t audioBitRateIndex; // layer II bit-rate index 1-14
    std::int32_t audioFrequency;    // Hz: 32000, 44100 or 48000
    std::int32_t vbr;               // 1: variable bit rate
    std::int32_t reserved[9];
};
static_assert(sizeof(ENCODER_PARAMS) == 96, "parameter block");
static_assert(offsetof(ENCODER_PARAMS, frameRateCode) == 12 && offsetof(ENCODER_PARAMS, bitRate) == 16 &&
                  offsetof(ENCODER_PARAMS, mePerformance) == 20 && offsetof(ENCODER_PARAMS, videoFormat) == 36 &&
                  offsetof(ENCODER_PARAMS, audioMode) == 44 && offsetof(ENCODER_PARAMS, audioBitRateIndex) == 48 &&
                  offsetof(ENCODER_PARAMS, audioFrequency) == 52 && offsetof(ENCODER_PARAMS, vbr) == 56,
              "parameter block offsets");

struct ENCODER_STATUS {
    std::int32_t state;    // 0 stopped, 1 preview, 2 encoding
    std::int32_t mode;     // the mode last set
    std::int64_t bytesOut; // multiplexed bytes produced
    std::int64_t framesEncoded;
    std::int64_t framesInserted;
    std::int64_t framesEncoded2;
    std::int64_t zero;
    std::int64_t streamTimeMs;
};
static_assert(sizeof(ENCODER_STATUS) == 56, "status block");
static_assert(offsetof(ENCODER_STATUS, framesEncoded) == 16 && offsetof(ENCODER_STATUS, framesInserted) == 24 &&
                  offsetof(ENCODER_STATUS, framesEncoded2) == 32 && offsetof(ENCODER_STATUS, zero) == 40 &&
                  offsetof(ENCODER_STATUS, streamTimeMs) == 48,
              "status block offsets");

namespace telvio::codeckit {
// The block the encoder starts with: 12/3, MPEG-2, 29.97, 4 Mbit/s, main profile at main level, 4:3, NTSC,
// stereo layer II at 160 kbit/s and 44.1 kHz, constant bit rate.
ENCODER_PARAMS DefaultEncoderParams();
} // namespace telvio::codeckit
