#pragma once
// Tag-level scanning of XML text, for edits that change only the bytes of the elements they
// touch. Element names are compared without their namespace prefix.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cuadrix::practice {

struct XmlTag {
    std::size_t start = 0;  // position of '<'
    std::size_t end = 0;    // one past '>'
    std::string_view name;  // local name
    bool closing = false;
    bool selfClosing = false;
};

// The next start, end or empty-element tag at or after `from`; comments, CDATA sections,
// declarations and processing instructions are skipped.
std::optional<XmlTag> nextTag(std::string_view xml, std::size_t from);
// The next tag with this local name (and closing state) at or after `from`.
std::optional<XmlTag> nextTagNamed(std::string_view xml, std::size_t from, std::string_view name, bool closing);
// An attribute's raw (still escaped) value, looked up by local name.
std::optional<std::string_view> tagAttribute(std::string_view xml, const XmlTag& tag, std::string_view name);
// The tag text without one attribute (looked up by local name).
std::string withoutAttribute(std::string_view tagText, std::string_view name);
// The element name as written, prefix included.
std::string_view qualifiedName(std::string_view xml, const XmlTag& tag);
std::string decodeXml(std::string_view text);

}  // namespace cuadrix::practice
