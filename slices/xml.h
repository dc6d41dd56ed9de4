// A small, forgiving reader for the host's advanced-output XML files.
//
// It keeps element names and quoted attribute values only: text content,
// comments, CDATA sections, processing instructions and declarations are
// skipped, and end tags are not matched against start tags (each one closes
// the innermost open element). The result is a flat list of nodes linked by
// index, so nothing about it (parsing, searching, destroying) recurses: a
// file nested a million levels deep costs memory, not stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct XmlAttr {
    std::string name;  // as written in the file
    std::string value; // character references decoded
};

struct XmlNode {
    std::string name;              // element name as written; "#root" for node 0
    std::vector<XmlAttr> attrs;    // document order; duplicates kept, lookups take the first
    std::vector<int32_t> children; // node indices in document order
    int32_t parent = -1;           // -1 for the root
};

// Most nodes one parse may produce, the root included.
constexpr size_t kXmlMaxNodes = 4000000;
// Attributes kept per element; later ones are read past and dropped. Host
// elements carry a handful, and lookups take the first of a name anyway;
// the cap only keeps a hostile tag with millions of attributes from
// costing gigabytes.
constexpr size_t kXmlMaxAttrsPerNode = 4096;

// Reads `text` into `nodes` (cleared first; node 0 is the root "#root").
// Returns false for a start tag cut off by the end of the text, a '/' in a
// start tag without a '>' after it, or more than `maxNodes` nodes; the list
// must not be used then. Unterminated comments, sections, declarations and
// end tags end the reading successfully with the nodes read so far.
bool parseXml(std::string_view text, std::vector<XmlNode>& nodes, size_t maxNodes = kXmlMaxNodes);

// The first direct child of `node` named `name` (byte for byte), or -1.
int32_t childNamed(const std::vector<XmlNode>& nodes, int32_t node, std::string_view name);

// Depth-first search below `start` in document order (each child is tested
// before its own subtree); nodes more than `depthLimit` levels below `start`
// are not examined. The first match, or -1.
int32_t findNamed(const std::vector<XmlNode>& nodes, int32_t start, std::string_view name, int depthLimit);

// The same walk, collecting every match in document order without looking
// inside a matching node.
std::vector<int32_t> collectNamed(const std::vector<XmlNode>& nodes, int32_t start, std::string_view name,
                                  int depthLimit);

// The first attribute of `node` called `name`, or null.
const XmlAttr* firstAttr(const XmlNode& node, std::string_view name);

// Decodes the character references of an attribute value: the five named
// ones, "#NNN" and "#xHHH"; anything else is copied unchanged. Exposed for
// tests; parseXml applies it to every quoted value.
std::string decodeXmlValue(std::string_view raw);

} // namespace kt
