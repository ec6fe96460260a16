#pragma once
// Writes JSON text straight from records, byte for byte as Json::dump(indent, ' ', false,
// error_handler_t::replace) writes the same values, without building a tree first.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cuadrix::core {

// Said when a text to be kept is not well-formed UTF-8 and the writer was told to refuse it.
inline constexpr const char* kTextNotUtf8 =
    "Un texto no está codificado en UTF-8 válido y no se puede guardar. Corrige o vuelve a capturar ese dato.";

// What the writer does with a text that is not well-formed UTF-8.
enum class BadUtf8 { replace, refuse };

class JsonWriter {
public:
    // indent < 0: compact, as dump(-1); otherwise that many spaces per level.
    JsonWriter(std::string& out, int indent, BadUtf8 bad = BadUtf8::replace)
        : out_(out), indent_(indent), refuse_(bad == BadUtf8::refuse) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // The member name of the next value of the open object.
    void key(std::string_view name);
    void string(std::string_view text);
    void null();
    void integer(long long value);
    // Goes on with an object that text already in `out` opened and gave members.
    void resumeObject() {
        counts_.push_back(1);
        ++depth_;
    }
    // A value already written as compact JSON text by another writer.
    void raw(std::string_view text) {
        item();
        out_ += text;
    }
    // A stored record, written as dump writes it at this depth.
    void value(const Json& json);
    // The same text as value(), walking the record member by member instead of through dump:
    // no second copy of large texts, and malformed UTF-8 handled as the writer was told.
    // Recursive: callers bound the depth (the reader refuses more than kMaxJsonDepth).
    void tree(const Json& json);
    // About the compact text's size (exact for plain ASCII texts), to reserve it at once.
    static std::size_t sizeHint(const Json& json);

    // The name of one of the records' own members: plain ASCII, written as it stands.
    void literalKey(std::string_view name);
    // A member in one call, for the many text members of the records; `name` as for literalKey.
    void member(std::string_view name, std::string_view text) {
        literalKey(name);
        string(text);
    }

private:
    void open(char bracket);
    void close(char bracket);
    void item();  // separator and indentation before an array item or a member
    void quoted(std::string_view text);
    void newline(std::size_t depth);

    std::string& out_;
    int indent_;
    bool refuse_;
    std::size_t depth_ = 0;
    bool afterKey_ = false;
    std::vector<char> counts_;  // per open container: 0 while it is still empty
    std::string indentation_ = "\n";  // a line break and the spaces of the deepest line so far
};

}  // namespace cuadrix::core
