// The maker's display driver behind ExtEscape on a display device context: two private escapes.
//
//   ESCAPE_QUERY (0x8007): input {function 0xC4D8ACxx, optional parameter}; output as the function needs.
//   ESCAPE_CONTROL (0x8009): input {sub-function, input size, output size, parameters...}; the sizes must
//   match the call's. QUERYESCSUPPORT (8) for 0x8007 answers 0xC4D8 unless the driver is an older one.
// A call answers 1 (0xC4D8 for the support query) when done, 0 when refused or malformed. The driver is
// installed as GDI's display-escape hook when this library is loaded; the display devices are those of the
// simulated machine: device 0 the display card the capture board is fitted to, then its plain adapters.
#pragma once

#include <cstdint>

#define ESCAPE_QUERYESCSUPPORT 8
#define ESCAPE_QUERY 0x8007
#define ESCAPE_CONTROL 0x8009

#define QUERY_SIGNATURE 0xC4D8u
#define QUERY_DEVICE_COUNT 0xC4D8ACDFu
#define QUERY_DEVICE_RECORD 0xC4D8ACE2u
#define QUERY_MODE_RECORD 0xC4D8ACEDu
#define QUERY_BOARD_INFORMATION 0xC4D8ACE4u
#define QUERY_DEVICE_WORD 0xC4D8ACBEu
#define QUERY_REVISION 0xC4D8ACB8u
#define QUERY_COLOR_KEY 0xC4D8ACD2u

#define CONTROL_ESCAPE_SUPPORT 0u
// What the escape-support sub-function answers: the driver's version and the signature by which the maker's
// driver identifies itself (an older driver answers version 4).
#define CONTROL_DRIVER_VERSION 5u
#define CONTROL_OLD_DRIVER_VERSION 4u
#define CONTROL_DRIVER_SIGNATURE 0x4B56544Cu
#define CONTROL_DEVICE_INFORMATION 1u
#define CONTROL_FEATURES 2u
#define CONTROL_MODE_RECORD 3u
#define CONTROL_DEVICE_INFORMATION_7 7u
#define CONTROL_BOARD_INFORMATION 11u
#define CONTROL_SECOND_CONFIGURE 0x10000000u
#define CONTROL_SECOND_WINDOW 0x10000001u
#define CONTROL_SECOND_ALLOCATE 0x1000000Bu
#define CONTROL_SECOND_STATE 0x1000000Cu
#define CONTROL_SECOND_FREE 0x1000000Du
#define CONTROL_CLOCK_RECORD 0x20000008u
#define CONTROL_ENCODER_READ 0x60000001u
#define CONTROL_ENCODER_WRITE 0x60000002u
#define CONTROL_ENCODER_REGISTER_READ 0x60000004u
#define CONTROL_ENCODER_REGISTER_WRITE 0x60000005u
#define CONTROL_ENCODER_ENABLE 0x60000006u
#define CONTROL_ENCODER_OUTPUT_READ 0x6000000Bu
#define CONTROL_ENCODER_OUTPUT_WRITE 0x6000000Cu
#define CONTROL_SECOND_STATE_RECORD 0x70000005u
#define CONTROL_SECOND_SWITCH 0x70000007u
#define CONTROL_SECOND_PRESENCE 0x70000008u
#define CONTROL_SECOND_BLOCKED 0x7000000Au
#define CONTROL_SECOND_OUTPUT 0x7000000Cu
#define CONTROL_SECOND_BLOCK_RECORD 0x70000010u
#define CONTROL_CLOCK_OPTION 0x80000001u

namespace telvio::display {

// Installs the driver as GDI's escape hook (done when the library loads; again after a test replaced it).
void InstallEscapeDriver();

// The escape calls the driver answered or refused since the process started (tests read them).
struct EscapeCounters {
    int answered = 0;
    int refused = 0;
};
EscapeCounters EscapeCountersForTesting();

} // namespace telvio::display
