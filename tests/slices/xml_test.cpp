/*
 * Tests the tolerant XML reader. parseXml fills a flat vector of XmlNode in which index 0 is a
 * "#root" node, each node lists its children by index and names its parent by index. dump turns
 * that vector back into nested text, so each parse case is checked against one string. The other
 * tests cover reference decoding in attribute values, the node and attribute caps, deep nesting
 * without per-level recursion, and the search helpers with their depth limits and document order.
 */
#include "slices/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kt {
namespace {

// The tree as text: name[attr=value,...]{children...}, children in order.
std::string dump(const std::vector<XmlNode>& nodes, int32_t index = 0) {
    // Recurses once per tree level, which suits the small trees of the parse cases; the
    // million-deep test never calls it.
    const XmlNode& node = nodes[static_cast<size_t>(index)];
    std::string out = node.name;
    if (!node.attrs.empty()) {
        out += "[";
        for (size_t i = 0; i < node.attrs.size(); ++i)
            out += (i ? "," : "") + node.attrs[i].name + "=" + node.attrs[i].value;
        out += "]";
    }
    if (!node.children.empty()) {
        out += "{";
        for (size_t i = 0; i < node.children.size(); ++i) {
            if (i) out += ",";
            out += dump(nodes, node.children[i]);
            // Checks the back link as well: a child whose parent index is not this node marks the
            // dump text, so the string comparison fails.
            if (nodes[static_cast<size_t>(node.children[i])].parent != index) out += "<bad parent>";
        }
        out += "}";
    }
    return out;
}

struct ParseCase {
    const char* what;
    std::string text;
    bool ok;
    // Left empty and never read when ok is false.
    const char* tree; // expected dump when ok
};

TEST(XmlReader, ReadsTolerantlyAndFailsOnlyOnBrokenStartTags) {
    const std::vector<ParseCase> cases = {
        {"empty text", "", true, "#root"},
        {"no markup", "just text, no tags", true, "#root"},
        {"a lone '<' at the end", "text <", true, "#root"},
        {"self-closing and closed children", "<a><b/><c></c></a>", true, "#root{a{b,c}}"},
        {"misnamed end tag closes the innermost", "<a></x><b/>", true, "#root{a,b}"},
        {"surplus end tags at the root", "</x></y><a/>", true, "#root{a}"},
        {"elements left open are complete", "<a><b><c>", true, "#root{a{b{c}}}"},
        {"quoted values survive, unquoted and bare names do not", "<a d=\"1\" s='2' u=3 n><z/></a>", true,
         "#root{a[d=1,s=2]{z}}"},
        {"whitespace around '=' and a quote of the other kind inside", "<a\tk = \"it's\"\r\nq='say \"hi\"'/>",
         true, "#root{a[k=it's,q=say \"hi\"]}"},
        {"duplicate attributes stay in order", "<a x=\"1\" x=\"2\"/>", true, "#root{a[x=1,x=2]}"},
        {"a '/' among the attributes closes the tag at the next '>'", "<a x=\"1\" / y=\"2\"><b/>", true,
         "#root{a[x=1],b}"},
        {"empty element name", "<><b/></>", true, "#root{{b}}"},
        {"comments, CDATA, declarations and processing instructions make no nodes",
         "<?xml version=\"1.0\"?><!DOCTYPE r><r><!-- <no/> --><![CDATA[<no/>]]><?pi <no/>?>text<k/></r>",
         true, "#root{r{k}}"},
        {"unterminated comment ends the reading", "<a/><!-- <b/>", true, "#root{a}"},
        {"unterminated CDATA ends the reading", "<a/><![CDATA[<b/>", true, "#root{a}"},
        {"unterminated declaration ends the reading", "<a/><!DOCTYPE <b/", true, "#root{a}"},
        {"unterminated end tag ends the reading", "<a></a", true, "#root{a}"},
        {"bytes that are not UTF-8 pass through", "<\xff v=\"\xfe\x80\"/>", true, "#root{\xff[v=\xfe\x80]}"},
        {"start tag cut in its name", "<a><bcd", false, ""},
        {"start tag cut among attributes", "<a x=\"1\" ", false, ""},
        {"start tag cut after '='", "<a x= ", false, ""},
        {"start tag cut inside a quoted value", "<a x=\"1/>", false, ""},
        {"'/' without '>' after it", "<a x=\"1\" /", false, ""},
        {"'/' without '>' in an otherwise good file", "<r><a/><b/ </r", false, ""},
    };
    for (const ParseCase& c : cases) {
        std::vector<XmlNode> nodes;
        bool ok = parseXml(c.text, nodes);
        EXPECT_EQ(ok, c.ok) << c.what;
        // The tree is compared only when the parse succeeded and was meant to; a wrong ok is
        // already reported by the line above.
        if (ok && c.ok) {
            EXPECT_EQ(dump(nodes), c.tree) << c.what;
        }
    }
}

TEST(XmlReader, DecodesReferencesInValues) {
    struct Case {
        const char* raw;
        std::string decoded;
    };
    const std::vector<Case> cases = {
        {"&lt;&amp;&#65;&#x42;&foo;", "<&AB&foo;"},
        {"&gt;&quot;&apos;", ">\"'"},
        {"&#X263a;&#xe9;", "\xe2\x98\xba\xc3\xa9"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        {"&#xD800;", "\xed\xa0\x80"}, // surrogates are encoded like any code point
        {"&#12g;", "\x0c"},           // digits stop at the first non-digit
        {"&#x;", std::string(1, '\0')},
        {"&;", "&;"},
        {"a & b", "a & b"},
        {"&toolongname;", "&toolongname;"}, // ';' 12 bytes after '&': not a reference
        {"&#000000065;", "&#000000065;"},   // ';' 11 bytes after '&': too far
        {"&#00000065;", "A"},               // 10 bytes after: still a reference
        {"&&amp;", "&&amp;"},               // the reference text "&amp" is unknown: kept whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeXmlValue(c.raw), c.decoded) << c.raw;
        std::vector<XmlNode> nodes;
        // The same raw text inside an attribute must decode exactly as decodeXmlValue does;
        // nodes[1] is the e element, since index 0 is the root.
        ASSERT_TRUE(parseXml(std::string("<e v=\"") + c.raw + "\"/>", nodes)) << c.raw;
        EXPECT_EQ(nodes[1].attrs.at(0).value, c.decoded) << c.raw;
    }
}

TEST(XmlReader, NodeLimitCountsTheRoot) {
    std::string three = "<a/><a/><a/>";
    std::vector<XmlNode> nodes;
    // A limit of 4 counts the root: three elements plus #root fit exactly, while a fourth sibling
    // or four nested elements exceed it.
    EXPECT_TRUE(parseXml(three, nodes, 4));
    EXPECT_EQ(nodes.size(), 4u);
    EXPECT_FALSE(parseXml(three + "<a/>", nodes, 4));
    EXPECT_FALSE(parseXml("<a><a><a><a>", nodes, 4));
}

TEST(XmlReader, AttributesPastTheCapAreDropped) {
    std::string tag = "<e";
    // Three attributes more than the cap; the first kXmlMaxAttrsPerNode are kept, so the last kept
    // value is cap - 1, and the parse neither fails nor loses the child k.
    for (size_t i = 0; i < kXmlMaxAttrsPerNode + 3; ++i)
        tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    std::vector<XmlNode> nodes;
    ASSERT_TRUE(parseXml(tag + "><k/></e>", nodes));
    ASSERT_EQ(nodes.size(), 3u);
    ASSERT_EQ(nodes[1].attrs.size(), kXmlMaxAttrsPerNode);
    EXPECT_EQ(nodes[1].attrs.back().value, std::to_string(kXmlMaxAttrsPerNode - 1));
    EXPECT_EQ(nodes[1].children.size(), 1u);
}

TEST(XmlReader, RealNodeLimit) {
    std::string text;
    text.reserve(4 * kXmlMaxNodes);
    // kXmlMaxNodes - 1 elements plus the root reach the cap exactly; one more element makes the
    // parse fail.
    for (size_t i = 0; i + 1 < kXmlMaxNodes; ++i) text += "<a/>";
    std::vector<XmlNode> nodes;
    EXPECT_TRUE(parseXml(text, nodes));
    EXPECT_EQ(nodes.size(), kXmlMaxNodes);
    text += "<a/>";
    EXPECT_FALSE(parseXml(text, nodes));
}

TEST(XmlReader, DeepNestingNeedsNoStack) {
    // A million nested elements: parsing, searching and freeing must not
    // recurse per level.
    const size_t depth = 1000000;
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "<d>";
    text += "<needle/>";
    std::vector<XmlNode> nodes;
    ASSERT_TRUE(parseXml(text, nodes));
    // The root, one million d elements and needle.
    ASSERT_EQ(nodes.size(), depth + 2);
    // needle sits depth + 1 levels below the root, so a limit of depth misses it and depth + 1
    // finds it at index depth + 1, as indices follow document order.
    EXPECT_EQ(findNamed(nodes, 0, "needle", static_cast<int>(depth)), -1);
    EXPECT_EQ(findNamed(nodes, 0, "needle", static_cast<int>(depth) + 1), static_cast<int32_t>(depth + 1));
    // Only the outermost d is returned, because the subtree of a match is not searched.
    EXPECT_EQ(collectNamed(nodes, 0, "d", 1 << 30).size(), 1u); // a match is not entered
    EXPECT_TRUE(collectNamed(nodes, 0, "missing", 1 << 30).empty());
}

TEST(XmlReader, SearchesInDocumentOrderWithinTheDepthLimit) {
    // t#1 sits inside x, so it comes before its sibling t#2; the chain below
    // y puts t#3 exactly 4 levels below the root.
    std::vector<XmlNode> nodes;
    ASSERT_TRUE(parseXml(
        "<x><t id=\"1\"><t id=\"inner\"/></t></x><t id=\"2\"/><y><p><q><t id=\"3\"/></q></p></y>", nodes));
    auto id = [&nodes](int32_t i) {
        return i < 0 ? std::string("none") : nodes[static_cast<size_t>(i)].attrs[0].value;
    };

    EXPECT_EQ(id(findNamed(nodes, 0, "t", 9)), "1");
    // The limit counts levels below the start: t#2 is 1 level down and t#1 is 2 (inside x), so a
    // limit of 1 skips t#1 although it comes first.
    EXPECT_EQ(id(findNamed(nodes, 0, "t", 1)), "2"); // t#1 is 2 levels down
    EXPECT_EQ(id(findNamed(nodes, 0, "nothing", 9)), "none");

    std::vector<std::string> all;
    for (int32_t i : collectNamed(nodes, 0, "t", 9)) all.push_back(id(i));
    EXPECT_EQ(all, (std::vector<std::string>{"1", "2", "3"}));
    all.clear();
    for (int32_t i : collectNamed(nodes, 0, "t", 3)) all.push_back(id(i));
    // With a limit of 3, t#3 at 4 levels is cut off; t#inner never appears, as its parent t#1
    // already matched.
    EXPECT_EQ(all, (std::vector<std::string>{"1", "2"}));

    int32_t y = childNamed(nodes, 0, "y");
    ASSERT_GE(y, 0);
    EXPECT_EQ(id(findNamed(nodes, y, "t", 3)), "3");
    // childNamed looks only at direct children; index 4 follows from root 0, x 1, t#1 2, t#inner
    // 3, t#2 4.
    EXPECT_EQ(childNamed(nodes, 0, "t"), 4); // x, t#1, t#inner come first
    EXPECT_EQ(childNamed(nodes, y, "t"), -1);
    // A start index past the end, or a negative one as on the next line, gives -1 instead of
    // failing.
    EXPECT_EQ(childNamed(nodes, 99, "t"), -1);
    EXPECT_EQ(findNamed(nodes, -1, "t", 9), -1);

    const XmlNode& t1 = nodes[static_cast<size_t>(findNamed(nodes, 0, "t", 9))];
    ASSERT_NE(firstAttr(t1, "id"), nullptr);
    // Attribute names are matched case-sensitively.
    EXPECT_EQ(firstAttr(t1, "ID"), nullptr);
}

} // namespace
} // namespace kt
