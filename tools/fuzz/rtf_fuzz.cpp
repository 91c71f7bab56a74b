// Rich text as the rich edit control reads it: any bytes read without a fault, within the text bound, and the
// plain text read back as plain text gives the same text again.
#include "rtf.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rtf = telvio::user::rtf;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const rtf::Document d = rtf::Parse(input);
    if (d.paragraphs.empty())
        std::abort();
    const std::string text = d.PlainText();
    if (text.size() > rtf::kMaxText + 2)
        std::abort();
    if (!rtf::LooksLikeRtf(text) && rtf::Parse(text).PlainText() != text)
        std::abort();
    return 0;
}
