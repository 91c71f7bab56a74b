// Decoding dialog templates, menu templates and version blocks, with every read bounds-checked.
#include "resources/codepage.h"
#include "resources/winres.h"

#include <cstring>

namespace telvio::resources {

namespace {

// Decodes dialog templates, menu templates and version blocks from raw bytes. Reader carries the
// bounds checks: its position stays within the data, and after a failed read it stays failed and
// returns zeros, so parsers can read several fields in a row and test Ok once before relying on
// them. The dialog and menu parsers walk their block front to back, while QueryVersionValue
// descends a tree through ReadNode. On false the dialog parser may leave its output half filled,
// whereas the menu parser clears it.
class Reader {
public:
    Reader(const void* data, std::size_t size) : data_(static_cast<const BYTE*>(data)), size_(data ? size : 0) {}

    bool Ok() const { return ok_; }
    std::size_t Position() const { return pos_; }
    std::size_t Left() const { return ok_ ? size_ - pos_ : 0; }
    const BYTE* Here() const { return data_ + pos_; }

    template <class T> T Read() {
        T value{};
        if (!ok_ || size_ - pos_ < sizeof(T)) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }
    WORD Word() { return Read<WORD>(); }
    DWORD Dword() { return Read<DWORD>(); }
    short Short() { return Read<short>(); }

    void Skip(std::size_t n) {
        if (!ok_ || size_ - pos_ < n)
            ok_ = false;
        else
            pos_ += n;
    }
    // Alignment is relative to the start of the block, which the loader keeps 4-byte aligned.
    void Align(std::size_t to) {
        // From position 38 to a multiple of 4: (4 - 38 % 4) % 4 = 2, giving 40. The outer
        // remainder turns the 4 that an aligned position yields into 0.
        std::size_t pad = (to - pos_ % to) % to;
        if (pad && size_ - pos_ < pad)
            pos_ = size_; // padding may be missing after the last field
        else
            pos_ += pad;
    }

    std::u16string Utf16() {
        std::u16string s;
        for (;;) {
            WORD c = Word();
            if (!ok_ || c == 0)
                return s;
            s += static_cast<char16_t>(c);
        }
    }
    std::string Text() {
        std::u16string s = Utf16();
        return Cp1252FromUtf16(s.data(), s.size());
    }
    // A first word of 0 means empty, and 0xFFFF means that an ordinal follows.
    NameOrOrdinal NameOrOrd() {
        NameOrOrdinal n;
        WORD first = Word();
        if (!ok_ || first == 0)
            return n;
        if (first == 0xFFFF) {
            n.isOrdinal = true;
            n.ordinal = Word();
            return n;
        }
        // The word was already the first character of the text, so step back for Text to read it
        // again.
        pos_ -= 2;
        n.text = Text();
        return n;
    }

private:
    const BYTE* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Reads one level of a menu, up to and including the item that carries MFT_TEMPLATE_END. A popup
// has no id, and its own items follow its text directly, so they must be read before the next item
// of this level.
bool ParseMenuItems(Reader& r, std::vector<MenuItem>& out, int depth) {
    // The nesting depth comes from the data, so it is capped to bound the recursion.
    if (depth > 32)
        return false;
    for (;;) {
        MenuItem item;
        WORD flags = r.Word();
        // The end mark belongs to the encoding only and is dropped; the popup flag stays.
        item.flags = static_cast<WORD>(flags & ~MFT_TEMPLATE_END);
        if (!(flags & MFT_TEMPLATE_POPUP))
            item.id = r.Word();
        item.text = r.Text();
        if (!r.Ok())
            return false;
        if ((flags & MFT_TEMPLATE_POPUP) && !ParseMenuItems(r, item.children, depth + 1))
            return false;
        out.push_back(std::move(item));
        if (flags & MFT_TEMPLATE_END)
            return true;
    }
}

// The offsets count from the start of the whole block, not of the node.
struct VersionNode {
    std::size_t start = 0, end = 0;
    WORD valueLength = 0, type = 0;
    std::u16string key;
    std::size_t value = 0, children = 0;
};

// Needs start at or before limit and on a multiple of 4, because Align counts from the node. For
// the root, 6 bytes of header and 32 of key end at 38, so the value starts at 40; with 52 bytes of
// value the children start at 92.
bool ReadNode(const BYTE* block, std::size_t limit, std::size_t start, VersionNode& node) {
    Reader r(block + start, limit - start);
    WORD length = r.Word();
    node.valueLength = r.Word();
    node.type = r.Word();
    node.key = r.Utf16();
    // The minimum of 6 also makes the loop in QueryVersionValue move forward with each child.
    if (!r.Ok() || length < 6 || length > limit - start)
        return false;
    r.Align(4);
    node.start = start;
    node.end = start + length;
    node.value = start + r.Position();
    // Type 1 is text, whose length counts UTF-16 units: 5 means 10 bytes.
    std::size_t valueBytes = node.type == 1 ? node.valueLength * 2u : node.valueLength;
    if (node.value > node.end || valueBytes > node.end - node.value)
        return false;
    node.children = node.value + valueBytes;
    // This may pass node.end when there are no children, which the loop in QueryVersionValue tests
    // for.
    node.children += (4 - node.children % 4) % 4;
    return true;
}

bool SameKey(const std::u16string& key, const std::string& name) {
    if (key.size() != name.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        char b = name[i];
        if (a >= 'a' && a <= 'z')
            a = static_cast<char16_t>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<char>(b - 'a' + 'A');
        // Without the cast, a byte above 127 would be negative where char is signed and could not
        // match.
        if (a != static_cast<unsigned char>(b))
            return false;
    }
    return true;
}

} // namespace

bool ParseDialogTemplate(const void* data, DWORD size, DialogTemplate& out) {
    out = DialogTemplate{};
    Reader r(data, size);
    WORD version = r.Word();
    WORD signature = r.Word();
    // An extended template opens with the words 1 and 0xFFFF where a plain one has its style. r
    // only probes for them; header starts again from the first byte.
    out.extended = r.Ok() && version == 1 && signature == 0xFFFF;
    Reader header(data, size);
    if (out.extended) {
        header.Skip(4);
        out.helpId = header.Dword();
        out.exStyle = header.Dword();
        out.style = header.Dword();
    } else {
        out.style = header.Dword();
        out.exStyle = header.Dword();
    }
    WORD count = header.Word();
    out.x = header.Short();
    out.y = header.Short();
    out.cx = header.Short();
    out.cy = header.Short();
    out.menu = header.NameOrOrd();
    out.windowClass = header.NameOrOrd();
    out.title = header.Text();
    if (out.style & DS_SETFONT) {
        out.hasFont = true;
        out.pointSize = header.Word();
        if (out.extended) {
            out.weight = header.Word();
            out.italic = header.Read<BYTE>();
            out.charSet = header.Read<BYTE>();
        }
        out.faceName = header.Text();
    }
    if (!header.Ok())
        return false;
    for (WORD i = 0; i < count; ++i) {
        header.Align(4);
        DialogItem item;
        if (out.extended) {
            item.helpId = header.Dword();
            item.exStyle = header.Dword();
            item.style = header.Dword();
        } else {
            item.style = header.Dword();
            item.exStyle = header.Dword();
        }
        item.x = header.Short();
        item.y = header.Short();
        item.cx = header.Short();
        item.cy = header.Short();
        item.id = out.extended ? header.Dword() : header.Word();
        item.windowClass = header.NameOrOrd();
        item.title = header.NameOrOrd();
        WORD extra = header.Word();
        // Checked before the copy, as Here() + extra must not point past the data.
        if (!header.Ok() || extra > header.Left())
            return false;
        item.creationData.assign(header.Here(), header.Here() + extra);
        header.Skip(extra);
        if (!header.Ok())
            return false;
        out.items.push_back(std::move(item));
    }
    return true;
}

bool ParseMenuTemplate(const void* data, DWORD size, std::vector<MenuItem>& out) {
    out.clear();
    Reader r(data, size);
    WORD version = r.Word();
    WORD offset = r.Word();
    if (!r.Ok() || version != 0)
        return false;
    r.Skip(offset);
    if (!r.Ok() || !ParseMenuItems(r, out, 0)) {
        out.clear();
        return false;
    }
    return true;
}

// Follows subBlock down the tree one key at a time: \StringFileInfo\040904B0\ProductName takes
// three steps, and a lone backslash stays at the root. value points into block, so block must
// outlive it; length counts UTF-16 units for type 1 and bytes otherwise.
bool QueryVersionValue(const void* block, DWORD blockSize, const char* subBlock, const void** value, UINT* length) {
    if (!block || !subBlock || !value || !length)
        return false;
    const auto* bytes = static_cast<const BYTE*>(block);
    VersionNode node;
    if (!ReadNode(bytes, blockSize, 0, node) || !SameKey(node.key, "VS_VERSION_INFO"))
        return false;
    std::string path = subBlock;
    std::size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '\\')
            ++pos;
        if (pos >= path.size())
            break;
        std::size_t next = path.find('\\', pos);
        std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? path.size() : next;
        bool found = false;
        for (std::size_t child = node.children; child + 6 <= node.end;) {
            VersionNode c;
            // The parent's end is the limit, so a child cannot claim bytes beyond its parent.
            if (!ReadNode(bytes, node.end, child, c))
                return false;
            if (SameKey(c.key, part)) {
                node = c;
                found = true;
                break;
            }
            child = c.end + (4 - c.end % 4) % 4;
        }
        if (!found)
            return false;
    }
    *value = bytes + node.value;
    *length = node.valueLength;
    // An empty value gives false, though value and length have been set.
    return node.valueLength != 0;
}

} // namespace telvio::resources
