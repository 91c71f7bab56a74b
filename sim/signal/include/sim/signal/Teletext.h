// Teletext: Hamming 8/4 protected addresses, odd-parity text and the 42-byte packets of a page stream.
//
// A packet is what follows the clock run-in and the framing code on a VBI line: two address bytes
// (magazine and row, Hamming 8/4), then for a page header (row 0) eight Hamming bytes of page number,
// subcode and control bits and 32 characters, or for rows 1-23 forty characters, each with odd parity.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvio::sim {

using TeletextPacket = std::array<std::uint8_t, 42>;

inline constexpr int kTeletextFirstLine = 7; // lines of each field that carry packets
inline constexpr int kTeletextLastLine = 22;
inline constexpr int kTeletextRowsPerPage = 23;
inline constexpr std::size_t kTeletextRowLength = 40;
inline constexpr std::size_t kTeletextHeaderTextLength = 32;

struct TeletextPage {
    int number = 100;              // 100-899: the magazine is the hundreds digit
    std::vector<std::string> rows; // rows 1 onwards, up to 23, each up to 40 characters

    bool operator==(const TeletextPage&) const = default;
};

std::uint8_t Hamming84Encode(int nibble);
// The nibble, with one wrong bit corrected; -1 when the byte has two or more wrong bits.
int Hamming84Decode(std::uint8_t byte);

std::uint8_t TeletextCharacter(char c); // odd parity in bit 7

TeletextPacket MakeTeletextHeader(int pageNumber, int subcode, bool erasePage, std::string_view text);
TeletextPacket MakeTeletextRow(int pageNumber, int row, std::string_view text);

// Decoded address of a packet: magazine 1-8 and row 0-31; none when a byte is not correctable.
struct TeletextAddress {
    int magazine;
    int row;
};
std::optional<TeletextAddress> DecodeTeletextAddress(const TeletextPacket& packet);
// Page number (100-899) of a header packet; none for another row or a damaged byte.
std::optional<int> DecodeTeletextHeaderPage(const TeletextPacket& packet);
// The characters of a packet with the parity bits removed (32 for a header, 40 for a row).
std::string TeletextText(const TeletextPacket& packet);

// Pages a station sends when nothing else is configured: an index, news and the station's clock.
std::vector<TeletextPage> DefaultTeletextPages(std::string_view stationName);

// The packet on VBI line `line` of a field, or none for a line that carries no teletext. Pages are sent in
// turn, each as a header and 23 rows; the header shows the station's name and the time of day.
std::optional<TeletextPacket> TeletextPacketFor(std::string_view stationName, const std::vector<TeletextPage>& pages,
                                                std::uint64_t field, int line, std::int64_t secondsOfDay);

} // namespace telvio::sim
