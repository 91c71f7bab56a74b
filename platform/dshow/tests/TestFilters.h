// The test filter module's classes: a synthetic source read from a small description file, two test decoders
// of different merit (the higher one refuses pictures wider than 320), and a test capture device.
#pragma once

#include "com/guid.h"

// {5D0E9A10-7C21-4B7E-8D31-6A1F00C0DE01}
inline constexpr GUID CLSID_TestFileSource = {
    0x5D0E9A10, 0x7C21, 0x4B7E, {0x8D, 0x31, 0x6A, 0x1F, 0x00, 0xC0, 0xDE, 0x01}};
inline constexpr GUID CLSID_TestDecoderHigh = {
    0x5D0E9A11, 0x7C21, 0x4B7E, {0x8D, 0x31, 0x6A, 0x1F, 0x00, 0xC0, 0xDE, 0x01}};
inline constexpr GUID CLSID_TestDecoderLow = {
    0x5D0E9A12, 0x7C21, 0x4B7E, {0x8D, 0x31, 0x6A, 0x1F, 0x00, 0xC0, 0xDE, 0x01}};
// The type the test files and their source use.
inline constexpr GUID MEDIATYPE_TestStream = {
    0x5D0E9A20, 0x7C21, 0x4B7E, {0x8D, 0x31, 0x6A, 0x1F, 0x00, 0xC0, 0xDE, 0x01}};
inline constexpr GUID MEDIASUBTYPE_TestStream = {
    0x5D0E9A21, 0x7C21, 0x4B7E, {0x8D, 0x31, 0x6A, 0x1F, 0x00, 0xC0, 0xDE, 0x01}};

// The description file: "TST1" then these fields, little-endian.
struct TestSourceFile {
    char magic[4]; // "TST1"
    int width;
    int height;
    int frames; // -1: endless
    long long frameTime;
    unsigned fourcc;     // 0: RGB24; "tst1": the test decoders' input; "YUY2"
    int captureCategory; // 1: the pin says it is a capture pin
    int firstFrameGate;  // 1: the first frame waits until the file "<name>.go" exists
};

inline constexpr unsigned kFourccTest = 0x31747374; // "tst1"
inline constexpr unsigned kFourccYuy2 = 0x32595559;
