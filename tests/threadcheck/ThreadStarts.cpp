#include "threadcheck/ThreadStarts.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace morv::threadcheck {
namespace {

struct Token {
    std::string text;
    int line = 0;
    bool word = false;       // an identifier or keyword
    bool directive = false;  // in a #define
};

bool wordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The tokens of `source` with comments, texts and every directive but #define's body taken out: what is left is
// what the compiler reads as code. Each text is one token "\"\"".
std::vector<Token> tokens(std::string_view source) {
    // Lines joined at a backslash first, as the compiler does, each character keeping its own line.
    std::string code;
    std::vector<int> lineOf;
    code.reserve(source.size());
    lineOf.reserve(source.size() + 1);
    int line = 1;
    for (std::size_t p = 0; p < source.size(); ++p) {
        if (source[p] == '\\' && (source.substr(p + 1, 1) == "\n" || source.substr(p + 1, 2) == "\r\n")) {
            p += source[p + 1] == '\r' ? 2 : 1;
            ++line;
            continue;
        }
        code += source[p];
        lineOf.push_back(line);
        if (source[p] == '\n') ++line;
    }
    lineOf.push_back(line);

    std::vector<Token> out;
    const std::size_t n = code.size();
    std::size_t p = 0;
    bool lineStart = true, inDefine = false;
    const auto at = [&](std::size_t q, std::string_view s) { return code.compare(q, s.size(), s) == 0; };
    const auto skipBlockComment = [&] {
        const std::size_t end = code.find("*/", p + 2);
        p = end == std::string::npos ? n : end + 2;
    };
    // A text or character from its opening quote; one never runs past its line.
    const auto skipQuoted = [&] {
        const char quote = code[p++];
        while (p < n && code[p] != quote && code[p] != '\n') p += code[p] == '\\' ? 2 : 1;
        if (p < n && code[p] == quote) ++p;
    };
    const auto emit = [&](std::size_t from, std::string text, bool word) {
        out.push_back({std::move(text), lineOf[from], word, inDefine});
        lineStart = false;
    };
    while (p < n) {
        const char c = code[p];
        if (c == '\n') {
            lineStart = true;
            inDefine = false;
            ++p;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++p;
        } else if (at(p, "//")) {
            while (p < n && code[p] != '\n') ++p;
        } else if (at(p, "/*")) {
            skipBlockComment();
        } else if (c == '#' && lineStart) {
            std::size_t q = p + 1;
            while (q < n && (code[q] == ' ' || code[q] == '\t')) ++q;
            std::size_t e = q;
            while (e < n && wordChar(code[e])) ++e;
            if (code.compare(q, e - q, "define") == 0) {
                inDefine = true;
                lineStart = false;
                p = e;
                continue;
            }
            // #include's names, #pragma's and #error's words and the conditions are not code that runs.
            p = e;
            while (p < n && code[p] != '\n') {
                if (at(p, "/*")) skipBlockComment();
                else if (code[p] == '"' || code[p] == '\'') skipQuoted();
                else ++p;
            }
        } else if (wordStart(c)) {
            std::size_t e = p;
            while (e < n && wordChar(code[e])) ++e;
            const std::string word = code.substr(p, e - p);
            static const std::set<std::string> prefixes{"R", "u8", "u", "U", "L", "u8R", "uR", "UR", "LR"};
            if (e < n && (code[e] == '"' || code[e] == '\'') && prefixes.count(word)) {
                const std::size_t from = p;
                p = e;
                if (word.back() == 'R' && code[e] == '"') {
                    const std::size_t open = code.find('(', e + 1);
                    const std::string close = ")" + code.substr(e + 1, open == std::string::npos ? 0 : open - e - 1) + "\"";
                    const std::size_t end = open == std::string::npos ? std::string::npos : code.find(close, open + 1);
                    p = end == std::string::npos ? n : end + close.size();
                } else {
                    skipQuoted();
                }
                emit(from, "\"\"", false);
            } else {
                emit(p, word, true);
                p = e;
            }
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && p + 1 < n && std::isdigit(static_cast<unsigned char>(code[p + 1])))) {
            // A number, its digit separators and exponent signs included.
            const std::size_t from = p;
            ++p;
            while (p < n) {
                if (wordChar(code[p]) || code[p] == '.') ++p;
                else if (code[p] == '\'' && p + 1 < n && wordChar(code[p + 1])) p += 2;
                else if ((code[p] == '+' || code[p] == '-') && std::strchr("eEpP", code[p - 1])) ++p;
                else break;
            }
            emit(from, "0", false);
        } else if (c == '"' || c == '\'') {
            const std::size_t from = p;
            skipQuoted();
            emit(from, "\"\"", false);
        } else if (at(p, "::") || at(p, "->")) {
            emit(p, code.substr(p, 2), false);
            p += 2;
        } else {
            emit(p, std::string(1, c), false);
            ++p;
        }
    }
    return out;
}

const std::set<std::string, std::less<>> kKeywords{
    "__attribute__", "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "class", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do",
    "double", "dynamic_cast", "else", "enum", "explicit", "extern", "false", "final", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "nullptr", "operator", "override",
    "private", "protected", "public", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while"};

bool keyword(const Token& t) { return t.word && kKeywords.count(t.text); }
bool name(const Token& t) { return t.word && !kKeywords.count(t.text); }

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& part : parts) s += (s.empty() ? "" : "::") + part;
    return s;
}

// What a class template holds a QThread by without making one.
const std::set<std::string, std::less<>> kHolders{"unique_ptr", "shared_ptr", "weak_ptr", "QPointer", "QScopedPointer",
                                                  "QSharedPointer", "QWeakPointer", "qobject_cast", "is_base_of",
                                                  "is_base_of_v", "is_same", "is_same_v"};
const std::set<std::string, std::less<>> kConcurrentCalls{"run", "map", "mapped", "mappedReduced", "filter", "filtered", "filteredReduced",
                                                          "blockingMap", "blockingMapped", "blockingMappedReduced", "blockingFilter",
                                                          "blockingFiltered", "blockingFilteredReduced", "task"};

class Reader {
public:
    explicit Reader(std::string_view source) : t_(tokens(source)), inBase_(t_.size(), false) { markBaseClauses(); }

    std::vector<Start> read() {
        scopes_.push_back({Scope::file, ""});
        for (std::size_t i = 0; i < t_.size();) i = step(i);
        return starts_;
    }

private:
    struct Scope {
        enum Kind { file, space, type, function, block } kind;
        std::string name;
    };
    // What the declaration being read so far (outside functions) says it is.
    struct Declaration {
        std::string function, type, space;
        bool isSpace = false, isEnum = false, isLinkage = false, assigned = false;
        bool initializers = false;  // after a constructor's `:`
        std::string typedefName;
        std::vector<std::string> typedefTarget;
    };

    const std::string& text(std::size_t i) const {
        static const std::string none;
        return i < t_.size() ? t_[i].text : none;
    }
    bool declarationContext() const { return scopes_.back().kind != Scope::function && scopes_.back().kind != Scope::block; }

    // The tokens from `:` to `{` after class or struct: the bases.
    void markBaseClauses() {
        for (std::size_t k = 0; k < t_.size(); ++k) {
            if ((text(k) != "class" && text(k) != "struct") || (k > 0 && text(k - 1) == "enum")) continue;
            int angle = 0;
            for (std::size_t m = k + 1; m < t_.size(); ++m) {
                const std::string& s = text(m);
                if (s == "{" || s == ";" || s == "(" || s == ")" || s == "=" || (s == "," && angle == 0)) break;
                if (s == "<") ++angle;
                if (s == ">" && --angle < 0) break;
                if (s == ":" && angle == 0) {
                    for (std::size_t b = m + 1; b < t_.size() && text(b) != "{" && text(b) != ";"; ++b) inBase_[b] = true;
                    break;
                }
            }
        }
    }

    // The qualified name from `i`: its parts, and where it ends.
    std::pair<std::vector<std::string>, std::size_t> chain(std::size_t i) const {
        std::vector<std::string> parts;
        if (text(i) == "::") ++i;
        while (i < t_.size() && name(t_[i])) {
            parts.push_back(text(i++));
            if (text(i) != "::" || !name(t_.size() > i + 1 ? t_[i + 1] : Token{})) break;
            ++i;
        }
        return {parts, i};
    }

    std::vector<std::string> resolve(std::vector<std::string> parts) const {
        for (int guard = 0; guard < 8 && !parts.empty(); ++guard) {
            const auto alias = aliases_.find(parts.front());
            if (alias == aliases_.end()) break;
            parts.erase(parts.begin());
            parts.insert(parts.begin(), alias->second.begin(), alias->second.end());
        }
        return parts;
    }

    // A bare name brought in by `using` counts where it is used as a type or a call, not where a variable of that
    // name is declared or used.
    bool usedAsTypeOrCall(std::size_t i, std::size_t end) const {
        const std::string& next = text(end);
        const bool prevDeclares = i > 0 && (name(t_[i - 1]) || text(i - 1) == "*" || text(i - 1) == "&" || text(i - 1) == ">" ||
                                            text(i - 1) == "." || text(i - 1) == "->");
        return !prevDeclares && (next == "(" || next == "{" || next == "<" || (end < t_.size() && name(t_[end])));
    }

    std::vector<std::string> broughtIn(const std::string& bare, std::size_t i, std::size_t end) const {
        if (const auto declared = usingDeclarations_.find(bare); declared != usingDeclarations_.end() && usedAsTypeOrCall(i, end))
            return declared->second;
        if (usedAsTypeOrCall(i, end)) {
            if (usingSpaces_.count("std") && (bare == "thread" || bare == "jthread" || bare == "async")) return {"std", bare};
            if (usingSpaces_.count("QtConcurrent") && kConcurrentCalls.count(bare) && text(end) != "{") return {"QtConcurrent", bare};
        }
        return {bare};
    }

    // Whether the QThread or QThreadPool named at [i, end) is made here: with new, as an object or a temporary,
    // as the value of a class template other than a pointer's, or as a base.
    bool made(std::size_t i, std::size_t end) const {
        if (inBase_[i]) return true;
        const std::string prev = i > 0 ? text(i - 1) : "";
        if (prev == "new") return true;
        if (prev == "~" || prev == "class" || prev == "struct" || prev == "friend") return false;
        std::size_t j = end;
        while (text(j) == "const" || text(j) == "volatile") ++j;
        const std::string& next = text(j);
        if (next == "*" || next == "&" || next == "&&") return false;
        if (next == "(" || next == "{" || (j < t_.size() && name(t_[j]))) return true;
        if ((prev == "<" || prev == ",") && (next == ">" || next == ",")) {
            int depth = 0;
            for (std::size_t k = i; k-- > 0;) {
                const std::string& s = text(k);
                if (s == ";" || s == "{" || s == "}" || s == "(") return false;
                if (s == ">") ++depth;
                if (s == "<" && depth-- == 0) return k > 0 && !kHolders.count(text(k - 1));
            }
        }
        return false;
    }

    std::string kindOf(const std::vector<std::string>& parts, std::size_t i, std::size_t end) const {
        const std::string whole = joined(parts);
        if (whole == "std::thread" || whole == "std::jthread" || whole == "std::async") return whole;
        if (parts.size() >= 2 && parts.front() == "QtConcurrent") return "QtConcurrent";
        if (whole == "pthread_create") return whole;
        if (whole == "startQuitThread" || whole == "morv::startQuitThread") return "startQuitThread";
        if (whole == "QThreadPool::globalInstance") return "QThreadPool";
        if (whole == "QThread::create") return "QThread";
        if ((whole == "QThread" || whole == "QThreadPool") && made(i, end)) return whole;
        return "";
    }

    // The name a start at [i, end) is made as (`std::thread worker(…)`) or assigned to (`later = std::async(…)`).
    std::string heldBy(std::size_t i, std::size_t end) const {
        std::size_t j = end;
        while (text(j) == "const" || text(j) == "volatile") ++j;
        if (j < t_.size() && name(t_[j])) return text(j);
        for (std::size_t k = i; k-- > 0;) {
            const std::string& s = text(k);
            if (s == ";" || s == "{" || s == "}") break;
            if (s == "=" && text(k + 1) != "=" && k > 0 && !(text(k - 1).size() == 1 && std::strchr("=!<>+-*/|&^%", text(k - 1)[0])))
                return name(t_[k - 1]) ? text(k - 1) : "";
        }
        return "";
    }

    std::string scopeName() const {
        for (const Scope& s : scopes_)
            if (s.kind == Scope::function) return s.name;
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
            if (s->kind == Scope::type) return s->name;
        return "";
    }

    std::string qualifiedInType(const std::string& n) const {
        return scopes_.back().kind == Scope::type ? scopes_.back().name + "::" + n : n;
    }

    void open(std::size_t i) {
        Scope scope{Scope::block, ""};
        const Declaration& d = declaration_;
        // A member's braced value among a constructor's initializers opens no body.
        const bool memberValue = d.initializers && i > 0 && (name(t_[i - 1]) || text(i - 1) == ">");
        if (declarationContext() && paren_ == 0 && !memberValue) {
            if (d.isSpace) scope = {Scope::space, d.space};
            else if (d.isLinkage) scope = {Scope::space, ""};
            else if (!d.type.empty() && !d.isEnum) scope = {Scope::type, qualifiedInType(d.type)};
            else if (!d.function.empty() && !d.assigned && !d.isEnum) scope = {Scope::function, qualifiedInType(d.function)};
            declaration_ = {};
        }
        scopes_.push_back(scope);
    }

    void close() {
        if (scopes_.size() < 2) return;
        const Scope::Kind kind = scopes_.back().kind;
        scopes_.pop_back();
        if (kind != Scope::block) declaration_ = {};
    }

    void endStatement() {
        if (!declaration_.typedefName.empty()) aliases_[declaration_.typedefName] = declaration_.typedefTarget;
        if (declarationContext() && paren_ == 0) declaration_ = {};
        else declaration_.typedefName.clear();
    }

    // Reads what starts at `i`; where the next read starts.
    std::size_t step(std::size_t i) {
        const Token& tok = t_[i];
        const std::string& s = tok.text;
        if (!tok.directive) {
            if (s == "(") ++paren_;
            else if (s == ")") paren_ = std::max(0, paren_ - 1);
            else if (s == ";") endStatement();
            else if (s == "{") open(i);
            else if (s == "}") close();
            else if (s == "=" && paren_ == 0 && declarationContext()) declaration_.assigned = true;
            else if (s == ":" && paren_ == 0 && declarationContext() && !declaration_.function.empty() && declaration_.type.empty())
                declaration_.initializers = true;
        }
        if (s == "template" && text(i + 1) == "<") {
            // Its parameters are no declaration of ours, and name no start.
            int depth = 0;
            for (std::size_t k = i + 1; k < t_.size(); ++k) {
                if (text(k) == "<") ++depth;
                else if (text(k) == ">" && --depth == 0) return k + 1;
            }
            return t_.size();
        }
        if (s == "namespace") {
            if (name(t_.size() > i + 1 ? t_[i + 1] : Token{}) && text(i + 2) == "=") {
                auto [target, end] = chain(i + 3);
                aliases_[text(i + 1)] = resolve(target);
                return end;
            }
            auto [parts, end] = chain(i + 1);
            declaration_.isSpace = true;
            declaration_.space = joined(parts);
            return end;
        }
        if (s == "using") {
            if (text(i + 1) == "namespace") {
                auto [parts, end] = chain(i + 2);
                usingSpaces_.insert(joined(resolve(parts)));
                return end;
            }
            if (name(t_.size() > i + 1 ? t_[i + 1] : Token{}) && text(i + 2) == "=") {
                auto [target, end] = chain(i + 3);
                if (!target.empty() && text(end) == ";") aliases_[text(i + 1)] = resolve(target);
                return i + 3;  // what it stands for is read as any other name
            }
            auto [parts, end] = chain(i + 1);
            if (parts.size() >= 2) usingDeclarations_[parts.back()] = resolve(parts);
            return i + 1;
        }
        if (s == "typedef") {
            std::size_t k = i + 1;
            while (text(k) == "const" || text(k) == "volatile" || text(k) == "typename") ++k;
            auto [target, end] = chain(k);
            if (!target.empty() && end < t_.size() && name(t_[end]) && text(end + 1) == ";") {
                declaration_.typedefName = text(end);
                declaration_.typedefTarget = resolve(target);
            }
            return i + 1;
        }
        if (s == "enum" && declarationContext()) declaration_.isEnum = true;
        if (s == "extern" && text(i + 1) == "\"\"" && declarationContext()) declaration_.isLinkage = true;
        if ((s == "class" || s == "struct" || s == "union") && declarationContext() && !declaration_.isEnum && !(i > 0 && text(i - 1) == "friend")) {
            // The last name before its bases or body: macros before it are not its name.
            std::size_t k = i + 1;
            std::string last;
            while (k < t_.size() && (name(t_[k]) || text(k) == "::")) {
                auto [parts, end] = chain(k);
                if (parts.empty()) break;
                if (parts.back() != "final") last = joined(parts);
                k = end;
            }
            declaration_.type = last;
            return i + 1;
        }
        if (s != "::" && !tok.word) return i + 1;
        if (keyword(tok)) return i + 1;
        if (i > 0 && (text(i - 1) == "." || text(i - 1) == "->")) return i + 1;
        const bool global = s == "::";
        if (global && i > 0 && (name(t_[i - 1]) || text(i - 1) == ">")) return i + 1;
        auto [parts, end] = chain(i);
        if (parts.empty()) return i + 1;
        if (declarationContext() && paren_ == 0 && text(end) == "(" && declaration_.function.empty() && !tok.directive) {
            // Macros (all capitals) are no function's name.
            const std::string& last = parts.back();
            if (std::any_of(last.begin(), last.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); }))
                declaration_.function = (i > 0 && text(i - 1) == "~" ? "~" : "") + joined(parts);
        }
        std::vector<std::string> resolved = resolve(parts);
        if (!global && resolved.size() == 1 && parts.size() == 1) resolved = broughtIn(resolved.front(), i, end);
        if (const std::string kind = kindOf(resolved, i, end); !kind.empty()) {
            // A base is written in its class's head, before the class's scope opens.
            const std::string scope = inBase_[i] && declarationContext() ? qualifiedInType(declaration_.type) : scopeName();
            starts_.push_back({tok.line, kind, scope, heldBy(i, end)});
        }
        return end;
    }

    std::vector<Token> t_;
    std::vector<bool> inBase_;
    std::vector<Scope> scopes_;
    Declaration declaration_;
    int paren_ = 0;
    std::map<std::string, std::vector<std::string>> aliases_, usingDeclarations_;
    std::set<std::string> usingSpaces_;
    std::vector<Start> starts_;
};

} // namespace

std::vector<Start> threadStartsIn(std::string_view source) { return Reader(source).read(); }

std::string entryFor(const std::string& file, const Start& start) {
    return file + ": " + start.scope + ": " + start.kind + (start.heldBy.empty() ? "" : " " + start.heldBy);
}

Report checkTree(const std::filesystem::path& root, const std::vector<std::string>& joined) {
    // The one place, and the quit's own threads in the quit's machinery.
    static const std::set<std::string> place{"platform/WorkPools.hpp", "platform/WorkPools.cpp"};
    static const std::string quitsOwn = "startup/ProgramEnd.cpp";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h"))
            files.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::sort(files.begin(), files.end());
    std::multiset<std::string> left(joined.begin(), joined.end());
    Report report;
    for (const std::string& file : files) {
        if (place.count(file)) continue;
        std::ifstream in(root / file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        for (const Start& start : threadStartsIn(text.str())) {
            if (start.kind == "startQuitThread" && file == quitsOwn) continue;
            if (const auto listed = left.find(entryFor(file, start)); listed != left.end()) {
                left.erase(listed);
                continue;
            }
            report.findings.push_back(file + ":" + std::to_string(start.line) + ": " + start.kind +
                                      (start.heldBy.empty() ? "" : " " + start.heldBy) + " (in " +
                                      (start.scope.empty() ? std::string("the file") : start.scope) + ")");
        }
    }
    report.stale.assign(left.begin(), left.end());
    return report;
}

} // namespace morv::threadcheck
