/*
 * Scans XML text tag by tag without building a tree. nextTag finds the byte span, local name and
 * kind of the next element tag, skipping comments, CDATA, declarations and processing
 * instructions, and nextTagNamed repeats it until a name and closing state match. tagEnd honours
 * quoted values, so a '>' inside an attribute does not end a tag. forEachAttribute walks a tag's
 * text and stops as soon as its visitor returns true; tagAttribute and withoutAttribute build on
 * it to read or remove the first attribute with a given local name. Returned views point into the
 * caller's text, so that text must outlive them.
 */
#include "practice/xml_text.h"

namespace cuadrix::practice {

namespace {

// Only whitespace, '/', '>' and '=' end a name; any other byte, quotes and '<' included, is taken
// as part of one.
bool isNameChar(char c) {
    return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=');
}

// Everything up to the first colon is dropped: "r:id" gives "id", and "id" stays "id". The result
// is a view into the argument.
std::string_view localName(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// End of the tag starting at `lt`, honouring quoted attribute values.
std::size_t tagEnd(std::string_view xml, std::size_t lt) {
    // Holds the open quote character while inside a value and 0 otherwise, so a '>' between quotes
    // is ignored; npos means the text ends before the tag closes.
    char quote = 0;
    for (std::size_t p = lt + 1; p < xml.size(); ++p) {
        const char c = xml[p];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return p + 1;
        }
    }
    return std::string_view::npos;
}

struct Attribute {
    std::string_view name;
    // start and end bracket the whole attribute, name to closing quote, which is the span
    // withoutAttribute erases.
    std::size_t start = 0;  // of the name, inside the tag text
    std::size_t end = 0;    // one past the closing quote
    std::string_view value;
};

// Walks the attributes of a start tag's text.
template <typename Visit>
void forEachAttribute(std::string_view tag, Visit visit) {
    // Starting at 1 skips the '<' and then the element name, so the name is never offered as an
    // attribute.
    std::size_t p = 1;
    while (p < tag.size() && isNameChar(tag[p])) ++p;
    while (p < tag.size()) {
        while (p < tag.size() && !isNameChar(tag[p])) ++p;
        const std::size_t nameStart = p;
        while (p < tag.size() && isNameChar(tag[p])) ++p;
        // No name characters left after the separators means the end of the tag was reached.
        if (p == nameStart) return;
        const std::string_view name = tag.substr(nameStart, p - nameStart);
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\r' || tag[p] == '\n')) ++p;
        // A name with no '=' after it is passed over and the walk goes on with the next name.
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\r' || tag[p] == '\n')) ++p;
        // An unquoted value or one whose closing quote is missing ends the walk, and later
        // attributes are not visited.
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return;
        const char quote = tag[p];
        const std::size_t close = tag.find(quote, p + 1);
        if (close == std::string_view::npos) return;
        // The visitor sees the local name; returning true stops the walk, so lookups built on this
        // find only the first match.
        if (visit(Attribute{localName(name), nameStart, close + 1, tag.substr(p + 1, close - p - 1)})) return;
        p = close + 1;
    }
}

}  // namespace

std::optional<XmlTag> nextTag(std::string_view xml, std::size_t from) {
    std::size_t p = from;
    while ((p = xml.find('<', p)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(p);
        std::size_t skipTo = std::string_view::npos;
        if (rest.starts_with("<!--")) skipTo = xml.find("-->", p + 4);
        else if (rest.starts_with("<![CDATA[")) skipTo = xml.find("]]>", p + 9);
        else if (rest.starts_with("<?")) skipTo = xml.find("?>", p + 2);
        else if (rest.starts_with("<!")) skipTo = xml.find('>', p + 2);
        // The comment, CDATA and instruction checks run before the plain "<!" one so each uses its
        // own terminator; a comment holding '>' would otherwise end early. A missing terminator
        // ends the whole scan with nothing.
        if (rest.starts_with("<!") || rest.starts_with("<?")) {
            if (skipTo == std::string_view::npos) return std::nullopt;
            p = skipTo + 1;
            continue;
        }
        const std::size_t end = tagEnd(xml, p);
        if (end == std::string_view::npos) return std::nullopt;
        XmlTag tag;
        tag.start = p;
        tag.end = end;
        tag.closing = rest.size() > 1 && rest[1] == '/';
        std::size_t nameStart = p + (tag.closing ? 2 : 1);
        std::size_t nameEnd = nameStart;
        while (nameEnd < end && isNameChar(xml[nameEnd])) ++nameEnd;
        tag.name = localName(xml.substr(nameStart, nameEnd - nameStart));
        // For "<br/>" end is 5 and position 3 holds '/', so the tag is marked self-closing;
        // closing tags never are.
        tag.selfClosing = !tag.closing && end >= 2 && xml[end - 2] == '/';
        return tag;
    }
    return std::nullopt;
}

// Names are compared without prefix, so asking for "sheet" also finds "<x:sheet>".
std::optional<XmlTag> nextTagNamed(std::string_view xml, std::size_t from, std::string_view name, bool closing) {
    std::size_t p = from;
    while (auto tag = nextTag(xml, p)) {
        if (tag->name == name && tag->closing == closing) return tag;
        p = tag->end;
    }
    return std::nullopt;
}

std::optional<std::string_view> tagAttribute(std::string_view xml, const XmlTag& tag, std::string_view name) {
    std::optional<std::string_view> found;
    forEachAttribute(xml.substr(tag.start, tag.end - tag.start), [&](const Attribute& attribute) {
        if (attribute.name != name) return false;
        found = attribute.value;
        return true;
    });
    return found;
}

// Only the first attribute with that local name is removed, together with the whitespace before
// it: removing "s" from <c r="A1" s="2"/> gives <c r="A1"/>. The text comes back unchanged when
// there is no match.
std::string withoutAttribute(std::string_view tagText, std::string_view name) {
    std::string out(tagText);
    std::optional<Attribute> hit;
    forEachAttribute(tagText, [&](const Attribute& attribute) {
        if (attribute.name != name) return false;
        hit = attribute;
        return true;
    });
    if (!hit) return out;
    std::size_t start = hit->start;
    while (start > 0 && (out[start - 1] == ' ' || out[start - 1] == '\t' || out[start - 1] == '\r' || out[start - 1] == '\n'))
        --start;
    out.erase(start, hit->end - start);
    return out;
}

std::string_view qualifiedName(std::string_view xml, const XmlTag& tag) {
    // XmlTag keeps only the local name, so the prefixed name is read again from the tag text, past
    // "</" for closing tags.
    std::size_t p = tag.start + (tag.closing ? 2 : 1);
    std::size_t q = p;
    while (q < tag.end && isNameChar(xml[q])) ++q;
    return xml.substr(p, q - p);
}

// Decodes only the five predefined entities; numeric references, unknown names and a '&' whose ';'
// is more than ten bytes away are copied as written. After a match the scan resumes past the ';',
// so "&amp;lt;" decodes once to "&lt;".
std::string decodeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t p = 0; p < text.size(); ++p) {
        if (text[p] != '&') { out += text[p]; continue; }
        const std::size_t semi = text.find(';', p);
        if (semi == std::string_view::npos || semi - p > 10) { out += text[p]; continue; }
        const std::string_view entity = text.substr(p + 1, semi - p - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else { out += text[p]; continue; }
        p = semi;
    }
    return out;
}

}  // namespace cuadrix::practice
