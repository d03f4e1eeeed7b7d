// Tag constants: each group starts after its marker and runs on in declaration order.
#include "chunkfile/TagId.h"

#include <gtest/gtest.h>

// Pins the numbers of the tag constants, which chunk files store, and the rule that hands them
// out. The first test compares the constants with a table of literal ids; the second builds tags
// of its own to show how TagId::NEXT counts on. That count is shared by the tags as they are
// constructed, so the order of construction decides the ids.
TEST(TagId, GroupsNumberFromTheirMarkers) {
    // The first and last tag of every group: a missing or extra tag shifts one of them.
    struct Row {
        // A reference, so the table uses the constants themselves and constructs no further tags.
        const TagId& tag;
        int32_t id;
        const char* name;
    };
    // CD_ID at 200 and CD_MINSKILL at 210 leave room for eleven tags; with one dropped in between,
    // CD_MINSKILL would come out as 209. The UPDATE tags are listed one by one, so two of them
    // trading places shows as well.
    const Row rows[] = {
            {VERSION, 0, "VERSION"},
            {UPDATEFILE, 5, "UPDATEFILE"},
            {CARDATA, 100, "CARDATA"},
            {UPDATEDATA, 105, "UPDATEDATA"},
            {CD_ID, 200, "CD_ID"},
            {CD_MINSKILL, 210, "CD_MINSKILL"},
            {PD_ID, 300, "PD_ID"},
            {PD_MULTIMAT, 314, "PD_MULTIMAT"},
            {TEX_NAME, 400, "TEX_NAME"},
            {TEX_BITMAP, 402, "TEX_BITMAP"},
            {MMAT_MATERIALINDEX, 500, "MMAT_MATERIALINDEX"},
            {MMAT_SWITCHPOLYLIST, 501, "MMAT_SWITCHPOLYLIST"},
            {MAT_NAME, 600, "MAT_NAME"},
            {MAT_TEXINDEX2, 609, "MAT_TEXINDEX2"},
            {MESH_NAME, 700, "MESH_NAME"},
            {MESH_POLY, 709, "MESH_POLY"},
            {POLY_VERTINDEX1, 800, "POLY_VERTINDEX1"},
            {POLY_MATINDEX, 806, "POLY_MATINDEX"},
            {VERT_LOC, 900, "VERT_LOC"},
            {VERT_NORMAL, 901, "VERT_NORMAL"},
            {BITMAP_WIDTH, 1000, "BITMAP_WIDTH"},
            {BITMAP_PALETTE, 1004, "BITMAP_PALETTE"},
            {DD_ID, 1100, "DD_ID"},
            {DD_IMAGE, 1105, "DD_IMAGE"},
            {PART_ID, 1200, "PART_ID"},
            {PART_VALUEWIGGLE, 1203, "PART_VALUEWIGGLE"},
            {PBANK_AUTOID, 1300, "PBANK_AUTOID"},
            {PBANK_INYARDPART, 1302, "PBANK_INYARDPART"},
            {MECH_ID, 1400, "MECH_ID"},
            {MECH_AUTOJOBREQUEST, 1412, "MECH_AUTOJOBREQUEST"},
            {CAR_ID, 1500, "CAR_ID"},
            {CAR_PAINTONTEX, 1507, "CAR_PAINTONTEX"},
            {DECAL_ID, 1600, "DECAL_ID"},
            {DECAL_COPIES, 1601, "DECAL_COPIES"},
            {JOB_ID, 1700, "JOB_ID"},
            {JOB_ILLEGALPART, 1711, "JOB_ILLEGALPART"},
            {JP_TYPE, 1800, "JP_TYPE"},
            {JP_IMAGEINDEX, 1802, "JP_IMAGEINDEX"},
            {JS_TYPE, 1900, "JS_TYPE"},
            {JS_CONDITION, 1902, "JS_CONDITION"},
            {FL_IR, 2000, "FL_IR"},
            {FL_DATA, 2002, "FL_DATA"},
            {IS_PARTID, 2100, "IS_PARTID"},
            {IS_WAVFILE, 2101, "IS_WAVFILE"},
            // Every tag an update package uses.
            {UPDATE_NAME, 5000, "UPDATE_NAME"},
            {UPDATE_ID, 5001, "UPDATE_ID"},
            {UPDATE_DESCRIPTION, 5002, "UPDATE_DESCRIPTION"},
            {UPDATE_CRC, 5003, "UPDATE_CRC"},
            {UPDATE_DESTLOC, 5004, "UPDATE_DESTLOC"},
            {UPDATE_REQUIRES, 5005, "UPDATE_REQUIRES"},
            {UPDATE_INSTALLTYPE, 5006, "UPDATE_INSTALLTYPE"},
            {UPDATE_FILENAME, 5007, "UPDATE_FILENAME"},
            {UPDATE_FILE, 5008, "UPDATE_FILE"},
            {UPDATE_SIZE, 5009, "UPDATE_SIZE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.id, row.tag.Id());
    }
}

TEST(TagId, NextIdFollowsTheTagBuiltJustBefore) {
    // The declaration order is part of the test: another tag built in between would shift the
    // numbers expected below. From 41, next gets 42, and again gets 43 because a tag numbered by
    // NEXT moves the count on too.
    TagId marker("", 41);
    TagId next("next", TagId::NEXT);
    TagId again("again", TagId::NEXT);
    // An explicit id restarts the count even when it is lower: the tag after it gets 8, not 44.
    TagId explicitId("explicit", 7);
    TagId afterExplicit("after", TagId::NEXT);
    EXPECT_EQ(42, next.Id());
    EXPECT_EQ(43, again.Id());
    EXPECT_EQ(8, afterExplicit.Id());
}
