/*
 * Turns RTF or plain text into a document of paragraphs, each a list of runs that share one
 * format. Input without the RTF signature is split at its line breaks; the rest goes through a
 * single pass over the bytes, in which braces save and restore a state and control words change
 * it. The state's destination decides whether a character becomes text, part of a font name, the
 * end of a colour entry or nothing. Font and colour tables are shared by all groups and looked up
 * as each character is added, so they have to come before the text that uses them.
 */
#include "rtf.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace telvio::user::rtf {

namespace {

// Where the characters of the current group go. A group inherits it from the one around it and the
// closing brace brings the old one back.
enum class Destination { Text, FontTable, ColorTable, Skip };

// Everything a brace saves and restores. Font and colour are kept as indexes here; Emit fills in
// the face and colour of the format.
struct State {
    Format format;
    int font = -1; // \f index, -1 the default
    int colorIndex = 0;
    Destination destination = Destination::Text;
    int unicodeSkip = 1; // \uc
};

// Good for one Read, which moves the document out. It only views the input, which must stay alive
// until then.
class Reader {
public:
    // Starts with one paragraph, because adding text relies on there being a last one.
    explicit Reader(std::string_view in) : in_(in) { doc_.paragraphs.emplace_back(); }

    Document Read() {
        State state;
        std::vector<State> stack;
        int ignoredDepth = 0; // groups opened beyond the nesting bound
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                // Groups past the bound are counted, not saved, so that their closing braces do
                // not pop a state that belongs to an outer group. Their text is still read.
                if (static_cast<int>(stack.size()) >= kMaxDepth) {
                    ++ignoredDepth;
                    continue;
                }
                stack.push_back(state);
                continue;
            }
            if (c == '}') {
                if (ignoredDepth > 0) {
                    --ignoredDepth;
                    continue;
                }
                // An entry may end with its group and without a semicolon, so the name is stored
                // before the state changes.
                if (state.destination == Destination::FontTable)
                    EndFont();
                if (stack.empty())
                    break; // the document's own group closed: what follows is not part of it
                state = stack.back();
                stack.pop_back();
                continue;
            }
            if (c == '\\') {
                ControlWord(state);
                continue;
            }
            // Raw line breaks in RTF only divide the source; paragraphs come from control words.
            if (c == '\r' || c == '\n')
                continue;
            Character(state, c);
        }
        if (doc_.paragraphs.size() > 1 && doc_.paragraphs.back().runs.empty())
            doc_.paragraphs.pop_back(); // the closing \par of the last paragraph opens no new one
        return std::move(doc_);
    }

private:
    // Literal characters, hex escapes and symbol words all come through here, so an escape inside
    // a font name ends up in the name.
    void Character(State& state, char c) {
        switch (state.destination) {
        case Destination::Text:
            Emit(state, c);
            break;
        case Destination::FontTable:
            if (c == ';')
                EndFont();
            else if (fontName_.size() < 64)
                fontName_ += c;
            break;
        case Destination::ColorTable:
            // Each semicolon closes an entry, even an empty one. In "{\colortbl;\red255;}" the
            // first makes index 0 black and the second makes index 1 red.
            if (c == ';') {
                colors_.push_back(pendingColor_);
                pendingColor_ = 0;
            }
            break;
        case Destination::Skip:
            break;
        }
    }

    void Emit(const State& state, char c) {
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        if (c == '\r' || c == '\n') {
            NewParagraph(); // an escaped line break
            return;
        }
        // Text past the bound is dropped while parsing goes on.
        if (textSize_ >= kMaxText)
            return;
        ++textSize_;
        Format f = state.format;
        f.color = ColorOf(state.colorIndex);
        f.face = FaceOf(state.font);
        auto& runs = doc_.paragraphs.back().runs;
        // A new run starts only where the format differs, so neighbouring groups with equal
        // formatting join into one run.
        if (runs.empty() || !(runs.back().format == f))
            runs.push_back(Run{f, {}});
        runs.back().text += c;
    }

    void NewParagraph() {
        if (textSize_ >= kMaxText)
            return;
        // Counts the "\r\n" that PlainText() puts between paragraphs, which also bounds input made
        // of paragraph breaks alone.
        textSize_ += 2;
        doc_.paragraphs.emplace_back();
    }

    std::uint32_t ColorOf(int index) const {
        // An index past the table is the automatic colour, black.
        return index >= 0 && index < static_cast<int>(colors_.size()) ? colors_[static_cast<std::size_t>(index)] : 0;
    }

    std::string FaceOf(int font) const {
        // Tries the chosen font, then the document's default, and then gives an empty name, for
        // which the control puts in its own face.
        auto it = fonts_.find(font < 0 ? defaultFont_ : font);
        if (it == fonts_.end())
            it = fonts_.find(defaultFont_);
        return it == fonts_.end() ? std::string() : it->second;
    }

    void EndFont() {
        std::string name = fontName_;
        while (!name.empty() && (name.back() == ' ' || name.back() == ';'))
            name.pop_back();
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        // This may run twice for one entry, at the semicolon and again at the brace. The second
        // time the name is empty, and this test keeps the stored one.
        if (fontIndex_ >= 0 && !name.empty())
            fonts_[fontIndex_] = name;
        fontName_.clear();
    }

    // After the backslash: a control symbol or a control word with its optional numeric parameter.
    void ControlWord(State& state) {
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            ControlSymbol(state, c);
            return;
        }
        std::string word;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_]))) {
            // Letters past 32 are still consumed, so the tail of an overlong word does not show as
            // text.
            if (word.size() < 32)
                word += in_[pos_];
            ++pos_;
        }
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        // A minus sign belongs to the word only if a digit follows; otherwise it stays in the
        // input as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            hasParam = true;
            // Stops growing at nine digits, at most 999,999,999, which fits an int. Further digits
            // are consumed and ignored.
            if (param < 100'000'000)
                param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the word
        const int value = static_cast<int>(negative ? -param : param);
        Word(state, word, hasParam, value);
    }

    void ControlSymbol(State& state, char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            Character(state, c);
            break;
        case '~':
            Character(state, ' ');
            break;
        case '_':
            Character(state, '-');
            break;
        case '\'': {
            int v = 0, digits = 0;
            // Takes up to two digits: "\'e9" gives 14 * 16 + 9 = 233.
            while (digits < 2 && pos_ < in_.size() && std::isxdigit(static_cast<unsigned char>(in_[pos_]))) {
                const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(in_[pos_++])));
                v = v * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
                ++digits;
            }
            if (digits > 0)
                Character(state, static_cast<char>(v));
            break;
        }
        case '*':
            // An ignorable destination: none is known here, so its whole group is passed over.
            state.destination = Destination::Skip;
            break;
        case '\r':
        case '\n':
            if (state.destination == Destination::Text)
                NewParagraph();
            break;
        default:
            break; // \- \| \: and the like show nothing
        }
    }

    // The order of the tests matters. Words that open a destination come first, then those of the
    // tables, so "f" names an entry inside the font table and selects a font in text.
    void Word(State& state, const std::string& w, bool hasParam, int value) {
        Format& f = state.format;
        // A switch without a number turns on: \b and \b1 set bold, \b0 clears it.
        const bool on = !hasParam || value != 0;
        if (w == "fonttbl") {
            state.destination = Destination::FontTable;
        } else if (w == "colortbl") {
            state.destination = Destination::ColorTable;
            pendingColor_ = 0;
        } else if (w == "stylesheet" || w == "info" || w == "pict" || w == "object" || w == "header" || w == "footer" ||
                   w == "headerl" || w == "headerr" || w == "footerl" || w == "footerr" || w == "fldinst" ||
                   w == "themedata" || w == "listtable" || w == "listoverridetable") {
            // Lasts until the group's closing brace restores the earlier destination.
            state.destination = Destination::Skip;
        } else if (state.destination == Destination::FontTable) {
            if (w == "f" && hasParam) {
                // Stores a name still pending under its own number before the index moves on.
                EndFont();
                fontIndex_ = value;
            }
        } else if (state.destination == Destination::ColorTable) {
            // Red sits in the lowest byte, as in a COLORREF: red 255, green 128 and blue 0 give
            // 0x0080FF.
            const std::uint32_t v = static_cast<std::uint32_t>(std::clamp(value, 0, 255));
            if (w == "red")
                pendingColor_ = (pendingColor_ & 0xFFFF00) | v;
            else if (w == "green")
                pendingColor_ = (pendingColor_ & 0xFF00FF) | (v << 8);
            else if (w == "blue")
                pendingColor_ = (pendingColor_ & 0x00FFFF) | (v << 16);
        } else if (state.destination == Destination::Skip) {
            // nothing of an ignored destination shows
        } else if (w == "par" || w == "line" || w == "sect" || w == "page") {
            NewParagraph();
        } else if (w == "tab") {
            Character(state, '\t');
        } else if (w == "emdash") {
            // This and the symbols below are bytes of code page 1252, since the text holds one
            // byte per character.
            Character(state, '\x97');
        } else if (w == "endash") {
            Character(state, '\x96');
        } else if (w == "bullet") {
            Character(state, '\x95');
        } else if (w == "lquote") {
            Character(state, '\x91');
        } else if (w == "rquote") {
            Character(state, '\x92');
        } else if (w == "ldblquote") {
            Character(state, '\x93');
        } else if (w == "rdblquote") {
            Character(state, '\x94');
        } else if (w == "u" && hasParam) {
            // The parameter is a signed 16-bit number, so codes above 32767 come as negatives:
            // -3913 stands for 61623. Codes that do not fit a byte show as a question mark.
            const int code = value < 0 ? value + 65536 : value;
            Character(state, code >= 0 && code < 256 ? static_cast<char>(code) : '?');
            // Set after the character is added, or Emit would swallow that very character as a
            // substitute.
            skipChars_ = state.unicodeSkip;
        } else if (w == "uc" && hasParam) {
            state.unicodeSkip = std::clamp(value, 0, 8);
        } else if (w == "deff" && hasParam) {
            defaultFont_ = value;
        } else if (w == "plain") {
            f = Format{};
            state.font = -1;
            state.colorIndex = 0;
        } else if (w == "b") {
            f.bold = on;
        } else if (w == "i") {
            f.italic = on;
        } else if (w == "ul") {
            f.underline = on;
        } else if (w == "ulnone") {
            f.underline = false;
        } else if (w == "fs" && hasParam) {
            f.halfPoints = std::clamp(value, 2, 3276);
        } else if (w == "f" && hasParam) {
            state.font = value;
        } else if (w == "cf" && hasParam) {
            state.colorIndex = std::max(value, 0);
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    Document doc_;
    std::size_t textSize_ = 0;
    int skipChars_ = 0;
    std::map<int, std::string> fonts_;
    // Negative until the first \f of a font table; a name read before that is not stored.
    int fontIndex_ = -1;
    std::string fontName_;
    int defaultFont_ = 0;
    std::vector<std::uint32_t> colors_;
    std::uint32_t pendingColor_ = 0;
};

} // namespace

// Character positions in the control, its selection included, count through this text.
std::string Document::PlainText() const {
    std::string text;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        for (const Run& r : paragraphs[i].runs)
            text += r.text;
    }
    return text;
}

bool LooksLikeRtf(std::string_view input) {
    return input.substr(0, 5) == "{\\rtf";
}

Document FromPlainText(std::string_view text, const Format& format) {
    Document doc;
    // Even empty text gives one paragraph, without runs.
    doc.paragraphs.emplace_back();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < kMaxText; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // "\r\n" counts as one break, and so does either character alone. A break at the very
            // end leaves an empty last paragraph.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            doc.paragraphs.emplace_back();
            kept += 2;
            continue;
        }
        auto& runs = doc.paragraphs.back().runs;
        if (runs.empty())
            runs.push_back(Run{format, {}});
        runs.back().text += c;
        ++kept;
    }
    return doc;
}

Document Parse(std::string_view input) {
    if (!LooksLikeRtf(input))
        return FromPlainText(input);
    return Reader(input).Read();
}

} // namespace telvio::user::rtf
