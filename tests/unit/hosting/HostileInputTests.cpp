#include "hosting/HostileInput.h"

#include <gtest/gtest.h>

using namespace tes::sbx;

TEST (XmlNesting, CountsElementsNotLookalikes)
{
    struct Case
    {
        const char* xml;
        int maxDepth;
        bool within;
    };
    const Case cases[] = {
        { "<PLUGIN name=\"x\" format=\"VST\"/>", 1, true },
        { "<?xml version=\"1.0\"?><a><b/><b/></a>", 1, true },
        { "<a><b></b></a>", 1, false },
        { "<a><b></b></a>", 2, true },
        { "<a x=\"<b><c><d>\" y='/>'><e/></a>", 1, true },
        { "<a><!-- <b><c><d> --><![CDATA[<e><f>]]></a>", 1, true },
        { "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a/>", 1, true },
        { "<a><a><a><a>", 3, false },
        { "", 0, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xmlNestingWithin (c.xml, c.maxDepth), c.within) << c.xml << " within " << c.maxDepth;
}
