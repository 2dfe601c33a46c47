// The software block against its byte vectors, and the build-once rule.
#include <gtest/gtest.h>

#include "io/software_metadata.h"
#include "tests/support/vectors.h"

TEST(SoftwareMetadata, MatchesTheByteVectors)
{
    const auto table = testsupport::loadVectors("bytes.tsv");
    int rows = 0;
    for (const auto& row : table.rows) {
        if (row["name"] != "softwareMetadata")
            continue;
        const bool withExif = row["inputs"] == "withExifHeader=1";
        SoftwareMetadata measured;
        EXPECT_EQ(buildSoftwareMetadata(measured, withExif, true), testsupport::toInt(row["length"]));
        EXPECT_FALSE(measured.built);
        EXPECT_EQ(measured.length, 0);
        SoftwareMetadata block;
        const std::int32_t length = buildSoftwareMetadata(block, withExif, false);
        ASSERT_EQ(length, testsupport::toInt(row["length"]));
        EXPECT_EQ(block.length, length);
        EXPECT_EQ(testsupport::bytesToHex({block.bytes, block.bytes + length}), row["hex"]);
        // A second build of the same block returns 0 and leaves it as it was.
        EXPECT_EQ(buildSoftwareMetadata(block, !withExif, false), 0);
        EXPECT_EQ(block.length, length);
        EXPECT_EQ(testsupport::bytesToHex({block.bytes, block.bytes + length}), row["hex"]);
        ++rows;
    }
    EXPECT_TRUE(testsupport::comparedEveryRow(table, rows, testsupport::rowsWhere("name", "softwareMetadata")));
}
