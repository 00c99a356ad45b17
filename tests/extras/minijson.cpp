/*
 * Turns JSON text into a tree of Value objects and gives tests strict access to that tree. Parse
 * builds a Reader for one call; document() starts a recursive descent in which value() picks a
 * branch by the next character and calls itself for members and items. The methods share one
 * cursor, m_i, which moves forward as input is accepted, so they must run in the order of the
 * text. A syntax error throws std::runtime_error from fail(), and the accessors at the end throw
 * the same type for a wrong type or a missing entry.
 */
#include "minijson.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace minijson {

namespace {

class Reader {
public:
    explicit Reader(const std::string& s) : m_s(s) {}

    // Accepts exactly one value with optional whitespace around it; for "{} {}" the cursor stops
    // at the second brace and the size check fails.
    Value document()
    {
        Value v = value();
        space();
        if (m_i != m_s.size())
            fail("text after the document");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(m_i));
    }

    void space()
    {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\r' || m_s[m_i] == '\t'))
            ++m_i;
    }

    // Skips whitespace and returns the next character without consuming it. The returned character
    // exists, so callers can advance m_i by one without a bounds check.
    char peek()
    {
        space();
        if (m_i >= m_s.size())
            fail("unexpected end");
        return m_s[m_i];
    }

    void expect(char c)
    {
        if (peek() != c)
            fail(std::string("expected '") + c + "'");
        ++m_i;
    }

    bool literal(const char* word)
    {
        const std::string w(word);
        // compare() clips the range at the end of the text, so a cut word such as "nul" compares
        // unequal instead of reading past the end. On a mismatch the cursor stays put and the
        // caller can try something else.
        if (m_s.compare(m_i, w.size(), w) != 0)
            return false;
        m_i += w.size();
        return true;
    }

    Value value()
    {
        Value v;
        const char c = peek();
        if (c == '{') {
            v.type = Value::Type::Object;
            ++m_i;
            // The empty object is handled before the loop. Inside the loop a comma must be
            // followed by another key, which is how {"a": 1,} is refused.
            if (peek() == '}') {
                ++m_i;
                return v;
            }
            for (;;) {
                if (peek() != '"')
                    fail("expected a key");
                std::string key = string();
                expect(':');
                // Members are appended without looking for an equal key, so duplicates stay in the
                // list and lookups return the first.
                v.members.emplace_back(std::move(key), value());
                if (peek() == ',') {
                    ++m_i;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = Value::Type::Array;
            ++m_i;
            if (peek() == ']') {
                ++m_i;
                return v;
            }
            for (;;) {
                v.items.push_back(value());
                if (peek() == ',') {
                    ++m_i;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = Value::Type::String;
            v.text = string();
            return v;
        }
        if (literal("true")) {
            v.type = Value::Type::Bool;
            v.boolean = true;
            return v;
        }
        if (literal("false")) {
            v.type = Value::Type::Bool;
            // No assignment is needed, as boolean starts out false.
            return v;
        }
        if (literal("null"))
            return v;
        // Whatever matched no other branch ends up here, so an unknown word is reported as
        // "expected a value".
        return number();
    }

    Value number()
    {
        const size_t start = m_i;
        auto digits = [&] {
            const size_t from = m_i;
            while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9')
                ++m_i;
            return m_i > from;
        };
        if (m_i < m_s.size() && m_s[m_i] == '-')
            ++m_i;
        // A leading zero must stand alone: for "01" the number ends after the 0, and the caller
        // then fails on the 1 that is left.
        if (m_i < m_s.size() && m_s[m_i] == '0')
            ++m_i;
        else if (!digits())
            fail("expected a value");
        if (m_i < m_s.size() && m_s[m_i] == '.') {
            ++m_i;
            if (!digits())
                fail("expected digits after '.'");
        }
        if (m_i < m_s.size() && (m_s[m_i] == 'e' || m_s[m_i] == 'E')) {
            ++m_i;
            if (m_i < m_s.size() && (m_s[m_i] == '+' || m_s[m_i] == '-'))
                ++m_i;
            if (!digits())
                fail("expected an exponent");
        }
        Value v;
        v.type = Value::Type::Number;
        // The grammar was checked above, so strtod gets just the accepted characters and its end
        // pointer is not needed.
        v.number = std::strtod(m_s.substr(start, m_i - start).c_str(), nullptr);
        return v;
    }

    unsigned hex4()
    {
        // Checked once for all four digits, so the loop can read without testing the end again.
        if (m_i + 4 > m_s.size())
            fail("short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_s[m_i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad hex digit");
        }
        return v;
    }

    // Appends a code point as one to four UTF-8 bytes, the lead byte first and six bits in each
    // later byte. For 0xE9 that is 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (m_i >= m_s.size())
                fail("unterminated string");
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(m_s[m_i++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                fail("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_i >= m_s.size())
                fail("unterminated escape");
            const char e = m_s[m_i++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate is half a character, so the second escape must follow at
                    // once. literal() consumes its backslash and u, leaving the cursor on the
                    // digits for hex4().
                    if (!literal("\\u"))
                        fail("lone high surrogate");
                    const unsigned low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("bad low surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone low surrogate");
                }
                utf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
            }
        }
    }

    // A reference, not a copy: the text must outlive the Reader.
    const std::string& m_s;
    size_t m_i = 0;
};

}  // namespace

bool Value::has(const std::string& key) const
{
    for (const auto& m : members)
        if (m.first == key)
            return true;
    return false;
}

const Value& Value::operator[](const std::string& key) const
{
    if (type != Type::Object)
        throw std::runtime_error("JSON: not an object, looking for " + key);
    for (const auto& m : members)
        if (m.first == key)
            return m.second;
    throw std::runtime_error("JSON: no member " + key);
}

const Value& Value::operator[](size_t i) const
{
    if (type != Type::Array || i >= items.size())
        throw std::runtime_error("JSON: no item " + std::to_string(i));
    return items[i];
}

int Value::asInt() const
{
    // The test is on the value, not the spelling, so -2.5e1 passes as -25 and 2.5 throws.
    if (type != Type::Number || std::floor(number) != number)
        throw std::runtime_error("JSON: not a whole number");
    return static_cast<int>(number);
}

const std::string& Value::asString() const
{
    if (type != Type::String)
        throw std::runtime_error("JSON: not a string");
    return text;
}

Value Parse(const std::string& document)
{
    // The Reader is gone when this returns, but the Value holds its own strings and does not
    // depend on the document.
    return Reader(document).document();
}

}  // namespace minijson
