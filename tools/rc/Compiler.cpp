/*
 * Turns a resource script, read as tokens from lex_, into a list of binary resources in the
 * layouts Windows uses for dialogs, menus, strings, images and version data. Compile() reads a
 * resource id and a type keyword, then passes control to a statement method that consumes its own
 * tokens, fills a little-endian byte buffer and hands it to Add(). Add() stamps the current
 * language_, so a statement that changes the language restores it only after that call. Strings
 * take another path: they collect in strings_ and become resources once the whole script is read.
 * Code after a lex_.Fail() call relies on it not returning.
 */
#include "Compiler.h"

#include "Constants.h"
#include "IconFile.h"
#include "resources/codepage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>

namespace rc {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Upper(std::string s) {
    // std::toupper is undefined for negative arguments, so each char passes through unsigned char
    // first; otherwise bytes of 0x80 and above could be negative.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Low byte first, whatever the host's byte order. Bits above 16 are dropped, so callers that need
// a range must test it beforehand: 0x12345 is written as 45 23.
void PutWord(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low word goes first, so 0x11223344 becomes 44 33 22 11.
void PutDword(Bytes& b, std::uint32_t v) {
    PutWord(b, v & 0xFFFF);
    PutWord(b, v >> 16);
}
// Writes the UTF-16 units and a terminating zero word. An empty string is therefore one zero word;
// code that must not have a terminator writes the units itself.
void PutWide(Bytes& b, const std::u16string& s) {
    for (char16_t c : s)
        PutWord(b, c);
    PutWord(b, 0);
}
// Padding is counted from the start of this buffer, not of the final resource. A buffer aligned
// here keeps its alignment only if it is later inserted at a multiple of 4.
void Align4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}
// Overwrites two bytes that must already exist; used to fill in a length that is known only once
// the rest is written.
void SetWord(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A name-or-ordinal field of a template: nothing, an ordinal, or a string.
struct Field {
    enum { None, Ordinal, Text } kind = None;
    std::uint16_t ordinal = 0;
    std::u16string text;
};
// The first word tells a reader which form follows: 0xFFFF announces an ordinal, 0 means nothing,
// and anything else is the first character of a string. Ordinal 0x80 gives FF FF 80 00. A Text
// field with an empty string produces the same bytes as None.
void PutField(Bytes& b, const Field& f) {
    if (f.kind == Field::Ordinal) {
        PutWord(b, 0xFFFF);
        PutWord(b, f.ordinal);
    } else if (f.kind == Field::Text) {
        PutWide(b, f.text);
    } else {
        PutWord(b, 0);
    }
}

// WS_CHILD | WS_VISIBLE, the starting style of every control. Because it is the base given to
// Style(), a script can still take visibility away with NOT.
constexpr std::uint32_t kChildVisible = 0x40000000u | 0x10000000u;
constexpr std::uint32_t kTabStop = 0x00010000u, kGroup = 0x00020000u, kBorder = 0x00800000u;

// One shorthand control statement: the window class it stands for and the style it adds by
// default.
struct KeywordControl {
    const char* keyword;
    // Whether a text or ordinal precedes the control id in the statement.
    bool hasText;
    std::uint16_t classOrdinal;
    std::uint32_t style; // besides WS_CHILD | WS_VISIBLE
};
// The low style bits select the variant within a class, so several keywords share one class
// ordinal. DEFPUSHBUTTON, for instance, ends up as 0x50010001: child and visible, tab stop, and
// variant 1 of class 0x80.
const KeywordControl kKeywordControls[] = {
    {"LTEXT", true, 0x82, 0x0 | kGroup},
    {"RTEXT", true, 0x82, 0x2 | kGroup},
    {"CTEXT", true, 0x82, 0x1 | kGroup},
    {"PUSHBUTTON", true, 0x80, 0x0 | kTabStop},
    {"DEFPUSHBUTTON", true, 0x80, 0x1 | kTabStop},
    {"PUSHBOX", true, 0x80, 0xA | kTabStop},
    {"CHECKBOX", true, 0x80, 0x2 | kTabStop},
    {"AUTOCHECKBOX", true, 0x80, 0x3 | kTabStop},
    {"STATE3", true, 0x80, 0x5 | kTabStop},
    {"AUTO3STATE", true, 0x80, 0x6 | kTabStop},
    {"RADIOBUTTON", true, 0x80, 0x4},
    {"AUTORADIOBUTTON", true, 0x80, 0x9},
    {"GROUPBOX", true, 0x80, 0x7},
    {"EDITTEXT", false, 0x81, 0x0 | kBorder | kTabStop},
    {"LISTBOX", false, 0x83, 0x1 | kBorder},
    {"SCROLLBAR", false, 0x84, 0x0},
    {"COMBOBOX", false, 0x85, 0x1 | kTabStop},
};

// Matches without regard to case and leaves ordinal untouched when the name is not found.
bool PredefinedClass(const std::string& name, std::uint16_t& ordinal) {
    // The order is significant: the index added to 0x80 is the class ordinal, so COMBOBOX at index
    // 5 gives 0x85, the value the keyword table uses too. The loop bound below must follow the
    // length of this list.
    static const char* const names[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    for (int i = 0; i < 6; ++i)
        if (Upper(name) == names[i]) {
            ordinal = static_cast<std::uint16_t>(0x80 + i);
            return true;
        }
    return false;
}

// One block of the version resource tree. VersionInfo() builds the tree and Serialize() flattens
// it, because a block's length is stored ahead of its contents.
struct VersionNode {
    std::u16string key;
    // Becomes the block's type word: 1 for text, 0 for binary.
    bool text = true;
    Bytes value;
    // Kept apart from value.size() because the unit differs: UTF-16 characters including the
    // terminator for text, bytes for binary.
    std::uint16_t valueLength = 0;
    std::vector<VersionNode> children;
};

// Layout: total length, value length, type, key, padding, value, then the children. The length is
// written as 0 and filled in at the end. A child pads relative to its own start, which stays
// correct in the parent because each child is inserted at a multiple of 4.
Bytes Serialize(const VersionNode& n) {
    Bytes b;
    PutWord(b, 0);
    PutWord(b, n.valueLength);
    PutWord(b, n.text ? 1 : 0);
    PutWide(b, n.key);
    Align4(b);
    b.insert(b.end(), n.value.begin(), n.value.end());
    for (const auto& c : n.children) {
        // Padding goes in front of each child rather than after it, so a block's own length never
        // counts padding behind its last child.
        Align4(b);
        Bytes cb = Serialize(c);
        b.insert(b.end(), cb.begin(), cb.end());
    }
    // The length field is a single word; a larger block would be stored with a truncated size.
    if (b.size() > 0xFFFF)
        throw CompileError("version block too large");
    SetWord(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
}

} // namespace

// ---- expressions -------------------------------------------------------------------------------------------

bool Compiler::AtNumber() const {
    const Token& t = lex_.Peek();
    std::uint32_t v;
    // Accepts exactly the tokens Term() can start with, without consuming anything, so callers can
    // tell a number from a name. An identifier counts only if BuiltinConstant() knows it.
    return t.kind == TokenKind::Number || lex_.IsPunct("(") || lex_.IsPunct("-") || lex_.IsPunct("~") ||
           lex_.IsIdent("NOT") || (t.kind == TokenKind::Identifier && BuiltinConstant(t.text, v));
}

// Reads one operand. Unary operators recurse into Term() rather than Expression(), so they bind
// tighter than any binary operator: -1 + 3 is 2, not -4.
Compiler::Value Compiler::Term() {
    // A copy, since its value and text are still read after Next() has moved on.
    Token t = lex_.Peek();
    if (lex_.IsPunct("(")) {
        lex_.Next();
        Value v = Expression();
        lex_.Expect(")");
        return v;
    }
    if (lex_.IsPunct("-") || lex_.IsPunct("~") || lex_.IsIdent("NOT")) {
        bool negate = lex_.IsPunct("-");
        lex_.Next();
        Value v = Term();
        // Arithmetic is unsigned and wraps at 32 bits: -1 becomes 0xFFFFFFFF and NOT 5 becomes
        // 0xFFFFFFFA. The long mark of the operand is kept.
        v.value = negate ? 0u - v.value : ~v.value;
        return v;
    }
    if (t.kind == TokenKind::Number) {
        lex_.Next();
        return {t.value, t.isLong};
    }
    std::uint32_t v;
    if (t.kind == TokenKind::Identifier && BuiltinConstant(t.text, v)) {
        lex_.Next();
        // Built-in constants are not long, so in raw data they take one word unless combined with
        // a long operand.
        return {v, false};
    }
    if (t.kind == TokenKind::Identifier)
        lex_.Fail("unknown identifier " + t.text + " (not #defined)");
    lex_.Fail("expected a number");
}

// Three precedence levels, each calling the tighter one: * and /, then + and -, then | and &. The
// last two share a level and go left to right, so 1 | 2 & 2 is (1 | 2) & 2 = 2. One long operand
// makes the whole result long, which decides between word and dword in data blocks.
Compiler::Value Compiler::Expression() {
    auto mul = [&] {
        Value v = Term();
        while (lex_.IsPunct("*") || lex_.IsPunct("/")) {
            bool times = lex_.Next().text == "*";
            Value r = Term();
            if (!times && r.value == 0)
                lex_.Fail("division by zero");
            v.value = times ? v.value * r.value : v.value / r.value;
            v.isLong = v.isLong || r.isLong;
        }
        return v;
    };
    auto add = [&] {
        Value v = mul();
        while (lex_.IsPunct("+") || lex_.IsPunct("-")) {
            bool plus = lex_.Next().text == "+";
            Value r = mul();
            v.value = plus ? v.value + r.value : v.value - r.value;
            v.isLong = v.isLong || r.isLong;
        }
        return v;
    };
    Value v = add();
    while (lex_.IsPunct("|") || lex_.IsPunct("&")) {
        bool orOp = lex_.Next().text == "|";
        Value r = add();
        v.value = orOp ? v.value | r.value : v.value & r.value;
        v.isLong = v.isLong || r.isLong;
    }
    return v;
}

// A style: flags or-ed into the base; "NOT flag" takes a flag away.
std::uint32_t Compiler::Style(std::uint32_t base) {
    std::uint32_t value = base;
    for (;;) {
        // NOT has to be consumed here, before Term() sees it. Term() would complement the operand,
        // and or-ing that complement in would set nearly every bit instead of clearing one flag.
        bool remove = lex_.IsIdent("NOT");
        if (remove)
            lex_.Next();
        std::uint32_t v = Term().value;
        // A sum binds tighter than |, so A + B is one group of flags, and a leading NOT removes
        // the whole sum.
        while (lex_.IsPunct("+")) {
            lex_.Next();
            v += Term().value;
        }
        // Terms apply in order. From a base of 0x50000000, the text NOT 0x10000000 | 0x1 first
        // gives 0x40000000 and then 0x40000001.
        value = remove ? value & ~v : value | v;
        if (!lex_.IsPunct("|"))
            return value;
        lex_.Next();
    }
}

// Tells whether a comma was there and consumes it. Callers that ignore the result treat the comma
// as optional; those that test it use it to see whether another argument follows.
bool Compiler::Comma() {
    if (!lex_.IsPunct(","))
        return false;
    lex_.Next();
    return true;
}

// Braces and keywords are interchangeable, and nothing ties the closing form to the opening one: a
// block may open with { and close with END.
bool Compiler::IsBegin() const {
    return lex_.IsPunct("{") || lex_.IsIdent("BEGIN");
}
bool Compiler::IsEnd() const {
    return lex_.IsPunct("}") || lex_.IsIdent("END");
}
void Compiler::Begin() {
    if (!IsBegin())
        lex_.Fail("expected BEGIN");
    lex_.Next();
}
void Compiler::End() {
    if (!IsEnd())
        lex_.Fail("expected END");
    lex_.Next();
}

// These words may come in any order and number, so passes repeat until one matches nothing. They
// are consumed without effect on the output.
void Compiler::SkipMemoryOptions() {
    static const char* const options[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED",    "DISCARDABLE",
                                          "PURE",    "IMPURE",     "SHARED",   "NONSHARED"};
    for (bool again = true; again;) {
        again = false;
        for (const char* o : options)
            if (lex_.IsIdent(o)) {
                lex_.Next();
                again = true;
            }
    }
}

// Accepts narrow and wide literals alike and returns only the text. A caller that treats the two
// differently must look at the token kind beforehand.
std::string Compiler::StringLiteral() {
    const Token& t = lex_.Peek();
    if (t.kind != TokenKind::String && t.kind != TokenKind::WideString)
        lex_.Fail("expected a string");
    return lex_.Next().text;
}

std::u16string Compiler::WideText(const std::string& utf8) {
    std::u16string out;
    if (!telvio::resources::Utf16FromUtf8(utf8, out))
        lex_.Fail("string is not valid UTF-8");
    return out;
}

Id Compiler::ResourceId() {
    const Token& t = lex_.Peek();
    Id id;
    // Numbers are tried first, so an identifier that BuiltinConstant() knows gives a numeric id,
    // not a name.
    if (AtNumber()) {
        std::uint32_t n = Number();
        if (n > 0xFFFF)
            lex_.Fail("resource ids are 0 to 65535");
        id.number = static_cast<std::uint16_t>(n);
        return id;
    }
    if (t.kind == TokenKind::Identifier || t.kind == TokenKind::String) {
        id.isName = true;
        // Names are stored in upper case, which makes the comparison in Add() independent of the
        // case used in the script.
        id.name = Upper(lex_.Next().text);
        if (id.name.empty() || id.name.size() > 256)
            lex_.Fail("resource names have 1 to 256 characters");
        if (id.name.find('\0') != std::string::npos)
            lex_.Fail("resource names cannot hold a NUL");
        return id;
    }
    lex_.Fail("expected a resource id or name");
}

// Type, name and language together identify a resource, so one id may appear once per language.
// The language is whatever language_ holds at this moment.
void Compiler::Add(const Id& type, const Id& name, Bytes data) {
    for (const auto& r : out_)
        if (r.type == type && r.name == name && r.language == language_)
            lex_.Fail("resource defined twice");
    out_.push_back({type, name, language_, std::move(data)});
}

// ---- statements ------------------------------------------------------------------------------------------------

std::vector<Resource> Compiler::Compile() {
    while (lex_.Peek().kind != TokenKind::End) {
        // At this level the language stays in force for the statements that follow, until the next
        // LANGUAGE. Inside a statement it lasts only for that statement.
        if (lex_.IsIdent("LANGUAGE")) {
            lex_.Next();
            std::uint32_t primary = Number();
            Comma();
            std::uint32_t sub = Number();
            // The primary language takes the low 10 bits and the sublanguage the bits above: 9, 1
            // gives (1 << 10) | 9 = 0x409.
            language_ = static_cast<std::uint16_t>((sub << 10) | (primary & 0x3FF));
            continue;
        }
        if (lex_.IsIdent("STRINGTABLE")) {
            lex_.Next();
            StringTable();
            continue;
        }
        Id name = ResourceId();
        const Token& t = lex_.Peek();
        // Only a bare identifier can select a built-in type. A quoted type leaves word empty and
        // falls through to the custom branch, where it becomes a named type.
        std::string word = t.kind == TokenKind::Identifier ? Upper(t.text) : "";
        if (word == "DIALOG" || word == "DIALOGEX") {
            lex_.Next();
            Dialog(name, word == "DIALOGEX");
        } else if (word == "MENU") {
            lex_.Next();
            Menu(name);
        } else if (word == "BITMAP") {
            lex_.Next();
            Bitmap(name);
        } else if (word == "VERSIONINFO") {
            lex_.Next();
            VersionInfo(name);
        } else if (word == "RCDATA") {
            lex_.Next();
            Id type;
            type.number = 10;
            RawData(type, name);
        } else if (word == "CURSOR") {
            lex_.Next();
            Cursor(name);
        } else if (word == "ICON") {
            lex_.Next();
            // Refused by name because they would otherwise reach the custom-type branch below and
            // be stored as raw data under a type name.
            Icon(name);
        } else if (word == "MENUEX" || word == "ACCELERATORS" || word == "FONT" || word == "MESSAGETABLE" ||
                   word == "DLGINIT" || word == "TOOLBAR") {
            lex_.Fail("resource type " + word + " is not supported");
        } else if (t.kind == TokenKind::Identifier || t.kind == TokenKind::String || AtNumber()) {
            Id type = ResourceId();
            // Low numbers belong to predefined types with layouts of their own. Only 10, the type
            // RCDATA uses, is let through, since it holds raw bytes anyway.
            if (!type.isName && (type.number < 256 && type.number != 10))
                lex_.Fail("numbered custom types start at 256");
            RawData(type, name);
        } else {
            lex_.Fail("expected a resource type");
        }
    }
    // String tables: blocks of 16, block n holding the ids 16 * (n - 1) to 16 * n - 1.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::array<std::u16string, 16>> blocks;
    for (const auto& [key, text] : strings_) {
        // Id 37 goes to block (37 >> 4) + 1 = 3, slot 37 & 15 = 5; block 3 covers ids 32 to 47.
        auto block = static_cast<std::uint16_t>((key.second >> 4) + 1);
        blocks[{key.first, block}][key.second & 15] = text;
    }
    for (const auto& [key, texts] : blocks) {
        Bytes b;
        // All 16 slots are written, each as a length word and its characters without a terminator.
        // An undefined id leaves a zero length, which keeps the later strings at their positions.
        for (const auto& s : texts) {
            PutWord(b, static_cast<std::uint32_t>(s.size()));
            for (char16_t c : s)
                PutWord(b, c);
        }
        Resource r;
        r.type.number = 6;
        r.name.number = key.second;
        r.language = key.first;
        r.data = std::move(b);
        // Bypasses Add() because the language comes from the key, not from language_. The map
        // already keeps language and block unique, and no other statement can produce type 6.
        out_.push_back(std::move(r));
    }
    return out_;
}

void Compiler::StringTable() {
    SkipMemoryOptions();
    // The language given here covers only this table; the entries take it into their key, so it
    // can be restored as soon as the block ends.
    std::uint16_t saved = language_;
    if (lex_.IsIdent("LANGUAGE")) {
        lex_.Next();
        std::uint32_t primary = Number();
        Comma();
        language_ = static_cast<std::uint16_t>((Number() << 10) | (primary & 0x3FF));
    }
    Begin();
    while (!IsEnd()) {
        std::uint32_t id = Number();
        if (id > 0xFFFF)
            lex_.Fail("string ids are 0 to 65535");
        Comma();
        std::u16string text = WideText(StringLiteral());
        // The length must fit the single word that Compile() puts before each string.
        if (text.size() > 0xFFFF)
            lex_.Fail("string too long");
        auto key = std::make_pair(language_, static_cast<std::uint16_t>(id));
        // Looks across all tables read so far, not just this one: an id may recur only under
        // another language.
        if (strings_.count(key))
            lex_.Fail("string " + std::to_string(id) + " defined twice");
        strings_[key] = text;
    }
    End();
    language_ = saved;
}

// The header holds the final style and the control count, neither known until the body is read.
// Everything is therefore parsed into locals first, the controls into a buffer of their own, and
// the template is put together afterwards.
void Compiler::Dialog(const Id& name, bool extended) {
    SkipMemoryOptions();
    auto coord = [&] {
        std::uint32_t v = Number();
        // Numbers arrive unsigned, so the range is tested on the signed reading: -5 arrives as
        // 0xFFFFFFFB, passes and is stored as 0xFFFB, while 40000 is refused.
        auto s = static_cast<std::int32_t>(v);
        if (s < -32768 || s > 32767)
            lex_.Fail("coordinate out of range");
        return static_cast<std::uint32_t>(v) & 0xFFFF;
    };
    std::uint32_t x = coord();
    Comma();
    std::uint32_t y = coord();
    Comma();
    std::uint32_t cx = coord();
    Comma();
    std::uint32_t cy = coord();
    std::uint32_t helpId = 0;
    if (extended && Comma())
        helpId = Number();
    std::uint32_t style = 0x80000000u | 0x00800000u | 0x00080000u; // WS_POPUP | WS_BORDER | WS_SYSMENU
    std::uint32_t exStyle = 0;
    bool hasCaption = false, hasFont = false;
    std::u16string caption, face;
    // Character set 1 is DEFAULT_CHARSET, used when FONT does not give one.
    std::uint32_t pointSize = 0, weight = 0, italic = 0, charSet = 1;
    Field menu, windowClass;
    std::uint16_t saved = language_;
    // The optional statements come in any order, and a repeated one overwrites the earlier. The
    // first token that is none of them ends the loop and must open the control block.
    for (;;) {
        if (lex_.IsIdent("STYLE")) {
            lex_.Next();
            // Starting from 0 makes STYLE replace the default popup style instead of adding to it.
            style = Style(0);
        } else if (lex_.IsIdent("EXSTYLE")) {
            lex_.Next();
            exStyle = Style(0);
        } else if (lex_.IsIdent("CAPTION")) {
            lex_.Next();
            caption = WideText(StringLiteral());
            hasCaption = true;
        } else if (lex_.IsIdent("FONT")) {
            lex_.Next();
            pointSize = Number();
            Comma();
            face = WideText(StringLiteral());
            hasFont = true;
            if (Comma()) {
                weight = Number();
                if (Comma()) {
                    italic = Number();
                    if (Comma())
                        charSet = Number();
                }
            }
        } else if (lex_.IsIdent("MENU")) {
            lex_.Next();
            Id m = ResourceId();
            menu.kind = m.isName ? Field::Text : Field::Ordinal;
            menu.ordinal = m.number;
            menu.text = WideText(m.name);
        } else if (lex_.IsIdent("CLASS")) {
            lex_.Next();
            if (lex_.Peek().kind == TokenKind::String) {
                windowClass.kind = Field::Text;
                windowClass.text = WideText(StringLiteral());
            } else {
                windowClass.kind = Field::Ordinal;
                windowClass.ordinal = static_cast<std::uint16_t>(Number());
            }
        } else if (lex_.IsIdent("LANGUAGE")) {
            lex_.Next();
            std::uint32_t primary = Number();
            Comma();
            language_ = static_cast<std::uint16_t>((Number() << 10) | (primary & 0x3FF));
        } else if (lex_.IsIdent("CHARACTERISTICS") || lex_.IsIdent("VERSION")) {
            lex_.Next();
            // The value is read to get past it and then dropped; the template has no place for it.
            Number();
        } else {
            break;
        }
    }
    // Done after the loop, so that a STYLE following CAPTION or FONT cannot wipe out these bits.
    if (hasCaption)
        style |= 0x00C00000u; // WS_CAPTION
    if (hasFont)
        style |= 0x40u; // DS_SETFONT

    Bytes items;
    std::uint16_t count = 0;
    Begin();
    while (!IsEnd()) {
        const Token& t = lex_.Peek();
        if (t.kind != TokenKind::Identifier)
            lex_.Fail("expected a control");
        Control(items, Upper(lex_.Next().text), extended, count);
    }
    End();

    Bytes b;
    // The extended header opens with version 1 and the marker 0xFFFF, by which a reader tells it
    // from a plain template. It also puts the extended style before the style, the reverse of the
    // plain form.
    if (extended) {
        PutWord(b, 1);
        PutWord(b, 0xFFFF);
        PutDword(b, helpId);
        PutDword(b, exStyle);
        PutDword(b, style);
    } else {
        PutDword(b, style);
        PutDword(b, exStyle);
    }
    PutWord(b, count);
    PutWord(b, x);
    PutWord(b, y);
    PutWord(b, cx);
    PutWord(b, cy);
    PutField(b, menu);
    PutField(b, windowClass);
    PutWide(b, caption);
    // Decided by the style bit and not by hasFont, because a reader expects these fields whenever
    // the bit is set. If STYLE sets it without a FONT statement, a zero size and an empty face
    // name are written.
    if (style & 0x40u) {
        PutWord(b, pointSize);
        if (extended) {
            PutWord(b, weight);
            b.push_back(static_cast<std::uint8_t>(italic));
            b.push_back(static_cast<std::uint8_t>(charSet));
        }
        PutWide(b, face);
    }
    // The controls were aligned relative to their own buffer, so it has to start on a multiple of
    // 4 here. Without controls no padding is added.
    if (!items.empty())
        Align4(b);
    b.insert(b.end(), items.begin(), items.end());
    Id type;
    type.number = 5;
    Add(type, name, std::move(b));
    // Only now, since Add() has just used the dialog's language.
    language_ = saved;
}

// The keyword is already consumed. Shorthand keywords take class and default style from the table
// and put the rectangle before the optional style; CONTROL names its class and has the style
// before the rectangle. Both forms then share the code that appends one item.
void Compiler::Control(Bytes& items, const std::string& keyword, bool extended, std::uint16_t& count) {
    const KeywordControl* kw = nullptr;
    for (const auto& k : kKeywordControls)
        if (keyword == k.keyword)
            kw = &k;
    if (!kw && keyword != "CONTROL")
        lex_.Fail("unknown control " + keyword);
    Field text, windowClass;
    auto readText = [&] {
        if (lex_.Peek().kind == TokenKind::String || lex_.Peek().kind == TokenKind::WideString) {
            text.kind = Field::Text;
            text.text = WideText(StringLiteral());
        } else {
            // A number in place of the text refers to a resource, such as the icon a static
            // control shows.
            text.kind = Field::Ordinal;
            text.ordinal = static_cast<std::uint16_t>(Number());
        }
        Comma();
    };
    std::uint32_t style = kChildVisible, exStyle = 0, helpId = 0, id = 0;
    std::uint32_t coords[4] = {};
    auto readRect = [&] {
        for (int i = 0; i < 4; ++i) {
            std::uint32_t v = Number();
            auto s = static_cast<std::int32_t>(v);
            if (s < -32768 || s > 32767)
                lex_.Fail("coordinate out of range");
            coords[i] = v & 0xFFFF;
            if (i < 3)
                Comma();
        }
    };
    if (kw) {
        // Without a text, the field stays None and is written as a single zero word.
        if (kw->hasText)
            readText();
        id = Number();
        Comma();
        readRect();
        windowClass.kind = Field::Ordinal;
        windowClass.ordinal = kw->classOrdinal;
        style |= kw->style;
        if (Comma()) {
            // A combo box's kind (simple, drop-down, drop-down list) is one two-bit field: a kind given in the
            // style replaces the default one instead of being or-ed into it.
            const bool combo = kw->classOrdinal == 0x85;
            const std::uint32_t defaultKind = style & 0x3u;
            style = Style(combo ? style & ~0x3u : style);
            // With default kind 1, a script giving kind 2 gets 2, where or-ing would have made it
            // 3. A style that names no kind, such as a scroll bar flag alone, falls back to 1.
            if (combo && (style & 0x3u) == 0)
                style |= defaultKind;
            if (Comma()) {
                exStyle = Number();
                if (extended && Comma())
                    helpId = Number();
            }
        }
    } else {
        readText();
        id = Number();
        Comma();
        const Token& c = lex_.Peek();
        std::uint16_t ordinal = 0;
        // A predefined class becomes its ordinal whether quoted or bare. Any other class has to be
        // quoted and is stored by name.
        if (c.kind == TokenKind::String && PredefinedClass(c.text, ordinal)) {
            lex_.Next();
            windowClass.kind = Field::Ordinal;
            windowClass.ordinal = ordinal;
        } else if (c.kind == TokenKind::String) {
            windowClass.kind = Field::Text;
            windowClass.text = WideText(StringLiteral());
        } else if (c.kind == TokenKind::Identifier && PredefinedClass(c.text, ordinal)) {
            lex_.Next();
            windowClass.kind = Field::Ordinal;
            windowClass.ordinal = ordinal;
        } else {
            lex_.Fail("expected a control class");
        }
        Comma();
        style = Style(style);
        Comma();
        readRect();
        if (Comma()) {
            exStyle = Number();
            if (extended && Comma())
                helpId = Number();
        }
    }
    // The plain item has one word for the id. -1 arrives as 0xFFFFFFFF and is let through, to be
    // stored as 0xFFFF.
    if (!extended && id > 0xFFFF && id != 0xFFFFFFFFu)
        lex_.Fail("control ids of DIALOG are 16-bit");
    // Creation data after the statement: what the control gets at creation (an ActiveX control's stream).
    Bytes creation;
    if (IsBegin()) {
        if (!extended)
            lex_.Fail("creation data needs DIALOGEX");
        creation = DataBlock();
        if (creation.size() > 0xFFFF)
            lex_.Fail("creation data over 65535 bytes");
    }
    // Tested before the increment, because the 16-bit count would otherwise wrap to 0.
    if (count == 0xFFFF)
        lex_.Fail("too many controls");
    // Each item starts on a multiple of 4. Padding precedes an item, so nothing trails the last
    // one.
    Align4(items);
    if (extended) {
        PutDword(items, helpId);
        PutDword(items, exStyle);
        PutDword(items, style);
    } else {
        PutDword(items, style);
        PutDword(items, exStyle);
    }
    for (std::uint32_t v : coords)
        PutWord(items, v);
    if (extended)
        PutDword(items, id);
    else
        PutWord(items, id & 0xFFFF);
    PutField(items, windowClass);
    PutField(items, text);
    // The size of the creation data is written even when there is none, as a zero word; that is
    // always so for a plain DIALOG.
    PutWord(items, static_cast<std::uint32_t>(creation.size()));
    items.insert(items.end(), creation.begin(), creation.end());
    ++count;
}

// Reads the language, writes the template header and leaves the whole item tree to MenuItems(),
// starting at depth 0.
void Compiler::Menu(const Id& name) {
    SkipMemoryOptions();
    std::uint16_t saved = language_;
    if (lex_.IsIdent("LANGUAGE")) {
        lex_.Next();
        std::uint32_t primary = Number();
        Comma();
        language_ = static_cast<std::uint16_t>((Number() << 10) | (primary & 0x3FF));
    }
    Bytes b;
    PutWord(b, 0); // version
    PutWord(b, 0); // header size
    MenuItems(b, 0);
    Id type;
    type.number = 4;
    Add(type, name, std::move(b));
    language_ = saved;
}

// Each item is built in a buffer of its own, because the last one of a level needs a flag and is
// known only at the closing END. Nothing reaches out before that.
void Compiler::MenuItems(Bytes& out, int depth) {
    // Bounds the recursion that nested POPUP statements cause.
    if (depth > 16)
        lex_.Fail("menus nested too deeply");
    Begin();
    std::vector<Bytes> items;
    auto options = [&](std::uint32_t& flags) {
        static const std::pair<const char*, std::uint32_t> table[] = {
            {"GRAYED", 0x1},        {"INACTIVE", 0x2},   {"CHECKED", 0x8},
            {"MENUBARBREAK", 0x20}, {"MENUBREAK", 0x40}, {"HELP", 0x4000},
        };
        for (;;) {
            // Options may be separated by commas or just blanks. Once a comma is read an option
            // has to follow, so a trailing comma is an error.
            bool comma = Comma();
            bool matched = false;
            for (const auto& [word, flag] : table)
                if (lex_.IsIdent(word)) {
                    lex_.Next();
                    flags |= flag;
                    matched = true;
                }
            if (!matched) {
                if (comma)
                    lex_.Fail("expected a menu option");
                return;
            }
        }
    };
    while (!IsEnd()) {
        Bytes item;
        if (lex_.IsIdent("MENUITEM")) {
            lex_.Next();
            if (lex_.IsIdent("SEPARATOR")) {
                lex_.Next();
                // A separator is an item with zero flags, zero id and an empty text.
                PutWord(item, 0);
                PutWord(item, 0);
                PutWord(item, 0);
            } else {
                std::u16string text = WideText(StringLiteral());
                Comma();
                std::uint32_t id = Number();
                if (id > 0xFFFF)
                    lex_.Fail("menu ids are 16-bit");
                std::uint32_t flags = 0;
                options(flags);
                PutWord(item, flags);
                PutWord(item, id);
                PutWide(item, text);
            }
        } else if (lex_.IsIdent("POPUP")) {
            lex_.Next();
            std::u16string text = WideText(StringLiteral());
            // MF_POPUP. A popup item carries no id: its text is followed directly by the items of
            // its submenu, which the recursive call appends to the same buffer.
            std::uint32_t flags = 0x10;
            options(flags);
            PutWord(item, flags);
            PutWide(item, text);
            std::size_t before = item.size();
            MenuItems(item, depth + 1);
            // An empty nested level returns without writing, so an unchanged size means the popup
            // has no items.
            if (item.size() == before)
                lex_.Fail("a POPUP needs at least one item");
        } else {
            lex_.Fail("expected MENUITEM or POPUP");
        }
        items.push_back(std::move(item));
    }
    End();
    if (items.empty()) {
        if (depth == 0)
            lex_.Fail("a MENU needs at least one item");
        return;
    }
    // Flags are the first word of an item, low byte first, so the bit goes into byte 0. A last
    // popup with flags 0x10 becomes 0x90.
    items.back()[0] |= 0x80; // MF_END on the last item of the level
    for (const auto& i : items)
        out.insert(out.end(), i.begin(), i.end());
}

// A bitmap resource is a BMP file without its 14-byte file header: info header, colour masks,
// palette and pixels. The sizes are worked out from the header and compared with the file before
// anything is copied.
void Compiler::Bitmap(const Id& name) {
    SkipMemoryOptions();
    std::string file = StringLiteral();
    std::string path = lex_.FindFile(file, lex_.CurrentFile());
    if (path.empty())
        lex_.Fail("cannot find bitmap " + file);
    std::ifstream in(path, std::ios::binary);
    Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(f[at] | (f[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    auto bad = [&](const std::string& why) { lex_.Fail("bitmap " + file + ": " + why); };
    // 54 bytes are the file header plus the smallest accepted info header of 40, enough for all
    // the fixed offsets read below.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M')
        bad("not a BMP file");
    std::uint32_t bitsAt = u32(10), headerSize = u32(14);
    auto width = static_cast<std::int32_t>(u32(18)), height = static_cast<std::int32_t>(u32(22));
    std::uint32_t planes = u16(26), bpp = u16(28), compression = u32(30), used = u32(46);
    if (headerSize < 40 || headerSize > 124 || 14 + headerSize > f.size())
        bad("unsupported header");
    // A negative height marks rows stored top to bottom; its absolute value is the row count.
    if (width <= 0 || width > 32767 || height == 0 || height < -32767 || height > 32767 || planes != 1)
        bad("bad size");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        bad("unsupported depth");
    if (!(compression == 0 || (compression == 3 && (bpp == 16 || bpp == 32))))
        bad("compressed bitmaps are not supported");
    // Up to 8 bits a pixel, a count of 0 means a full palette, so 16 entries at 4 bits. At higher
    // depths only the entries the header declares exist.
    std::size_t colours = bpp <= 8 ? (used ? used : 1u << bpp) : used;
    if (bpp <= 8 && used > (1u << bpp))
        bad("too many colours");
    // With bit-field compression, a 40-byte header is followed by three dword masks; the larger
    // headers hold them inside.
    std::size_t masks = compression == 3 && headerSize == 40 ? 12 : 0;
    std::size_t infoEnd = 14 + headerSize + masks + colours * 4;
    std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
    // Each row is rounded up to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8
    // dwords, so 32 bytes.
    std::size_t bits = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4 * rows;
    // bitsAt is compared with the file size before the subtraction, which would wrap if it were
    // larger.
    if (infoEnd > f.size() || bitsAt < infoEnd || bitsAt > f.size() || bits > f.size() - bitsAt)
        bad("truncated");
    // Header and palette are copied first, then the pixels. Any gap the file leaves between them
    // is dropped, because a resource has no offset field and its pixels must follow the palette
    // directly.
    Bytes b(f.begin() + 14, f.begin() + static_cast<std::ptrdiff_t>(infoEnd));
    b.insert(b.end(), f.begin() + bitsAt, f.begin() + static_cast<std::ptrdiff_t>(bitsAt + bits));
    Id type;
    type.number = 2;
    Add(type, name, std::move(b));
}

// A cursor file (.cur): each image becomes a cursor resource of its own (its hot spot, then its bitmap), and
// the group under the given name lists them.
void Compiler::Cursor(const Id& name) {
    SkipMemoryOptions();
    std::string file = StringLiteral();
    std::string path = lex_.FindFile(file, lex_.CurrentFile());
    if (path.empty())
        lex_.Fail("cannot find cursor " + file);
    std::ifstream in(path, std::ios::binary);
    Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(f[at] | (f[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    auto bad = [&](const std::string& why) { lex_.Fail("cursor " + file + ": " + why); };
    // The directory starts with a zero word and type 2, which marks cursors.
    if (f.size() < 6 || u16(0) != 0 || u16(2) != 2)
        bad("not a cursor file");
    const std::uint32_t count = u16(4);
    if (count == 0 || 6 + 16 * static_cast<std::size_t>(count) > f.size())
        bad("no images");
    Bytes group;
    PutWord(group, 0);
    PutWord(group, 2);
    PutWord(group, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * static_cast<std::size_t>(i);
        // The directory stores each dimension in one byte, where 0 stands for 256.
        const std::uint32_t width = f[e] ? f[e] : 256, height = f[e + 1] ? f[e + 1] : 256;
        const std::uint32_t hotX = u16(e + 4), hotY = u16(e + 6), size = u32(e + 8), at = u32(e + 12);
        // At least 40 bytes are required because the bit count is read from the image's own header
        // just below. The offset is tested before the subtraction that uses it.
        if (size < 40 || at > f.size() || size > f.size() - at)
            bad("truncated image");
        // Taken from the image itself: in a cursor directory, the words at offsets 4 and 6 of an
        // entry hold the hot spot.
        const std::uint32_t bpp = u16(at + 14);
        Bytes image;
        PutWord(image, hotX);
        PutWord(image, hotY);
        image.insert(image.end(), f.begin() + at, f.begin() + at + size);
        Id type;
        type.number = 1;
        Id number;
        // The counter runs on across all CURSOR statements, so images of different cursors do not
        // collide in Add().
        number.number = nextCursorImage_;
        Add(type, number, std::move(image));
        // The group entry: width, height of both masks, planes, bits, bytes (with the hot spot), image number.
        PutWord(group, width);
        // The height counts the colour mask and the AND mask stacked on each other, so a 32-pixel
        // cursor is listed as 64.
        PutWord(group, height * 2);
        PutWord(group, 1);
        PutWord(group, bpp);
        // The 4 extra bytes are the two hot spot words put before the image. The size is written
        // as low word, then high word.
        PutWord(group, (size + 4) & 0xFFFF);
        PutWord(group, (size + 4) >> 16);
        PutWord(group, nextCursorImage_++);
    }
    Id type;
    type.number = 12;
    Add(type, name, std::move(group));
}

// An icon file (.ico): each image becomes an icon resource of its own (its DIB), and the group under the given
// name lists them with their sizes and depths.
void Compiler::Icon(const Id& name) {
    SkipMemoryOptions();
    std::string file = StringLiteral();
    std::string path = lex_.FindFile(file, lex_.CurrentFile());
    if (path.empty())
        lex_.Fail("cannot find icon " + file);
    std::ifstream in(path, std::ios::binary);
    Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<IconImage> images;
    std::string error;
    if (!ReadIconFile(f, images, error))
        lex_.Fail("icon " + file + ": " + error);
    // Tested for the whole file before any number is handed out, so the 16-bit counter cannot
    // wrap. With the counter at 1, up to 65534 images pass.
    if (images.size() > static_cast<std::size_t>(0xFFFF - nextIconImage_))
        lex_.Fail("too many icon images");
    Bytes group;
    PutWord(group, 0);
    PutWord(group, 1);
    PutWord(group, static_cast<std::uint32_t>(images.size()));
    for (auto& image : images) {
        // Read before the image is moved into Add() further down; the group entry needs it.
        const auto size = static_cast<std::uint32_t>(image.dib.size());
        // The group entry: width, height (0 for 256), colours, 0, planes, bits, bytes, image number.
        group.push_back(static_cast<std::uint8_t>(image.width & 0xFF));
        group.push_back(static_cast<std::uint8_t>(image.height & 0xFF));
        group.push_back(static_cast<std::uint8_t>(image.colours));
        group.push_back(0);
        PutWord(group, 1);
        PutWord(group, image.bitCount);
        PutDword(group, size);
        PutWord(group, nextIconImage_);
        Id type;
        type.number = 3;
        Id number;
        // The same number that was just put into the group entry, which is how the group finds its
        // image. Icon images have their own type and counter, so they may share numbers with
        // cursor images.
        number.number = nextIconImage_++;
        Add(type, number, std::move(image.dib));
    }
    Id type;
    type.number = 14;
    Add(type, name, std::move(group));
}

// The data is either the contents of a named file or an inline block. Compile() uses this for
// RCDATA and for custom types, which differ only in the type passed in.
void Compiler::RawData(const Id& type, const Id& name) {
    SkipMemoryOptions();
    std::uint16_t saved = language_;
    if (lex_.IsIdent("LANGUAGE")) {
        lex_.Next();
        std::uint32_t primary = Number();
        Comma();
        language_ = static_cast<std::uint16_t>((Number() << 10) | (primary & 0x3FF));
    }
    Bytes b;
    // A quoted string directly after the options is a file name. Literal data has to stand inside
    // BEGIN and END.
    if (lex_.Peek().kind == TokenKind::String) {
        std::string file = StringLiteral();
        std::string path = lex_.FindFile(file, lex_.CurrentFile());
        if (path.empty())
            lex_.Fail("cannot find " + file);
        // Binary mode keeps the bytes as they are; text mode on Windows would convert line
        // endings.
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        b = DataBlock();
    }
    Add(type, name, std::move(b));
    language_ = saved;
}

// BEGIN data END: narrow strings as code-page 1252 bytes, wide strings as UTF-16, numbers as words (dwords with
// the L suffix).
Compiler::Bytes Compiler::DataBlock() {
    Bytes b;
    {
        Begin();
        while (!IsEnd()) {
            const Token& t = lex_.Peek();
            if (t.kind == TokenKind::String) {
                std::u16string wide = WideText(StringLiteral());
                for (char16_t c : wide) {
                    char a = telvio::resources::Cp1252FromUtf16(c);
                    // Cp1252FromUtf16() gives '?' for a character it cannot map, so a '?' that was
                    // not one in the source means a loss.
                    if (a == '?' && c != u'?')
                        lex_.Fail("character outside code page 1252");
                    b.push_back(static_cast<std::uint8_t>(a));
                }
            } else if (t.kind == TokenKind::WideString) {
                // No terminator is added to either kind of string; a script that needs one has to
                // write it.
                for (char16_t c : WideText(StringLiteral()))
                    PutWord(b, c);
            } else {
                Value v = Expression();
                // 5 is written as 05 00 and 5L as 05 00 00 00. Without the suffix only the low 16
                // bits are kept.
                if (v.isLong)
                    PutDword(b, v.value);
                else
                    PutWord(b, v.value & 0xFFFF);
            }
            Comma();
        }
        End();
    }
    return b;
}

void Compiler::VersionInfo(const Id& name) {
    // The fixed file info: 13 dwords beginning with its signature and structure version. Entries
    // the script does not set stay 0.
    std::uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u};
    // Packs four 16-bit parts into two dwords: 1,2,3,4 gives 0x00010002 and 0x00030004. The list
    // may stop early, and the parts left out are 0.
    auto version = [&](int at) {
        std::uint32_t part[4] = {};
        for (int i = 0; i < 4; ++i) {
            part[i] = Number() & 0xFFFF;
            if (i < 3 && !Comma())
                break;
        }
        fixed[at] = (part[0] << 16) | part[1];
        fixed[at + 1] = (part[2] << 16) | part[3];
    };
    for (;;) {
        if (lex_.IsIdent("FILEVERSION")) {
            lex_.Next();
            version(2);
        } else if (lex_.IsIdent("PRODUCTVERSION")) {
            lex_.Next();
            version(4);
        } else if (lex_.IsIdent("FILEFLAGSMASK")) {
            lex_.Next();
            fixed[6] = Number();
        } else if (lex_.IsIdent("FILEFLAGS")) {
            lex_.Next();
            fixed[7] = Number();
        } else if (lex_.IsIdent("FILEOS")) {
            lex_.Next();
            fixed[8] = Number();
        } else if (lex_.IsIdent("FILETYPE")) {
            lex_.Next();
            fixed[9] = Number();
        } else if (lex_.IsIdent("FILESUBTYPE")) {
            lex_.Next();
            fixed[10] = Number();
        } else {
            break;
        }
    }
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    root.text = false;
    for (std::uint32_t v : fixed)
        PutDword(root.value, v);
    // The 13 dwords above, in bytes, since this value is binary.
    root.valueLength = 52;
    // A std::function, because the lambda calls itself by name for nested BLOCK statements. Each
    // call reads one BEGIN to END level and appends its nodes to parent.
    std::function<void(VersionNode&, int)> block = [&](VersionNode& parent, int depth) {
        if (depth > 8)
            lex_.Fail("version blocks nested too deeply");
        Begin();
        while (!IsEnd()) {
            VersionNode n;
            if (lex_.IsIdent("BLOCK")) {
                lex_.Next();
                n.key = WideText(StringLiteral());
                // A BLOCK only holds children, so its value stays empty and its value length 0.
                block(n, depth + 1);
            } else if (lex_.IsIdent("VALUE")) {
                lex_.Next();
                n.key = WideText(StringLiteral());
                bool first = true, strings = false;
                std::u16string text;
                // Comma() is evaluated first, so the comma after the key is consumed if present,
                // and one value is read in either case. After that only a comma continues the
                // list.
                while (Comma() || first) {
                    const Token& t = lex_.Peek();
                    bool isString = t.kind == TokenKind::String || t.kind == TokenKind::WideString;
                    if (first)
                        strings = isString;
                    else if (strings != isString)
                        lex_.Fail("a VALUE holds strings or numbers, not both");
                    first = false;
                    if (isString) {
                        // Several strings are joined without a separator and get a single
                        // terminator at the end.
                        text += WideText(StringLiteral());
                    } else {
                        Value v = Expression();
                        if (v.isLong)
                            PutDword(n.value, v.value);
                        else
                            PutWord(n.value, v.value & 0xFFFF);
                    }
                }
                n.text = strings;
                if (strings) {
                    PutWide(n.value, text);
                    // Counted in characters with the terminator, so "1.0" gives 4. The numeric
                    // case counts bytes: two plain numbers also give 4.
                    n.valueLength = static_cast<std::uint16_t>(text.size() + 1);
                } else {
                    n.valueLength = static_cast<std::uint16_t>(n.value.size());
                }
            } else {
                lex_.Fail("expected BLOCK or VALUE");
            }
            parent.children.push_back(std::move(n));
        }
        End();
    };
    block(root, 0);
    Id type;
    type.number = 16;
    // Serialize() has no access to the lexer, so its size error is raised again through
    // lex_.Fail(), as the other errors here are.
    try {
        Add(type, name, Serialize(root));
    } catch (const CompileError& e) {
        lex_.Fail(e.what());
    }
}

} // namespace rc
