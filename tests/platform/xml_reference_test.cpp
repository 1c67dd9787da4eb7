#include "platform/xml_reference.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(XmlReference, ReferencesAreDecodedAndCharacterZeroIsRefused) {
    const struct {
        const char* raw;
        const char* decoded;  // null: refused
    } cases[] = {
        {"plain", "plain"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x42;&#x00e9;&#1044;&#x1F600;", "AB\xC3\xA9\xD0\x94\xF0\x9F\x98\x80"},
        {"&#xB0;&#x81;", "\xC2\xB0\xC2\x81"},
        {"&amp;#0;", "&#0;"},
        // Not references: kept as the parser keeps them.
        {"a & b", "a & b"},
        {"&nbsp;&#;&#x;&#X41;&#12a;&#x110000;", "&nbsp;&#;&#x;&#X41;&#12a;&#x110000;"},
        {"&", "&"},
        // A reference ends at its own ';': one further on, or none, makes it plain text.
        {"&&&&amp;&", "&&&&&"},
        {"&amp&lt;", "&amp<"},
        {"&#65&#66;", "&#65B"},
        {"&#x41;;&lt", "A;&lt"},
        {"&am;p;&#;65;", "&am;p;&#;65;"},
        {"&#0000000000065;&#x0000041;", "AA"},
        {"a&#65;b&amp;c&#x42;", "aAb&cB"},
        {"&#", "&#"},
        {"&#x", "&#x"},
        {"&#0;", nullptr},
        {"Gate A&#0;Gate B", nullptr},
        {"&#x0;", nullptr},
        {"&#x0000;", nullptr},
        {"&#000;", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = DecodeXmlReferences(c.raw);
        if (c.decoded) {
            ASSERT_TRUE(got) << c.raw;
            EXPECT_EQ(*got, c.decoded) << c.raw;
        } else {
            EXPECT_FALSE(got) << c.raw;
        }
    }
}

}  // namespace
}  // namespace platform
