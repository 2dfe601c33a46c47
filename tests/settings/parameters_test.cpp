// The parameter table agrees with the Settings record and the glue mode table.
#include <gtest/gtest.h>

#include "resources/glue_modes.h"
#include "settings/parameters.h"

TEST(ParameterTable, KeysAndOrderOfTheTerminology)
{
    const char* keys[] = {"GLUE", "0002", "0003", "0004", "0005", "0006", "0007",
                          "0008", "0009", "0010", "0011", "Hsky", "Htky", "0014"};
    // The size check is fatal because the loop indexes keys by the table's size; a longer table
    // would read past the end of keys.
    ASSERT_EQ(kParameters.size(), std::size(keys));
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        EXPECT_EQ(fourCCText(kParameters[i].key), keys[i]) << i;
}

TEST(ParameterTable, FindsNamesInEveryAcceptedSpelling)
{
    // Comparing pointers pins the row as well as the match: index 12 is the entry keyed "Htky"
    // above, so a row inserted before it breaks this test too.
    for (const char* name : {"stripe kind", "stripe-kind", "stripeKind", "STRIPE_KIND"})
        EXPECT_EQ(findParameterByName(name), &kParameters[12]) << name;
    EXPECT_EQ(findParameterByName("random seed")->member, &Settings::randomSeed);
    EXPECT_EQ(findParameterByName("sharpness"), nullptr);
}

TEST(GlueModeTable, CodesNamesAndTheRenamedEntry)
{
    EXPECT_EQ(fourCCText(glueModeCode(1)), "GL01");
    EXPECT_EQ(fourCCText(glueModeCode(62)), "GL62");
    EXPECT_EQ(glueModeFromCode(fourCC("GL26")), 26);
    // Codes just outside 1..62 map to 0, which stands for no mode.
    EXPECT_EQ(glueModeFromCode(fourCC("GL63")), 0);
    EXPECT_EQ(glueModeFromCode(fourCC("GL00")), 0);
    EXPECT_EQ(glueModeName(26), "hard diff");
    // The entries count from 0, so mode 26 sits at index 25; its name there differs from the one
    // glueModeName returns.
    EXPECT_EQ(kGlueEnum.entries[25].name, "harsh diff");
    EXPECT_EQ(glueModeName(0), "");
    EXPECT_EQ(glueModeName(63), "");
    EXPECT_EQ(glueModeCode(0), 0u);
}
