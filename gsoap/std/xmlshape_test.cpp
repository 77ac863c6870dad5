/*
 * Checks which equals signs XmlShapeGuard counts and where its three limits lie. Two helpers build
 * long inputs, and one table pairs each text with the expected verdict, mostly at a limit and one
 * step beyond it. Every text goes through a guard in one piece and through a second guard byte by
 * byte, which must agree, since the parser state has to survive any split. Each run needs a new
 * guard, because counts and failure carry over between calls.
 */
#include "gsoap/std/xmlshape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Repeat(const std::string& str, int n) {
    std::string strOut;
    for (int i = 0; i < n; ++i) {
        strOut += str;
    }
    return strOut;
}

// Attributes(2) gives ' a0="x" a1="x"'. The leading blank lets the result follow an element name
// directly.
std::string Attributes(int n) {
    std::string str;
    for (int i = 0; i < n; ++i) {
        str += " a" + std::to_string(i) + "=\"x\"";
    }
    return str;
}

TEST(XmlShapeGuardTest, CountsAttributesPerTagAndReferencesPerDocument) {
    // 200 is well above the limit of 64 attributes, so a guard that counted these signs within a
    // comment, a quoted value or plain text would fail the case.
    const std::string strMany(200, '=');
    struct Case {
        const char* szName;
        std::string strText;
        bool bPasses;
    };
    const Case aCases[] = {
        {"the limit", "<root" + Attributes(64) + "><a" + Attributes(64) + "/></root>", true},
        {"one more", "<root><a" + Attributes(65) + "/></root>", false},
        {"quoted equals signs", "<a b=\"" + strMany + "\" c='" + strMany + "'/>", true},
        {"a comment", "<!-- " + strMany + " -- > --><a/>", true},
        {"CDATA", "<a><![CDATA[ " + strMany + " ] ]> ]]></a>", true},
        {"an instruction", "<?xml version=\"1.0\" " + strMany + " ? > ?><a/>", true},
        {"a declaration", "<!DOCTYPE a [<!ENTITY e \"" + strMany + "\">]><a/>", true},
        {"end tags", "<a></a " + strMany + ">", true},
        {"text", "<a>" + strMany + "</a>", true},
        {"after a comment", "<!-- x --><a" + Attributes(65) + "/>", false},
        {"references at the limit", "<a>" + Repeat("<i href=\"#_1\"/>", 1000) + "</a>", true},
        {"one reference more", "<a>" + Repeat("<i href=\"#_1\"/>", 1000) + "<i x:href='1'/></a>",
         false},
        {"ids at the limit", "<a>" + Repeat("<i id=\"_1\"/>", 10000) + "</a>", true},
        {"one id more", "<a>" + Repeat("<i id=\"_1\"/>", 10000) + "<i p:id=\"_1\"/></a>", false},
        {"other names with href or id in them",
         "<a>" + Repeat("<i xhref=\"1\" href2=\"1\" xid=\"1\" idx=\"1\"/>", 20000) + "</a>", true},
    };
    for (const Case& c : aCases) {
        // Whole, and one byte at a time.
        QZGSR::XmlShapeGuard whole;
        EXPECT_EQ(whole.Feed(c.strText.data(), c.strText.size()), c.bPasses) << c.szName;
        QZGSR::XmlShapeGuard bytes;
        bool bPasses = true;
        for (char ch : c.strText) {
            // Feed stands on the left of &&, so every byte is still fed after a failure, and a
            // false result, once seen, sticks.
            bPasses = bytes.Feed(&ch, 1) && bPasses;
        }
        EXPECT_EQ(bPasses, c.bPasses) << c.szName;
    }
}

}  // namespace
