// The resource compiler's input: preprocessing (#define, #include, #ifdef ... #endif) and tokens.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

struct CompileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class TokenKind { End, Identifier, Number, String, WideString, Punct };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;        // identifier, punctuation, or the string's UTF-8 contents
    std::uint32_t value = 0; // numbers
    bool isLong = false;     // a number with an L suffix
    std::string where;       // file:line, for messages
};

class Lexer {
public:
    Lexer(std::vector<std::string> includeDirs) : includeDirs_(std::move(includeDirs)) {}

    // Preprocesses and tokenizes the file and everything it includes.
    void Load(const std::string& path);

    // Every file that was read (for the dependency file), including files asked for by FindFile.
    const std::set<std::string>& Files() const { return files_; }
    // A file named in the resource text: beside the including file first, then the include folders.
    std::string FindFile(const std::string& name, const std::string& fromFile);

    const Token& Peek(std::size_t ahead = 0) const;
    Token Next();
    bool IsIdent(const char* word, std::size_t ahead = 0) const; // case-insensitive
    bool IsPunct(const char* p, std::size_t ahead = 0) const;
    void Expect(const char* punct);
    [[noreturn]] void Fail(const std::string& message) const;
    // The file the current token came from.
    std::string CurrentFile() const;

private:
    void LoadFile(const std::string& path, int depth);
    void Directive(const std::string& line, const std::string& path, int lineNo, int depth);
    void Tokenize(const std::string& line, const std::string& path, int lineNo, std::vector<Token>& out);
    void Emit(const Token& t, int depth);
    bool Active() const;

    std::vector<std::string> includeDirs_;
    std::set<std::string> files_;
    std::map<std::string, std::vector<Token>> macros_;
    // Tokens made by macro expansion in the whole input: a macro that doubles at each level must not exhaust
    // memory.
    static constexpr std::size_t kMaxExpandedTokens = 1000000;
    std::size_t expandedTokens_ = 0;
    struct Cond {
        bool active;
        bool taken;
    };
    std::vector<Cond> conds_;
    std::vector<Token> tokens_;
    std::vector<std::string> tokenFiles_;
    std::size_t pos_ = 0;
    Token end_;
};

} // namespace rc
