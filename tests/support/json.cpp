/*
 * Parses JSON text into a tree of Json values by recursive descent. The parser keeps a single
 * position in the text; parseValue chooses by the next character that is not a space, and the
 * array and object methods call it again for what they contain. Syntax errors end in fail, which
 * throws with the position reached, so no half-built tree gets out.
 */
#include "support/json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    Json document() {
        Json value = parseValue();
        skipSpace();
        // Only white space may follow the value; without this check the text "1 2" would pass as
        // 1.
        if (pos_ != text_.size()) fail("trailing characters");
        return value;
    }

  private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(pos_));
    }

    void skipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }

    // Stops on the next character that is not a space without consuming it. The end of the text
    // throws here, so callers need no bounds check of their own.
    char peek() {
        skipSpace();
        if (pos_ >= text_.size()) fail("unexpected end");
        return text_[pos_];
    }

    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        ++pos_;
    }

    // Moves on only when the whole word matches, so a failed try leaves the position for the next
    // one.
    bool consumeWord(const char* word) {
        std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }

    Json parseValue() {
        char c = peek();
        Json value;
        if (c == '{') return parseObject();
        if (c == '[') return parseArray();
        if (c == '"') {
            value.kind = Json::STRING;
            value.text = parseString();
        } else if (consumeWord("null")) {
            value.kind = Json::NUL;
        } else if (consumeWord("true") || consumeWord("false")) {
            value.kind = Json::BOOL;
            // Both words end in e, so the letter before it tells them apart: u in true, s in
            // false.
            value.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
        } else {
            char* end = nullptr;
            value.kind = Json::NUMBER;
            value.number = std::strtod(text_.c_str() + pos_, &end);
            // strtod leaves end at the start when it finds no number, which also catches stray
            // characters such as a closing bracket.
            if (end == text_.c_str() + pos_) fail("bad value");
            pos_ = static_cast<size_t>(end - text_.c_str());
        }
        return value;
    }

    std::string parseString() {
        expect('"');
        std::string out;
        // Reads the text directly rather than through peek, which would drop the spaces inside the
        // string.
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c == '\\') {
                if (pos_ >= text_.size()) fail("bad escape");
                char e = text_[pos_++];
                if (e == 'u') {
                    // The reference data is ASCII; keep escapes as a placeholder.
                    pos_ += 4;
                    out.push_back('?');
                    continue;
                }
                // Apart from n and t, an escaped character stands for itself, as the quote,
                // backslash and slash do.
                out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else {
                out.push_back(c);
            }
        }
        // The loop also stops at the end of the text, so an unterminated string fails here.
        expect('"');
        return out;
    }

    Json parseArray() {
        Json value;
        value.kind = Json::ARRAY;
        expect('[');
        // The empty array needs its own case, since parseValue would fail on the closing bracket.
        if (peek() == ']') {
            ++pos_;
            return value;
        }
        for (;;) {
            value.items.push_back(parseValue());
            if (peek() == ',') {
                ++pos_;
                // Another value must follow the comma, so "[1,]" is refused.
                continue;
            }
            expect(']');
            return value;
        }
    }

    Json parseObject() {
        Json value;
        value.kind = Json::OBJECT;
        expect('{');
        if (peek() == '}') {
            ++pos_;
            return value;
        }
        for (;;) {
            skipSpace();
            std::string key = parseString();
            expect(':');
            // A repeated key overwrites the earlier value, so the last one counts.
            value.fields[key] = parseValue();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect('}');
            return value;
        }
    }

    // Held by reference: the text must outlive the parser, as it does in ParseJson, where the
    // parser lives for one expression.
    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

// Looks the key up without inserting it, unlike the map's own operator; a value that is not an
// object has no fields and throws too.
const Json& Json::operator[](const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error("json: no field " + key);
    return it->second;
}

Json ParseJson(const std::string& text) {
    return Parser(text).document();
}

Json ReadJsonFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return ParseJson(buffer.str());
}
