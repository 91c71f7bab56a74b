/*
 * Builds teletext packets for a field and line, and reads addresses, page numbers and text back
 * out of packets. TeletextPacketFor turns field and line into a running packet number, which
 * selects the page and row; row 0 goes to MakeTeletextHeader and the rest to MakeTeletextRow. Both
 * write the address with PutAddress and the characters with PutText. Addresses and header digits
 * use a Hamming code that can repair one wrong bit, while text carries only odd parity.
 */
#include "sim/signal/Teletext.h"

#include <array>
#include <bit>
#include <cstdio>

namespace telvio::sim {

namespace {

constexpr int Bit(int v, int n) {
    return (v >> n) & 1;
}

// Data bits D1-D4 go to byte bits 1, 3, 5, 7; parity bits P1-P4 to bits 0, 2, 4, 6 (sent first).
constexpr std::uint8_t Encode84(int nibble) {
    int d1 = Bit(nibble, 0), d2 = Bit(nibble, 1), d3 = Bit(nibble, 2), d4 = Bit(nibble, 3);
    int p1 = 1 ^ d1 ^ d3 ^ d4;
    int p2 = 1 ^ d1 ^ d2 ^ d4;
    int p3 = 1 ^ d1 ^ d2 ^ d3;
    // The last parity bit makes the number of ones in the whole byte odd, which tells one wrong
    // bit from two. Nibble 0 gives 0x15 and nibble 1 gives 0x02.
    int p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
    return static_cast<std::uint8_t>(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
}

// The code's words are at least four bits apart: a byte one bit from a word is that word, two bits off
// is ambiguous.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    // Built at compile time. Byte 0x14 is one bit from 0x15 and decodes to 0; an all-zero byte is
    // one bit from 0x02 and decodes to 1. Bytes near no word keep -1.
    std::array<std::int8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        table[byte] = -1;
        for (int n = 0; n < 16; ++n)
            if (std::popcount(static_cast<unsigned>(byte ^ Encode84(n))) <= 1)
                table[byte] = static_cast<std::int8_t>(n);
    }
    return table;
}

constexpr auto kDecode = MakeDecodeTable();

// The row's low bit shares the first nibble with the magazine, and its upper four bits fill the
// second. Magazine 1, row 5 gives nibbles 9 and 2. The row must lie in 0 to 31.
void PutAddress(TeletextPacket& p, int magazine, int row) {
    int m = magazine & 7; // magazine 8 is sent as 0
    p[0] = Hamming84Encode(m | (row & 1) << 3);
    p[1] = Hamming84Encode(row >> 1);
}

// Writes exactly length bytes, padding short text with spaces and cutting long text, so from +
// length must stay within the packet.
void PutText(TeletextPacket& p, std::size_t from, std::size_t length, std::string_view text) {
    for (std::size_t i = 0; i < length; ++i)
        p[from + i] = TeletextCharacter(i < text.size() ? text[i] : ' ');
}

int MagazineOf(int pageNumber) {
    return (pageNumber / 100) % 8 == 0 ? 8 : (pageNumber / 100);
}

std::string Padded(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

} // namespace

std::uint8_t Hamming84Encode(int nibble) {
    return Encode84(nibble & 0xF);
}

int Hamming84Decode(std::uint8_t byte) {
    return kDecode[byte];
}

// Anything outside printable ASCII becomes a space, so a stray control code cannot change how the
// rest of the row is shown.
std::uint8_t TeletextCharacter(char c) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b > 0x7E)
        b = ' ';
    return std::popcount(b) % 2 == 0 ? static_cast<std::uint8_t>(b | 0x80) : b;
}

// The page number is split into decimal digits: 102 sends magazine 1, tens 0 and units 2. The
// subcode is spread over four nibbles of 4, 3, 4 and 2 bits, and its higher bits are dropped.
TeletextPacket MakeTeletextHeader(int pageNumber, int subcode, bool erasePage, std::string_view text) {
    TeletextPacket p{};
    PutAddress(p, MagazineOf(pageNumber), 0);
    int units = pageNumber % 10, tens = (pageNumber / 10) % 10;
    p[2] = Hamming84Encode(units);
    p[3] = Hamming84Encode(tens);
    p[4] = Hamming84Encode(subcode & 0xF);
    p[5] = Hamming84Encode(((subcode >> 4) & 0x7) | (erasePage ? 0x8 : 0)); // C4 erase page
    p[6] = Hamming84Encode((subcode >> 8) & 0xF);
    p[7] = Hamming84Encode((subcode >> 12) & 0x3);
    p[8] = Hamming84Encode(0);
    p[9] = Hamming84Encode(0); // national option 0: the English character set
    // Text starts at byte 10, after two address bytes and eight header bytes; TeletextText relies
    // on the same offset.
    PutText(p, 10, kTeletextHeaderTextLength, text);
    return p;
}

TeletextPacket MakeTeletextRow(int pageNumber, int row, std::string_view text) {
    TeletextPacket p{};
    PutAddress(p, MagazineOf(pageNumber), row);
    PutText(p, 2, kTeletextRowLength, text);
    return p;
}

std::optional<TeletextAddress> DecodeTeletextAddress(const TeletextPacket& packet) {
    int a = Hamming84Decode(packet[0]), b = Hamming84Decode(packet[1]);
    if (a < 0 || b < 0)
        return std::nullopt;
    int magazine = a & 7;
    return TeletextAddress{magazine == 0 ? 8 : magazine, (a >> 3) | (b << 1)};
}

// The digits may decode to 10 or more, which has no decimal page number here, so such headers are
// refused like damaged ones.
std::optional<int> DecodeTeletextHeaderPage(const TeletextPacket& packet) {
    auto address = DecodeTeletextAddress(packet);
    if (!address || address->row != 0)
        return std::nullopt;
    int units = Hamming84Decode(packet[2]), tens = Hamming84Decode(packet[3]);
    if (units < 0 || tens < 0 || units > 9 || tens > 9)
        return std::nullopt;
    return address->magazine * 100 + tens * 10 + units;
}

// A packet whose address can't be decoded is read from byte 2, as an ordinary row. Parity is
// stripped, not checked.
std::string TeletextText(const TeletextPacket& packet) {
    auto address = DecodeTeletextAddress(packet);
    std::size_t from = address && address->row == 0 ? 10 : 2;
    std::string text;
    for (std::size_t i = from; i < packet.size(); ++i)
        text += static_cast<char>(packet[i] & 0x7F);
    return text;
}

// The first string of each page is sent as row 1, directly under the header, so the empty one
// leaves a blank line there.
std::vector<TeletextPage> DefaultTeletextPages(std::string_view stationName) {
    std::string name(stationName);
    return {
        {100,
         {"", " " + name + " TELETEXT", "", " 100  INDEX", " 101  NEWS", " 102  PROGRAMMES", "",
          " THE TIME IS IN THE HEADER ROW"}},
        {101, {"", " NEWS", "", " THE SIMULATED WORLD IS ON THE AIR.", " ALL STATIONS ARE RECEIVED WELL."}},
        {102, {"", " PROGRAMMES", "", " 18.00  TEST PICTURE", " 20.00  TEST PICTURE", " 22.00  TEST PICTURE"}},
    };
}

std::optional<TeletextPacket> TeletextPacketFor(std::string_view stationName, const std::vector<TeletextPage>& pages,
                                                std::uint64_t field, int line, std::int64_t secondsOfDay) {
    if (pages.empty() || line < kTeletextFirstLine || line > kTeletextLastLine)
        return std::nullopt;
    constexpr std::uint64_t kLinesPerField = kTeletextLastLine - kTeletextFirstLine + 1;
    constexpr std::uint64_t kPacketsPerPage = kTeletextRowsPerPage + 1;
    // Numbers the packets without gaps across lines and fields, so a page may begin on any
    // teletext line and continue in the next field.
    std::uint64_t sequence = field * kLinesPerField + static_cast<std::uint64_t>(line - kTeletextFirstLine);
    const TeletextPage& page = pages[(sequence / kPacketsPerPage) % pages.size()];
    int row = static_cast<int>(sequence % kPacketsPerPage);
    if (row == 0) {
        // Brings negative times into the day as well: -1 shows as 23:59:59.
        std::int64_t s = ((secondsOfDay % 86400) + 86400) % 86400;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                      static_cast<int>(s % 60));
        // Padding to 24 characters keeps the clock in the same columns whatever the length of the
        // station name.
        std::string text = Padded(std::to_string(page.number) + " " + std::string(stationName), 24) + clock;
        return MakeTeletextHeader(page.number, 0, true, text);
    }
    std::string_view text;
    // Rows past the page's list are still sent, as blanks, so each page takes the same number of
    // packets.
    if (static_cast<std::size_t>(row) <= page.rows.size())
        text = page.rows[row - 1];
    return MakeTeletextRow(page.number, row, text);
}

} // namespace telvio::sim
