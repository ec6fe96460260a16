/*
 * Parses XML parts with pugixml and checks how they use namespaces. namespacesInside finds the
 * first element with a given local name and returns the prefix bindings in scope there, and
 * prefixBoundTo picks a prefix for a URI from such a scope. namespaceProblem walks every element
 * and reports the first undeclared prefix, prefix undeclaration or attribute repeated by expanded
 * name. Both share parse, which refuses any document whose start holds a DOCTYPE, and keep
 * bindings as a vector where later entries shadow earlier ones. Both walks avoid recursion.
 */
#include "practice/xml_namespaces.h"

#include <algorithm>
#include <cctype>
#include <pugixml.hpp>
#include <utility>
#include <vector>

namespace cuadrix::practice {

namespace {

constexpr const char* xmlNamespace = "http://www.w3.org/XML/1998/namespace";

using Binding = std::pair<std::string, std::string>;  // prefix, URI

bool parse(pugi::xml_document& document, std::string_view xml) {
    // The byte order mark is dropped first so the search below looks at the real start of the
    // markup.
    if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
    // Only the first 4096 bytes are lower-cased and searched; any "<!doctype" in that window, even
    // inside a comment, refuses the part.
    std::string head(xml.substr(0, std::min<std::size_t>(xml.size(), 4096)));
    for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("<!doctype") != std::string::npos) return false;
    return bool(document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
}

std::string_view localPart(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The element's own declarations, appended to `bindings`; false for an undeclaration of a prefix.
bool declare(pugi::xml_node element, std::vector<Binding>& bindings) {
    for (pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "xmlns") {
            bindings.emplace_back("", attribute.value());
        } else if (name.starts_with("xmlns:")) {
            // xmlns:p="" undeclares a prefix, which the element is refused for; a default xmlns=""
            // is kept as a binding of "" to the empty URI.
            if (*attribute.value() == '\0') return false;
            bindings.emplace_back(std::string(name.substr(6)), attribute.value());
        }
    }
    return true;
}

std::optional<std::string> lookup(const std::vector<Binding>& bindings, std::string_view prefix) {
    // The xml prefix is bound without any declaration.
    if (prefix == "xml") return std::string(xmlNamespace);
    // Searching from the back returns the innermost declaration, because an element's declarations
    // are appended after its ancestors'.
    for (auto binding = bindings.rbegin(); binding != bindings.rend(); ++binding)
        if (binding->first == prefix) return binding->second;
    return std::nullopt;
}

// The URI of a prefixed name, "" for an unprefixed one, nothing when the prefix is unbound or the
// name is not a qualified name.
std::optional<std::string> namespaceOfName(const std::vector<Binding>& bindings, std::string_view name) {
    const std::size_t colon = name.find(':');
    // Unprefixed names resolve to "", so a default namespace is never consulted here.
    if (colon == std::string_view::npos) return std::string();
    // Refuses ":a", "a:" and "a:b:c", which are not qualified names.
    if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    return lookup(bindings, name.substr(0, colon));
}

std::string elementProblem(pugi::xml_node element, const std::vector<Binding>& bindings) {
    const std::string_view name = element.name();
    if (!namespaceOfName(bindings, name)) return "element <" + std::string(name) + "> uses an undeclared prefix";
    std::vector<std::pair<std::string, std::string_view>> seen;  // expanded attribute names
    for (pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view attributeName = attribute.name();
        if (attributeName == "xmlns" || attributeName.starts_with("xmlns:")) {
            seen.emplace_back("xmlns", attributeName);
            continue;
        }
        const auto uri = namespaceOfName(bindings, attributeName);
        if (!uri)
            return "attribute " + std::string(attributeName) + " on <" + std::string(name) + "> uses an undeclared prefix";
        // With p and q both bound to one URI, p:x and q:x expand to the same pair and are reported
        // as repeated; an unprefixed x keeps its whole name beside URI "".
        const std::pair<std::string, std::string_view> expanded{*uri, uri->empty() ? attributeName : localPart(attributeName)};
        if (std::find(seen.begin(), seen.end(), expanded) != seen.end())
            return "attribute " + std::string(attributeName) + " repeated on <" + std::string(name) + ">";
        seen.push_back(expanded);
    }
    return "";
}

}  // namespace

std::optional<std::map<std::string, std::string>> namespacesInside(std::string_view xml, std::string_view localName) {
    pugi::xml_document document;
    if (!parse(document, xml)) return std::nullopt;
    pugi::xml_node found;
    // Walked with the document's own links, never by recursion.
    for (pugi::xml_node node = document.document_element(); node && !found;) {
        // Any prefix matches, so "x:sheetData" is found for "sheetData".
        if (node.type() == pugi::node_element && localPart(node.name()) == localName) {
            found = node;
            break;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
    if (!found) return std::nullopt;
    std::vector<pugi::xml_node> chain;
    // Stops at the document node, which is not an element, so the chain runs from the found
    // element up to the root.
    for (pugi::xml_node node = found; node && node.type() == pugi::node_element; node = node.parent()) chain.push_back(node);
    std::vector<Binding> bindings;
    // Outermost first, so inner declarations come later in `bindings`.
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) declare(*node, bindings);
    std::map<std::string, std::string> scope;
    for (auto& [prefix, uri] : bindings) scope[prefix] = uri;  // inner declarations come later and win
    return scope;
}

std::optional<std::string> prefixBoundTo(const std::map<std::string, std::string>& scope, std::string_view uri) {
    // The map is ordered by prefix, so when several prefixes share the URI the smallest wins, and
    // the default prefix "" sorts before all others.
    for (const auto& [prefix, bound] : scope)
        if (bound == uri) return prefix;
    return std::nullopt;
}

std::string namespaceProblem(std::string_view xml) {
    pugi::xml_document document;
    if (!parse(document, xml)) return "not well-formed XML";
    struct Frame {
        pugi::xml_node node;
        std::size_t bindings;
    };
    std::vector<Binding> bindings;
    std::vector<Frame> stack;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) stack.push_back({child, 0});
    // Reversed so the first top-level element is popped first.
    std::reverse(stack.begin(), stack.end());
    // Depth first; a frame whose node is empty closes its element and drops its declarations.
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        if (!frame.node) {
            bindings.resize(frame.bindings);
            continue;
        }
        const std::size_t before = bindings.size();
        if (!declare(frame.node, bindings))
            return "a prefix is undeclared on <" + std::string(frame.node.name()) + ">";
        if (std::string problem = elementProblem(frame.node, bindings); !problem.empty()) return problem;
        // This marker sits below the children, so it pops only after the whole subtree and cuts
        // `bindings` back to its size before this element's declarations.
        stack.push_back({pugi::xml_node(), before});
        // Pushed last to first so that children pop in document order.
        for (pugi::xml_node child = frame.node.last_child(); child; child = child.previous_sibling())
            if (child.type() == pugi::node_element) stack.push_back({child, 0});
    }
    return "";
}

}  // namespace cuadrix::practice
