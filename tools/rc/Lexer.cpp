/*
 * Turns a resource text and the files it includes into one flat token list, which the parser then
 * walks. Load does all the reading up front: LoadFile strips comments and splits lines, Directive
 * handles those starting with #, and Tokenize and Emit turn the others into tokens with macros
 * replaced. Macros, open conditionals and the token list are shared by the nested files, so an
 * included file affects what follows its #include. Afterwards Peek, Next and the Is... tests move
 * over the finished list and touch no files. Errors are thrown as CompileError with the file and
 * line.
 */
#include "Lexer.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace rc {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Removes comments (keeping line breaks, so line numbers stay right) without touching string contents.
std::string StripComments(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    // The quoting rules here must match those of Tokenize, or a // inside a string would be cut
    // off as a comment. A line break also ends the string, so a missing quote cannot hide comments
    // on later lines.
    bool inString = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (inString) {
            out += c;
            // An escaped character is copied along with its backslash, so \" does not end the
            // string; the next branch does the same for a doubled quote.
            if (c == '\\' && i + 1 < in.size() && in[i + 1] != '\n')
                out += in[++i];
            else if (c == '"' && i + 1 < in.size() && in[i + 1] == '"')
                out += in[++i];
            else if (c == '"' || c == '\n')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            while (i < in.size() && in[i] != '\n')
                ++i;
            if (i < in.size())
                out += '\n';
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            i += 2;
            while (i + 1 < in.size() && !(in[i] == '*' && in[i + 1] == '/')) {
                if (in[i] == '\n')
                    out += '\n';
                ++i;
            }
            // Steps onto the closing slash, which the loop's own increment then passes.
            ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The extension is compared without regard to case. LoadFile takes only directives from such
// files.
bool IsHeader(const std::string& path) {
    std::string ext = Upper(fs::path(path).extension().string());
    return ext == ".H" || ext == ".HPP" || ext == ".HH";
}

} // namespace

void Lexer::Load(const std::string& path) {
    LoadFile(path, 0);
    // Checked once the outermost file is done, when each conditional must have met its #endif.
    if (!conds_.empty())
        throw CompileError(path + ": #if without #endif");
    // Peek hands out end_ past the last token. Fail needs this position only when the input gave
    // no tokens at all.
    end_.where = path + ": end of file";
}

// Returns the absolute path of the first match, or an empty string when there is none. An absolute
// name is tried as it is; others are looked for beside the including file first, then in the
// include directories in order.
std::string Lexer::FindFile(const std::string& name, const std::string& fromFile) {
    std::vector<fs::path> candidates;
    fs::path p(name);
    if (p.is_absolute()) {
        candidates.push_back(p);
    } else {
        candidates.push_back(fs::path(fromFile).parent_path() / p);
        for (const auto& dir : includeDirs_)
            candidates.push_back(fs::path(dir) / p);
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) {
            std::string found = fs::absolute(c, ec).lexically_normal().string();
            files_.insert(found);
            return found;
        }
    }
    return {};
}

// A line counts only if every enclosing conditional is on, so an inner #ifdef that holds cannot
// revive a block its outer one switched off.
bool Lexer::Active() const {
    for (const auto& c : conds_)
        if (!c.active)
            return false;
    return true;
}

void Lexer::LoadFile(const std::string& path, int depth) {
    // Ends include cycles, such as a header without guards that includes itself.
    if (depth > 16)
        throw CompileError(path + ": includes nested too deeply");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CompileError(path + ": cannot be read");
    files_.insert(fs::absolute(path).lexically_normal().string());
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = StripComments(ss.str());
    // A UTF-8 byte order mark would otherwise reach Tokenize as an unexpected character, or hide a
    // # at the start of the first line.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    bool headerOnly = IsHeader(path);
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        ++lineNo;
        // A directive continued with backslashes is reported at its first line, while lineNo goes
        // on counting the joined ones.
        int firstLine = lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line[start] == '#') {
            while (!line.empty() && line.back() == '\\') {
                line.pop_back();
                std::string more;
                if (!std::getline(lines, more))
                    break;
                ++lineNo;
                line += more;
            }
            Directive(line.substr(start + 1), path, firstLine, depth);
            continue;
        }
        // Directives were handled above, so a header still supplies its macros and includes, while
        // its declarations, which Tokenize could not take, are dropped.
        if (headerOnly || !Active())
            continue;
        std::vector<Token> toks;
        Tokenize(line, path, lineNo, toks);
        for (const auto& t : toks)
            Emit(t, 0);
    }
}

// Appends a token, or the expansion of the macro it names. Bodies are stored unexpanded and
// resolved here at the point of use, so a macro may refer to one defined after it. Macro names are
// case-sensitive, unlike the words IsIdent compares.
void Lexer::Emit(const Token& t, int depth) {
    // The depth limit below stops a macro that names itself, but not a chain in which each macro
    // names the next twice: 25 such steps would give over 33 million tokens. This running total
    // stops that; tokens written directly in the text are not counted.
    if (depth > 0 && ++expandedTokens_ > kMaxExpandedTokens)
        throw CompileError(t.where + ": macros expand to more than " + std::to_string(kMaxExpandedTokens) + " tokens");
    if (t.kind == TokenKind::Identifier) {
        auto it = macros_.find(t.text);
        if (it != macros_.end()) {
            if (depth > 32)
                throw CompileError(t.where + ": macro " + t.text + " expands without end");
            for (Token m : it->second) {
                // Errors then point to the line using the macro, not to its #define.
                m.where = t.where;
                Emit(m, depth + 1);
            }
            return;
        }
    }
    tokens_.push_back(t);
    // Kept in step with tokens_, index for index. Cutting at the last colon removes the line
    // number and leaves the colon of a Windows drive letter alone.
    tokenFiles_.push_back(t.where.substr(0, t.where.rfind(':')));
}

// Carries out one directive, given without its #. Conditionals come first and are tracked even
// inside a skipped block, so that a nested #endif closes its own #ifdef and not the outer one.
// Everything after the Active test is ignored in skipped blocks, including #error and unknown
// directives.
void Lexer::Directive(const std::string& line, const std::string& path, int lineNo, int depth) {
    std::string where = path + ":" + std::to_string(lineNo);
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    std::size_t s = rest.find_first_not_of(" \t");
    rest = s == std::string::npos ? "" : rest.substr(s);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.pop_back();
    auto nameOf = [&](const std::string& text) {
        std::size_t e = 0;
        while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_'))
            ++e;
        if (e == 0)
            throw CompileError(where + ": #" + word + " needs a name");
        return text.substr(0, e);
    };
    if (word == "ifdef" || word == "ifndef") {
        bool defined = macros_.count(nameOf(rest)) != 0;
        bool active = word == "ifdef" ? defined : !defined;
        // The second flag records that a branch has been taken, which #else consults.
        conds_.push_back({active, active});
        return;
    }
    if (word == "if") {
        // Only the constant forms that headers use to switch blocks off or on.
        bool active = rest == "1";
        if (rest != "0" && rest != "1")
            throw CompileError(where + ": #if supports only 0 and 1");
        conds_.push_back({active, active});
        return;
    }
    if (word == "else") {
        if (conds_.empty())
            throw CompileError(where + ": #else without #if");
        // Setting taken afterwards means a second #else for the same conditional stays off.
        conds_.back().active = !conds_.back().taken;
        conds_.back().taken = true;
        return;
    }
    if (word == "endif") {
        if (conds_.empty())
            throw CompileError(where + ": #endif without #if");
        conds_.pop_back();
        return;
    }
    if (!Active())
        return;
    if (word == "define") {
        std::string name = nameOf(rest);
        // The body keeps its leading space, which tells the two forms apart: "X (1+2)" defines a
        // parenthesised value, while "X(a)" has the bracket directly after the name and is
        // refused.
        std::string body = rest.substr(name.size());
        if (!body.empty() && body[0] == '(')
            throw CompileError(where + ": macros with parameters are not supported");
        std::vector<Token> toks;
        Tokenize(body, path, lineNo, toks);
        // A later #define replaces the earlier one silently. An empty body is valid: the name
        // counts as defined and expands to nothing.
        macros_[name] = toks;
    } else if (word == "undef") {
        macros_.erase(nameOf(rest));
    } else if (word == "include") {
        if (rest.size() < 2 ||
            !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
            throw CompileError(where + ": #include needs \"file\" or <file>");
        std::string name = rest.substr(1, rest.size() - 2);
        // Names in angle brackets are searched for in the same way as quoted ones; the two differ
        // only when nothing is found.
        std::string found = FindFile(name, path);
        if (found.empty()) {
            if (rest.front() == '<')
                return; // system headers: their constants are built in
            throw CompileError(where + ": cannot find " + name);
        }
        LoadFile(found, depth + 1);
    } else if (word == "pragma" || word == "error" || word.empty()) {
        if (word == "error")
            throw CompileError(where + ": #error " + rest);
    } else {
        throw CompileError(where + ": unknown directive #" + word);
    }
}

// Appends the tokens of one line to out, without looking at macros. It serves both text lines and
// #define bodies. No token spans lines, so a string must close on the line where it opens.
void Lexer::Tokenize(const std::string& line, const std::string& path, int lineNo, std::vector<Token>& out) {
    std::string where = path + ":" + std::to_string(lineNo);
    std::size_t i = 0;
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        Token t;
        t.where = where;
        // The prefix counts only directly before a quote; otherwise the letter starts an
        // identifier.
        bool wide = (c == 'L' || c == 'l') && i + 1 < line.size() && line[i + 1] == '"';
        if (c == '"' || wide) {
            if (wide)
                ++i;
            ++i;
            std::string s;
            bool closed = false;
            while (i < line.size()) {
                char ch = line[i++];
                if (ch == '"') {
                    // A doubled quote stands for one quote character, so "a""b" gives a"b as a
                    // single string.
                    if (i < line.size() && line[i] == '"') {
                        s += '"';
                        ++i;
                        continue;
                    }
                    closed = true;
                    break;
                }
                // A backslash that is the last character of the line has nothing to escape and is
                // kept; the string is then reported as unclosed.
                if (ch != '\\' || i >= line.size()) {
                    s += ch;
                    continue;
                }
                char e = line[i++];
                switch (e) {
                case 'n':
                    s += '\n';
                    break;
                case 't':
                    s += '\t';
                    break;
                case 'r':
                    s += '\r';
                    break;
                case 'a':
                    s += '\a';
                    break;
                case '\\':
                    s += '\\';
                    break;
                case '"':
                    s += '"';
                    break;
                case '\'':
                    s += '\'';
                    break;
                case 'x': {
                    unsigned v = 0;
                    int n = 0;
                    // Up to four digits are read but the value must fit a byte: \x0041 gives 0x41,
                    // while \x41BC is refused. A hex digit right after the escape is therefore
                    // taken as part of it.
                    while (i < line.size() && n < 4 && std::isxdigit(static_cast<unsigned char>(line[i]))) {
                        v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, line[i]), nullptr, 16));
                        ++i;
                        ++n;
                    }
                    if (n == 0 || v > 0xFF)
                        throw CompileError(where + ": \\x escapes take one byte (two hex digits)");
                    s += static_cast<char>(v);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned v = static_cast<unsigned>(e - '0');
                        // At most three octal digits in all: \377 gives 255, and \400 would be 256
                        // and is refused.
                        for (int n = 0; n < 2 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++n)
                            v = v * 8 + static_cast<unsigned>(line[i++] - '0');
                        if (v > 0xFF)
                            throw CompileError(where + ": octal escape out of range");
                        s += static_cast<char>(v);
                    } else {
                        throw CompileError(where + ": unknown escape \\" + std::string(1, e));
                    }
                }
            }
            if (!closed)
                throw CompileError(where + ": string without its closing quote");
            t.kind = wide ? TokenKind::WideString : TokenKind::String;
            t.text = s;
        } else if (std::isdigit(c)) {
            std::size_t j = i;
            // Only 0x changes the base. A leading zero does not mean octal here, so 010 is ten.
            int base = 10;
            if (line[j] == '0' && j + 1 < line.size() && (line[j + 1] == 'x' || line[j + 1] == 'X')) {
                base = 16;
                j += 2;
            }
            std::size_t digits = j;
            while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j])) &&
                   (base == 16 || std::isdigit(static_cast<unsigned char>(line[j]))))
                ++j;
            if (j == digits)
                throw CompileError(where + ": bad number");
            unsigned long long v = std::stoull(line.substr(digits, j - digits), nullptr, base);
            if (v > 0xFFFFFFFFull)
                throw CompileError(where + ": number too large");
            // The suffixes may come in any number and order. Only L is remembered, in isLong; U
            // has no effect.
            while (j < line.size() && std::strchr("lLuU", line[j])) {
                if (line[j] == 'l' || line[j] == 'L')
                    t.isLong = true;
                ++j;
            }
            // Refuses a number that runs into letters, such as 12ab, instead of splitting it into
            // a number and a name.
            if (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_'))
                throw CompileError(where + ": bad number");
            t.kind = TokenKind::Number;
            t.value = static_cast<std::uint32_t>(v);
            t.text = line.substr(i, j - i);
            i = j;
        } else if (std::isalpha(c) || c == '_') {
            std::size_t j = i;
            while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_'))
                ++j;
            t.kind = TokenKind::Identifier;
            t.text = line.substr(i, j - i);
            i = j;
        } else if (std::strchr(",|{}()+-~*/&", static_cast<char>(c))) {
            t.kind = TokenKind::Punct;
            t.text = std::string(1, static_cast<char>(c));
            ++i;
        } else {
            throw CompileError(where + ": unexpected character '" + std::string(1, static_cast<char>(c)) + "'");
        }
        out.push_back(t);
    }
}

// Looking past the end yields the end token, so callers can look ahead without checking how much
// is left. The position does not move.
const Token& Lexer::Peek(std::size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? tokens_[pos_ + ahead] : end_;
}

// At the end this keeps returning the end token and pos_ stays put, so a loop that waits for some
// other token must also test for the end.
Token Lexer::Next() {
    Token t = Peek();
    if (pos_ < tokens_.size())
        ++pos_;
    return t;
}

// Names the file of the token last read, not of the one coming up; before the first read it is
// that of the first token. With no tokens the result is empty.
std::string Lexer::CurrentFile() const {
    std::size_t i = pos_ == 0 ? 0 : pos_ - 1;
    return i < tokenFiles_.size() ? tokenFiles_[i] : std::string();
}

// Only the token's text is converted, so word must be given in upper case or it cannot match.
bool Lexer::IsIdent(const char* word, std::size_t ahead) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Identifier && Upper(t.text) == word;
}

bool Lexer::IsPunct(const char* p, std::size_t ahead) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Punct && t.text == p;
}

// Consumes the token only when it matches; otherwise Fail throws and the position is unchanged.
void Lexer::Expect(const char* punct) {
    if (!IsPunct(punct))
        Fail(std::string("expected '") + punct + "'");
    Next();
}

// Always throws, naming the token about to be read, so call it before consuming the offending one.
void Lexer::Fail(const std::string& message) const {
    const Token& t = Peek();
    if (t.kind == TokenKind::End) {
        // Past the last token: report at the last one read.
        std::string where = pos_ > 0 ? tokens_[pos_ - 1].where : t.where;
        throw CompileError(where + ": " + message + " (at end of input)");
    }
    throw CompileError(t.where + ": " + message + " (at '" + t.text + "')");
}

} // namespace rc
