// The resource compiler: statements of the resource text to resources in their in-memory forms.
#pragma once

#include "Lexer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rc {

// A type or a resource name: a number, or an upper-case name.
struct Id {
    bool isName = false;
    std::uint16_t number = 0;
    std::string name;
    bool operator<(const Id& o) const {
        if (isName != o.isName)
            return !isName; // numbers first
        return isName ? name < o.name : number < o.number;
    }
    bool operator==(const Id& o) const { return isName == o.isName && number == o.number && name == o.name; }
};

struct Resource {
    Id type;
    Id name;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

class Compiler {
public:
    explicit Compiler(Lexer& lexer) : lex_(lexer) {}
    std::vector<Resource> Compile();

private:
    using Bytes = std::vector<std::uint8_t>;
    struct Value {
        std::uint32_t value = 0;
        bool isLong = false;
    };

    Value Expression();
    Value Term();
    std::uint32_t Number() { return Expression().value; }
    std::uint32_t Style(std::uint32_t base);
    bool AtNumber() const;
    bool Comma();
    Id ResourceId();
    std::string StringLiteral();
    std::u16string WideText(const std::string& utf8);
    void SkipMemoryOptions();
    bool IsBegin() const;
    bool IsEnd() const;
    void Begin();
    void End();

    void StringTable();
    void Dialog(const Id& name, bool extended);
    void Control(Bytes& items, const std::string& keyword, bool extended, std::uint16_t& count);
    void Menu(const Id& name);
    void MenuItems(Bytes& out, int depth);
    void Bitmap(const Id& name);
    void Cursor(const Id& name);
    void Icon(const Id& name);
    void RawData(const Id& type, const Id& name);
    Bytes DataBlock();
    void VersionInfo(const Id& name);
    void Add(const Id& type, const Id& name, Bytes data);

    Lexer& lex_;
    std::vector<Resource> out_;
    std::uint16_t language_ = 0x0409;
    std::uint16_t nextCursorImage_ = 1; // the numbers of the images the cursor groups name
    std::uint16_t nextIconImage_ = 1;   // and those the icon groups name
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::u16string> strings_; // (language, id) -> text
};

} // namespace rc
