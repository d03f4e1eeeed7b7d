// The choice of the dialog's face: the usual one while it has every character of the language,
// else an installed face that has them, else the one that has the most.
#include "ui/toolkit/FontFace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kUsual = MOX_USUAL_FACE;
const char* const kUnassigned = "\xcd\xb8";   // U+0378: no face has a glyph for it

TEST(FontFace, TheUsualFaceStaysWhileItHasEveryCharacter) {
    for (const char* code : {"en", "de", "ru"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FaceCovering(kUsual, code, TextsToCover(code, {"Install Selected Updates!"})), kUsual);
    }
}

TEST(FontFace, JapaneseTakesAnInstalledFaceThatHasIt) {
    const std::string japanese = TextsToCover("ja", {});
    const std::string face = FaceCovering(kUsual, "ja", japanese);
    EXPECT_NE(face, kUsual);
    EXPECT_FALSE(face.empty());
    // A character that no face has: the face with the most of them stays the choice, and with
    // nothing any face has, the usual face.
    EXPECT_EQ(FaceCovering(kUsual, "ja", japanese + kUnassigned), face);
    EXPECT_EQ(FaceCovering(kUsual, "ja", kUnassigned), kUsual);
}

}   // namespace
