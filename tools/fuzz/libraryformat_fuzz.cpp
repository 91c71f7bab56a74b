// The channel panels' filling of numbers into format texts of the string library: any text formats without a
// fault, whatever conversions it holds, and the values given never run out under it.
#include "channels/LibraryFormat.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CString format(text.c_str());
    channels::FormatLibraryText(format, {});
    channels::FormatLibraryText(format, {42LL, -7LL});
    channels::FormatLibraryText(format, {54.0, 801.0625, 3LL});
    return 0;
}
