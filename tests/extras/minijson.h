#pragma once
// A small strict JSON reader for checking the batch command's documents in tests: every
// syntax error (a missing comma, a trailing comma, a raw control character in a string, a
// bad escape, text after the document) throws std::runtime_error with the offset.

#include <string>
#include <utility>
#include <vector>

namespace minijson {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // in document order

    bool isNull() const { return type == Type::Null; }
    bool has(const std::string& key) const;
    /** The member with that key; throws when this is not an object or has no such key. */
    const Value& operator[](const std::string& key) const;
    /** The item at i; throws when this is not an array or i is past its end. */
    const Value& operator[](size_t i) const;
    size_t size() const { return type == Type::Array ? items.size() : members.size(); }
    /** The number as an int; throws when it is not a whole number. */
    int asInt() const;
    const std::string& asString() const;
};

Value Parse(const std::string& document);

}  // namespace minijson
