#pragma once
// Namespace scope of XML parts written back into a package: which prefixes are bound where, and
// whether every prefixed name of a part resolves. Producers declare namespaces where they like
// (on the root, on each element, under their own prefixes); what we insert has to follow them.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace cuadrix::practice {

inline constexpr const char* relationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Prefix → namespace URI ("" for the default namespace) in scope inside the first element with
// this local name, its own declarations included; nothing when the text does not parse or has
// no such element.
std::optional<std::map<std::string, std::string>> namespacesInside(std::string_view xml, std::string_view localName);

// A prefix bound to `uri` in `scope`, when there is one ("" for the default namespace).
std::optional<std::string> prefixBoundTo(const std::map<std::string, std::string>& scope, std::string_view uri);

// Empty when the text is well-formed XML whose element and attribute prefixes are all declared
// where they are used and no element repeats an attribute; otherwise what is wrong, in English
// for the log and the fuzz target.
std::string namespaceProblem(std::string_view xml);

}  // namespace cuadrix::practice
