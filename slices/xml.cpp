#include "slices/xml.h"

#include "support/files.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace kt {

namespace {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Ends an element or attribute name.
inline bool endsName(char c) {
    return c == '>' || c == '/' || isSpace(c);
}

// Position of `c` at or after `from`, or npos.
inline size_t findByte(std::string_view s, char c, size_t from) {
    if (from >= s.size()) return std::string_view::npos;
    const void* hit = std::memchr(s.data() + from, c, s.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : std::string_view::npos;
}

inline bool hasPrefixAt(std::string_view s, size_t at, std::string_view prefix) {
    return s.size() - at >= prefix.size() && std::memcmp(s.data() + at, prefix.data(), prefix.size()) == 0;
}

// Reads an unsigned number in `base` up to the first byte that is no digit
// of it; no digits give 0. References are at most 9 bytes long, so the value
// cannot overflow 32 bits.
uint32_t readCode(std::string_view digits, uint32_t base) {
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        value = value * base + d;
    }
    return value;
}

} // namespace

std::string decodeXmlValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // A reference ends at a ';' no more than 10 bytes after the '&'.
        // Looking no further keeps a value full of stray '&' linear.
        size_t limit = raw.size() - i > 11 ? i + 11 : raw.size();
        size_t semi = std::string_view::npos;
        for (size_t k = i + 1; k < limit; ++k) {
            if (raw[k] == ';') {
                semi = k;
                break;
            }
        }
        if (semi == std::string_view::npos) {
            out += '&';
            ++i;
            continue;
        }
        std::string_view ref = raw.substr(i + 1, semi - i - 1);
        if (ref == "amp")
            out += '&';
        else if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#' && (ref[1] == 'x' || ref[1] == 'X'))
            appendUtf8(out, readCode(ref.substr(2), 16));
        else if (!ref.empty() && ref[0] == '#')
            appendUtf8(out, readCode(ref.substr(1), 10));
        else
            out.append(raw.data() + i, semi - i + 1);
        i = semi + 1;
    }
    return out;
}

namespace {

// Fills every node's `children` from the parent links in one pass, each list
// allocated once at its final size (the parse itself only counts them).
void linkChildren(std::vector<XmlNode>& nodes, const std::vector<int32_t>& childCounts) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (childCounts[i] > 0) nodes[i].children.reserve(static_cast<size_t>(childCounts[i]));
    }
    for (size_t i = 1; i < nodes.size(); ++i)
        nodes[static_cast<size_t>(nodes[i].parent)].children.push_back(static_cast<int32_t>(i));
}

// The reading itself; appends nodes with their parent links and counts the
// children of each.
bool readNodes(std::string_view text, std::vector<XmlNode>& nodes, std::vector<int32_t>& childCounts,
               size_t maxNodes) {
    constexpr size_t npos = std::string_view::npos;
    const size_t n = text.size();
    const char* s = text.data();
    int32_t current = 0;
    size_t pos = 0;
    std::vector<XmlAttr> scratch;
    for (;;) {
        size_t lt = findByte(text, '<', pos);
        if (lt == npos) return true;
        size_t p = lt + 1;
        if (p >= n) return true;
        char c = s[p];

        // Markup that carries nothing the slice reader needs.
        if (hasPrefixAt(text, p, "!--")) {
            size_t end = text.find("-->", p);
            if (end == npos) return true;
            pos = end + 3;
            continue;
        }
        if ((c == '?' || c == '!') && hasPrefixAt(text, p, "![CDATA[")) {
            size_t end = text.find("]]>", p);
            if (end == npos) return true;
            pos = end + 3;
            continue;
        }
        if (c == '?' || c == '!') {
            size_t gt = findByte(text, '>', p);
            if (gt == npos) return true;
            pos = gt + 1;
            continue;
        }

        // End tag: closes the innermost open element, whatever it names.
        if (c == '/') {
            size_t gt = findByte(text, '>', p);
            if (gt == npos) return true;
            pos = gt + 1;
            if (current != 0) current = nodes[static_cast<size_t>(current)].parent;
            continue;
        }

        // Start tag. Attributes are gathered in `scratch`, whose strings keep
        // their storage from tag to tag, and copied once at their final count.
        size_t q = p;
        while (q < n && !endsName(s[q])) ++q;
        if (q >= n) return false;
        size_t nameStart = p, nameLength = q - p;
        size_t attrCount = 0;
        bool selfClosing = false;
        for (;;) {
            if (q >= n) return false; // the text ended inside the tag
            char b = s[q];
            if (isSpace(b)) {
                ++q;
                continue;
            }
            if (b == '>') {
                ++q;
                break;
            }
            if (b == '/') {
                size_t gt = findByte(text, '>', q);
                if (gt == npos) return false;
                q = gt + 1;
                selfClosing = true;
                break;
            }
            size_t attrStart = q;
            while (q < n && s[q] != '=' && !endsName(s[q])) ++q;
            size_t attrEnd = q;
            while (q < n && isSpace(s[q])) ++q;
            if (q < n && s[q] == '=') {
                ++q;
                while (q < n && isSpace(s[q])) ++q;
                if (q >= n) return false;
                char quote = s[q];
                if (quote == '"' || quote == '\'') {
                    size_t close = findByte(text, quote, q + 1);
                    if (close == npos) return false;
                    std::string_view raw(s + q + 1, close - q - 1);
                    if (attrCount < kXmlMaxAttrsPerNode) {
                        if (attrCount == scratch.size()) scratch.emplace_back();
                        XmlAttr& attr = scratch[attrCount++];
                        attr.name.assign(s + attrStart, attrEnd - attrStart);
                        if (std::memchr(raw.data(), '&', raw.size()))
                            attr.value = decodeXmlValue(raw);
                        else
                            attr.value.assign(raw.data(), raw.size());
                    }
                    q = close + 1;
                }
                // An unquoted value is dropped with its name; its first byte
                // starts the next attribute name.
            } else if (attrEnd == attrStart) {
                ++q; // always advance
            }
        }

        int32_t index = static_cast<int32_t>(nodes.size());
        XmlNode& node = nodes.emplace_back();
        node.name.assign(s + nameStart, nameLength);
        node.attrs.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(attrCount));
        node.parent = current;
        childCounts.push_back(0);
        ++childCounts[static_cast<size_t>(current)];
        if (nodes.size() > maxNodes) return false;
        if (!selfClosing) current = index;
        pos = q;
    }
}

} // namespace

bool parseXml(std::string_view text, std::vector<XmlNode>& nodes, size_t maxNodes) {
    nodes.clear();
    nodes.reserve(1024);
    nodes.emplace_back();
    nodes[0].name = "#root";
    nodes[0].parent = -1;
    std::vector<int32_t> childCounts;
    childCounts.reserve(1024);
    childCounts.push_back(0);
    bool ok = readNodes(text, nodes, childCounts, maxNodes);
    linkChildren(nodes, childCounts);
    return ok;
}

int32_t childNamed(const std::vector<XmlNode>& nodes, int32_t node, std::string_view name) {
    if (node < 0 || static_cast<size_t>(node) >= nodes.size()) return -1;
    for (int32_t child : nodes[static_cast<size_t>(node)].children) {
        if (nodes[static_cast<size_t>(child)].name == name) return child;
    }
    return -1;
}

namespace {

// The walk behind findNamed and collectNamed, on an explicit stack. Calls
// `match` for every node named `name` that it reaches; a match is not
// entered. Stops early when `match` returns false.
template <typename Match>
void walkNamed(const std::vector<XmlNode>& nodes, int32_t start, std::string_view name, int depthLimit,
               Match match) {
    if (start < 0 || static_cast<size_t>(start) >= nodes.size() || depthLimit < 1) return;
    std::vector<std::pair<int32_t, size_t>> stack; // node, next child position
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto [node, next] = stack.back();
        const std::vector<int32_t>& children = nodes[static_cast<size_t>(node)].children;
        if (next >= children.size()) {
            stack.pop_back();
            continue;
        }
        stack.back().second = next + 1;
        int32_t child = children[next];
        if (nodes[static_cast<size_t>(child)].name == name) {
            if (!match(child)) return;
            continue;
        }
        // The child sits stack.size() levels below the start.
        if (static_cast<int>(stack.size()) < depthLimit) stack.emplace_back(child, 0);
    }
}

} // namespace

int32_t findNamed(const std::vector<XmlNode>& nodes, int32_t start, std::string_view name, int depthLimit) {
    int32_t found = -1;
    walkNamed(nodes, start, name, depthLimit, [&found](int32_t node) {
        found = node;
        return false;
    });
    return found;
}

std::vector<int32_t> collectNamed(const std::vector<XmlNode>& nodes, int32_t start, std::string_view name,
                                  int depthLimit) {
    std::vector<int32_t> found;
    walkNamed(nodes, start, name, depthLimit, [&found](int32_t node) {
        found.push_back(node);
        return true;
    });
    return found;
}

const XmlAttr* firstAttr(const XmlNode& node, std::string_view name) {
    for (const XmlAttr& attr : node.attrs) {
        if (attr.name == name) return &attr;
    }
    return nullptr;
}

} // namespace kt
