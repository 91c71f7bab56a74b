// Reader of rich text (RTF) as the rich edit control takes it: the text with its character formatting (font,
// size, bold, italic, underline, colour) in paragraphs. Groups, the font and colour tables, hex and Unicode
// escapes and ignorable destinations are understood; unknown control words are passed over. Any input reads
// without a fault: the text and the nesting are bounded, and what lies past a bound is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvio::user::rtf {

inline constexpr std::size_t kMaxText = 1 << 20; // characters kept of one document
inline constexpr int kMaxDepth = 256;            // nested groups; deeper ones are read as their parent

struct Format {
    std::string face;    // empty: the control's default face
    int halfPoints = 24; // \fs
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::uint32_t color = 0; // 0x00BBGGRR
    bool operator==(const Format&) const = default;
};

struct Run {
    Format format;
    std::string text; // code page 1252; tabs kept as '\t'
};

struct Paragraph {
    std::vector<Run> runs;
};

struct Document {
    std::vector<Paragraph> paragraphs; // at least one
    // The text with "\r\n" between paragraphs, as the control reports it.
    std::string PlainText() const;
};

// A text that does not begin with "{\rtf" is read as plain text: its line breaks end paragraphs.
Document Parse(std::string_view input);
Document FromPlainText(std::string_view text, const Format& format = {});
bool LooksLikeRtf(std::string_view input);

} // namespace telvio::user::rtf
