// SHA-256, minisign key and signature files, signing and verifying, and signed catalogs' stamps.
#include "crypto/Minisign.h"
#include "crypto/Sha256.h"
#include "crypto/SignedCatalog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Made by the minisign program: a key pair without password and a signature of "ID: 1\n".
const char* const MINISIGN_PUBLIC =
        "untrusted comment: minisign public key 7B461FB7F96FF169\n"
        "RWRp8W/5tx9Ge6rPCR67lb8rujqjEHjbwdmsjWepGPcedlR6BwZaGx0n\n";
// The secret half of MINISIGN_PUBLIC: PublicKeyOf on it must give back that file byte for byte, so
// the two can be replaced only together. The tests read it with an empty password, and
// SecretKeyNeedsPassword must say no to it.
const char* const MINISIGN_SECRET =
        "untrusted comment: minisign encrypted secret key\n"
        "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAafFv+bcfRnsNULaTjc5oTbWG9BSu3gGh3J2y+"
        "YKakVxE+ROZFME9UarPCR67lb8rujqjEHjbwdmsjWepGPcedlR6BwZaGx0nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
const char* const MINISIGN_DATA = "ID: 1\n";
// The catalog tests take their limits from this trusted comment: lowest serials of 7 and 8 lie on
// either side of acceptance, and the dates tried lie around 2030-06-30. A new signature means new
// numbers there.
const char* const MINISIGN_SIGNATURE =
        "untrusted comment: signature from minisign secret key\n"
        "RURp8W/5tx9GezBomVsDRxmjtHdaryR7VISAF6bMopt1snNRibSIwPyxYhVJtKDorv/hBXzESnYMUHHYoQqBSbCVvkKVjzmt0wo=\n"
        "trusted comment: serial:7\texpires:2030-06-30\n"
        "ZYYEdgLdVlNHo8nBfw4mJh4X83fXH16WdAL5eMMUkR0tsIIz9ekm5YAvo8suW9FUjvX11Z47qywZfzIljblWBA==\n";
// A well-formed key with another key id, used where a refusal is expected, so a failure comes from
// the key's not matching and not from its parsing.
const char* const OTHER_PUBLIC =
        "untrusted comment: minisign public key C79BA93D65DAF405\n"
        "RWQF9NplPambx6OrsoYgvbCj3L8UdmhUww1mBJ6/YuwRoqb3eqYSfDam\n";

// EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so need a void
// function. After a failed parse the test is marked failed but runs on with whatever the key
// holds.
PublicKey Key(const char* text) {
    PublicKey key;
    std::string error;
    EXPECT_TRUE(ParsePublicKey(text, key, error)) << error;
    return key;
}

// Turns a date into the day number the catalog checks take, counted from 1970-01-01 as day 0. A
// bad date is reported here, and the caller still gets a number.
int32_t Day(const char* text) {
    int32_t day = 0;
    EXPECT_TRUE(ParseDate(text, day)) << text;
    return day;
}

}   // namespace

// Each message is hashed again for each piece size, and the digest must not depend on how the
// bytes were cut. For the empty message the feeding loop does not run at all, so it checks a
// digest taken without any Update.
TEST(Sha256Test, KnownDigestsInAnyPieces) {
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
            {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            // 448 bits: the padding needs a block of its own.
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
            {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
             "opqrstu",
             "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
            {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
            // Ten million: through every block between the feeder and the hashing thread, many times.
            {std::string(10000000, 'a'), "01f4a87c04b40af59aadc0e812293509709c9a8763a60b7f9e19303322f8b03c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 8) + "... of " + std::to_string(c.data.size()));
        // 63, 64 and 65 lie around SHA-256's block of 64 bytes, so pieces end just before, on and
        // just after a block's end. The last size is larger than the data and feeds it in a single
        // call.
        for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(1000), size_t(65537),
                             size_t(1) << 20, c.data.size() + 1}) {
            if (piece == 1 && c.data.size() > 1000000) continue;   // a million calls say it already
            SCOPED_TRACE(piece);
            Sha256 sum;
            // The last piece is cut to what remains: the 56-byte message goes in as eight calls of
            // 7 bytes, or as one call of 56 when the piece is 1000.
            for (size_t at = 0; at < c.data.size(); at += piece)
                sum.Update(c.data.data() + at, std::min(piece, c.data.size() - at));
            // Read the count before the digest: FinalHex starts the object over and sets the count
            // to 0, as the next test shows.
            EXPECT_EQ(c.data.size(), sum.Count());
            EXPECT_EQ(c.digest, sum.FinalHex());
        }
    }
}

// One object gives four digests in a row: big, nothing, "abc" and big again. Bytes or state left
// from one would change the next.
TEST(Sha256Test, StartsOverAfterEachDigest) {
    // 3 MiB is a whole number of 64-byte blocks, so the 5 bytes more leave a part-filled block at
    // the end, the likeliest thing to leak into the next digest.
    const std::string big = PatternBytes(3 * (1 << 20) + 5, 9);
    Sha256 sum;
    sum.Update(big.data(), big.size());
    const std::string first = sum.FinalHex();
    EXPECT_EQ(0u, sum.Count());
    // Nothing was fed since the last digest, so this must be the digest of empty input.
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sum.FinalHex());
    sum.Update("abc", 3);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sum.FinalHex());
    sum.Update(big.data(), big.size());
    EXPECT_EQ(first, sum.FinalHex());
    // A hash dropped half-fed leaves nothing running behind it.
    Sha256 dropped;
    dropped.Update(big.data(), big.size());
}

// The file's digest is compared with one fed from memory in a single call, so the file reader is
// tested against Sha256 itself and needs no constant.
TEST_F(TempDirTest, Sha256OfFiles) {
    // Longer than the reader's buffer, so the pieces join across its boundary.
    const std::string data = PatternBytes((1 << 20) * 2 + 17, 5);
    WriteFileBytes(dir.File("big.bin"), data);
    Sha256 whole;
    whole.Update(data.data(), data.size());
    std::string hex;
    uint64_t bytes = 0;
    ASSERT_TRUE(Sha256File(dir.File("big.bin"), hex, bytes));
    EXPECT_EQ(whole.FinalHex(), hex);
    EXPECT_EQ(data.size(), bytes);
    // A file that cannot be opened is told by the return value. What hex and bytes hold afterwards
    // is not checked, so callers should not count on it.
    EXPECT_FALSE(Sha256File(dir.File("missing.bin"), hex, bytes));

    // A digest's text is 64 hex digits in either case. The two refused below have 63 digits, and a
    // "g" in the first place.
    EXPECT_TRUE(IsSha256Text("E3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_FALSE(IsSha256Text("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"));
    EXPECT_FALSE(IsSha256Text("g3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // The comparison ignores letter case and does not ask for the full 64 digits, so a caller that
    // needs a real digest checks it with IsSha256Text first.
    EXPECT_TRUE(SameSha256("ABCDEF", "abcdef"));
    EXPECT_FALSE(SameSha256("abcdef", "abcdee"));
}

// Each refusal changes one thing against a signature that verifies: the data, the trusted comment,
// the key, then the key under the right id. The error texts show which check stopped it.
TEST_F(TempDirTest, MinisignFilesVerifyAndRefuseChanges) {
    const PublicKey key = Key(MINISIGN_PUBLIC);
    EXPECT_EQ("7B461FB7F96FF169", KeyIdText(key.keyId));
    Signature signature;
    std::string error;
    ASSERT_TRUE(ParseSignature(MINISIGN_SIGNATURE, signature, error)) << error;
    // A prehashed signature is made over a hash of the file and not over its bytes. The embedded
    // form depends on this, and its test refuses the other kind.
    EXPECT_TRUE(signature.prehashed);
    EXPECT_EQ("serial:7\texpires:2030-06-30", signature.trustedComment);
    // Written back, the file is the one minisign wrote.
    EXPECT_EQ(MINISIGN_SIGNATURE, SignatureFileText(signature));
    // The comment line is written from the key id, so the whole file comes back from the parsed
    // key alone.
    EXPECT_EQ(MINISIGN_PUBLIC, PublicKeyFileText(key));

    WriteFileBytes(dir.File("data.txt"), MINISIGN_DATA);
    EXPECT_TRUE(VerifyFile(key, signature, dir.File("data.txt"), error)) << error;

    WriteFileBytes(dir.File("changed.txt"), "ID: 2\n");
    EXPECT_FALSE(VerifyFile(key, signature, dir.File("changed.txt"), error));
    EXPECT_EQ("the signature does not match the file", error);

    // The data is untouched here, so its own signature still holds. It is the second signature,
    // the one that covers the trusted comment, that must fail, and with a message of its own.
    Signature newComment = signature;
    newComment.trustedComment = "serial:8\texpires:2030-06-30";
    EXPECT_FALSE(VerifyFile(key, newComment, dir.File("data.txt"), error));
    EXPECT_EQ("the signature's trusted comment has been changed", error);

    // The key ids differ, so the error can name the cause instead of reporting changed data.
    EXPECT_FALSE(VerifyFile(Key(OTHER_PUBLIC), signature, dir.File("data.txt"), error));
    EXPECT_NE(std::string::npos, error.find("another key")) << error;

    // The same key's bytes under a forged key id still fail: the signature is over the data.
    PublicKey other = Key(OTHER_PUBLIC);
    // With the ids made equal the key gets past the id comparison, and the signature itself has to
    // refuse it.
    other.keyId = key.keyId;
    EXPECT_FALSE(VerifyFile(other, signature, dir.File("data.txt"), error));
}

// Two signers go through the same round: minisign's own key and a fresh one that was written to
// text and read back. The pair read back is used, so a fault in writing either half would show as
// a signature that does not verify.
TEST_F(TempDirTest, SignsWithMinisignsKeyAndOwnKeys) {
    WriteFileBytes(dir.File("catalog.txt"), "{\nID: 3\n}\n");
    SecretKey minisignKey;
    std::string error;
    ASSERT_TRUE(ParseSecretKey(MINISIGN_SECRET, "", minisignKey, error)) << error;
    EXPECT_FALSE(SecretKeyNeedsPassword(MINISIGN_SECRET));
    EXPECT_EQ(MINISIGN_PUBLIC, PublicKeyFileText(PublicKeyOf(minisignKey)));

    SecretKey fresh;
    PublicKey freshPublic;
    ASSERT_TRUE(GenerateKeyPair(fresh, freshPublic));
    std::string secretText;
    ASSERT_TRUE(SecretKeyFileText(fresh, "", secretText, error));
    SecretKey reread;
    ASSERT_TRUE(ParseSecretKey(secretText, "", reread, error)) << error;
    EXPECT_EQ(fresh.key, reread.key);
    PublicKey rereadPublic;
    ASSERT_TRUE(ParsePublicKey(PublicKeyFileText(freshPublic), rereadPublic, error));

    // The address tells the signers apart below, where the matching public key is picked.
    for (const SecretKey* signer : {&minisignKey, &reread}) {
        Signature signature;
        ASSERT_TRUE(SignFile(*signer, dir.File("catalog.txt"), "serial:1", "signature from updtool", signature, error));
        // The signature is verified after a trip through its file text, so this covers the writer
        // and the parser as well as the signing.
        Signature parsed;
        ASSERT_TRUE(ParseSignature(SignatureFileText(signature), parsed, error)) << error;
        // One arm is a temporary and the other a named object, so the expression yields a
        // temporary copy. The reference keeps it alive to the end of the loop body.
        const PublicKey& key = signer == &minisignKey ? Key(MINISIGN_PUBLIC) : rereadPublic;
        EXPECT_TRUE(VerifyFile(key, parsed, dir.File("catalog.txt"), error)) << error;
    }
    Signature broken;
    // The signature file is read line by line, so a line break inside the trusted comment would
    // spill into a line of its own. Signing refuses it up front.
    EXPECT_FALSE(SignFile(fresh, dir.File("catalog.txt"), "serial:1\nserial:2", "", broken, error));
    EXPECT_FALSE(SignFile(fresh, dir.File("missing.txt"), "serial:1", "", broken, error));
}

// The wrong password is tried first and into the same object, so what a refused parse leaves there
// must not disturb the right one after it. Key and key id must both come back.
TEST(MinisignTest, PasswordProtectedSecretKey) {
    SecretKey key;
    PublicKey publicKey;
    ASSERT_TRUE(GenerateKeyPair(key, publicKey));
    std::string text, error;
    ASSERT_TRUE(SecretKeyFileText(key, "correct horse", text, error)) << error;
    EXPECT_TRUE(SecretKeyNeedsPassword(text));
    SecretKey reread;
    EXPECT_FALSE(ParseSecretKey(text, "wrong horse", reread, error));
    EXPECT_EQ("wrong password for the secret key", error);
    ASSERT_TRUE(ParseSecretKey(text, "correct horse", reread, error)) << error;
    EXPECT_EQ(key.key, reread.key);
    EXPECT_EQ(key.keyId, reread.keyId);
}

TEST(MinisignTest, RefusesMalformedFiles) {
    const std::string publicLine = "RWRp8W/5tx9Ge6rPCR67lb8rujqjEHjbwdmsjWepGPcedlR6BwZaGx0n";
    const std::string signatureLines[] = {
            "untrusted comment: signature from minisign secret key",
            "RURp8W/5tx9GezBomVsDRxmjtHdaryR7VISAF6bMopt1snNRibSIwPyxYhVJtKDorv/hBXzESnYMUHHYoQqBSbCVvkKVjzmt0wo=",
            "trusted comment: serial:7\texpires:2030-06-30",
            "ZYYEdgLdVlNHo8nBfw4mJh4X83fXH16WdAL5eMMUkR0tsIIz9ekm5YAvo8suW9FUjvX11Z47qywZfzIljblWBA=="};
    PublicKey key;
    std::string error;
    EXPECT_TRUE(ParsePublicKey(publicLine, key, error));   // the key line alone
    // Files saved with CR LF line ends are accepted, for the comment line and the key line alike.
    EXPECT_TRUE(ParsePublicKey("untrusted comment: x\r\n" + publicLine + "\r\n", key, error));
    // In order: no text, a comment without a key line, a key cut short, one with four characters
    // too many, one without its first character, and one with its second character changed.
    for (const std::string& bad :
         std::vector<std::string>{"", "untrusted comment: x\n", publicLine.substr(0, 40), publicLine + "AAAA",
                                  "untrusted comment: x\n" + publicLine.substr(1),
                                  "RXRp8W/5tx9Ge6rPCR67lb8rujqjEHjbwdmsjWepGPcedlR6BwZaGx0n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParsePublicKey(bad, key, error));
    }

    Signature signature;
    // Builds the signature file from its four lines, leaving out line skip and putting with in
    // place of line replace. Both count from 0 and -1 means neither: joined(2, -1, "") has three
    // lines without the trusted comment, while joined(-1, 2, "serial:7") keeps four.
    auto joined = [&](int skip, int replace, const std::string& with) {
        std::string text;
        for (int i = 0; i < 4; ++i) {
            if (i == skip) continue;
            text += (i == replace ? with : signatureLines[i]) + "\n";
        }
        return text;
    };
    // The untouched file must parse first. Otherwise the refusals below could come from the helper
    // and not from the damage.
    EXPECT_TRUE(ParseSignature(joined(-1, -1, ""), signature, error)) << error;
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
            {"no untrusted comment", joined(0, -1, "")},
            {"no trusted comment", joined(2, -1, "")},
            {"trusted comment without its prefix", joined(-1, 2, "serial:7")},
            {"signature cut short", joined(-1, 1, signatureLines[1].substr(0, 60))},
            {"unknown algorithm", joined(-1, 1, "RX" + signatureLines[1].substr(2))},
            {"global signature cut short", joined(-1, 3, signatureLines[3].substr(0, 40))},
            {"a fifth line", joined(-1, -1, "") + "more\n"},
            {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseSignature(c.text, signature, error));
    }
    SecretKey secret;
    // A public key file has the same layout of a comment and a base64 line, yet must not pass for
    // a secret key.
    EXPECT_FALSE(ParseSecretKey(MINISIGN_PUBLIC, "", secret, error));
    EXPECT_FALSE(ParseSecretKey("", "", secret, error));
}

// Fields are parted by a tab or a space, come in either order, and unknown ones are passed over.
// The serial is required, may have leading zeros and must fit 32 bits: 4294967295 passes and
// 4294967296 does not. A repeated field, a sign, an impossible date or a capital in the name
// refuses the whole comment.
TEST(SignedCatalogTest, StampsOfTrustedComments) {
    struct Case {
        const char* comment;
        bool ok;
        uint32_t serial;
        const char* expires;   // nullptr: none
    } cases[] = {
            {"serial:3", true, 3, nullptr},
            {"serial:3\texpires:2027-01-01", true, 3, "2027-01-01"},
            {"timestamp:1798045205\tfile:catalog.txt\thashed serial:007", true, 7, nullptr},
            {"expires:2024-02-29 serial:4294967295", true, 4294967295u, "2024-02-29"},
            {"serial:0", true, 0, nullptr},
            {"timestamp:1798045205\tfile:catalog.txt\thashed", false, 0, nullptr},
            {"", false, 0, nullptr},
            {"serial:", false, 0, nullptr},
            {"serial:-1", false, 0, nullptr},
            {"serial:+1", false, 0, nullptr},
            {"serial:4294967296", false, 0, nullptr},
            {"serial:12345678901", false, 0, nullptr},
            {"serial:1 serial:2", false, 0, nullptr},
            {"serial:1 expires:2023-02-29", false, 0, nullptr},
            {"serial:1 expires:2027-1-01", false, 0, nullptr},
            {"serial:1 expires:2027-13-01", false, 0, nullptr},
            {"serial:1 expires:2027-01-01 expires:2028-01-01", false, 0, nullptr},
            {"Serial:1", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        CatalogStamp stamp;
        std::string error;
        ASSERT_EQ(c.ok, ParseCatalogStamp(c.comment, stamp, error)) << error;
        // A refusal must come with a text for the user. The stamp is not looked at then, as
        // nothing is promised about it.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(c.serial, stamp.serial);
        EXPECT_EQ(c.expires != nullptr, stamp.hasExpiry);
        // The guard is needed: a null expected date cannot be compared with the string DateText
        // returns.
        if (c.expires) {
            EXPECT_EQ(c.expires, DateText(stamp.expiryDay));
        }
    }
}

TEST(SignedCatalogTest, Dates) {
    EXPECT_EQ(0, Day("1970-01-01"));
    EXPECT_EQ(-1, Day("1969-12-31"));
    // 2024-01-01 is day 19723, from 54 years of 365 days and 13 leap days. January's 31 days and
    // 28 more give 19782.
    EXPECT_EQ(19782, Day("2024-02-29"));
    EXPECT_EQ(Day("2100-03-01") - 1, Day("2100-02-28"));   // 2100 is no leap year
    // The round trip visits the day before the epoch, the epoch, and days next to leap decisions:
    // 59 is 1970-03-01, 11016 is 2000-02-29 and 47541 is 2100-03-01, right after a February of 28
    // days.
    for (int32_t day : {-1, 0, 59, 11016, 19782, 47541}) EXPECT_EQ(day, Day(DateText(day).c_str()));
    int32_t day = 0;
    // The form is strict: four digits for the year, two each for month and day, dashes between and
    // nothing after. Days that the month does not have are refused too.
    for (const char* bad :
         {"2100-02-29", "2027-04-31", "2027-00-10", "2027-01-00", "27-01-01", "2027/01/01", "2027-01-01x"})
        EXPECT_FALSE(ParseDate(bad, day)) << bad;
    // This reads the machine's clock, so it fails on one set before 2024.
    EXPECT_GT(TodayUtc(), Day("2024-01-01"));
}

// The signature is judged first, then the serial, then the date, so a catalog both older and
// expired counts as older. Both limits are inclusive: serial 7 passes when the lowest allowed is
// 7, and the expiry day itself is still good.
TEST_F(TempDirTest, CheckSignedCatalogOrdersItsRefusals) {
    WriteFileBytes(dir.File("catalog.txt"), MINISIGN_DATA);
    const PublicKey key = Key(MINISIGN_PUBLIC);
    const int32_t expiry = Day("2030-06-30");
    struct Case {
        const char* what;
        const char* publicKey;
        std::string signature;
        uint32_t lowest;
        int32_t today;
        CatalogCheck expected;
    } cases[] = {
            {"fresh", MINISIGN_PUBLIC, MINISIGN_SIGNATURE, 0, expiry - 100, CATALOG_SIGNED},
            {"same serial again", MINISIGN_PUBLIC, MINISIGN_SIGNATURE, 7, expiry - 100, CATALOG_SIGNED},
            {"on its expiry day", MINISIGN_PUBLIC, MINISIGN_SIGNATURE, 0, expiry, CATALOG_SIGNED},
            {"older", MINISIGN_PUBLIC, MINISIGN_SIGNATURE, 8, expiry - 100, CATALOG_OLDER},
            {"expired", MINISIGN_PUBLIC, MINISIGN_SIGNATURE, 0, expiry + 1, CATALOG_EXPIRED},
            {"older and expired", MINISIGN_PUBLIC, MINISIGN_SIGNATURE, 8, expiry + 1, CATALOG_OLDER},
            {"another key", OTHER_PUBLIC, MINISIGN_SIGNATURE, 0, expiry - 100, CATALOG_BAD_SIGNATURE},
            {"no signature", MINISIGN_PUBLIC, "", 0, expiry - 100, CATALOG_BAD_SIGNATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogStamp stamp;
        std::string reason;
        EXPECT_EQ(c.expected, CheckSignedCatalog(Key(c.publicKey), dir.File("catalog.txt"), c.signature, c.lowest,
                                                 c.today, stamp, reason));
        // The reason is empty exactly when the catalog is accepted, so a caller always has
        // something to show for a refusal.
        EXPECT_EQ(c.expected == CATALOG_SIGNED, reason.empty()) << reason;
    }

    // A signature without a serial verifies, yet gives no catalog.
    SecretKey secret;
    std::string error;
    ASSERT_TRUE(ParseSecretKey(MINISIGN_SECRET, "", secret, error));
    Signature unstamped;
    // Signed with the right key over the right data, so the missing serial is all that can refuse
    // it. It shares the result code of a bad signature, and the reason tells them apart.
    ASSERT_TRUE(SignFile(secret, dir.File("catalog.txt"), "timestamp:1", "x", unstamped, error));
    CatalogStamp stamp;
    std::string reason;
    EXPECT_EQ(CATALOG_BAD_SIGNATURE,
              CheckSignedCatalog(key, dir.File("catalog.txt"), SignatureFileText(unstamped), 0, expiry, stamp, reason));
    EXPECT_EQ("the trusted comment carries no serial:N", reason);
}

namespace {

// The text followed by the lines of a signature over it, made with minisign's test key.
std::string Embedded(const std::string& text, const std::string& untrusted = "signature from updtool") {
    SecretKey secret;
    Signature signature;
    std::string error;
    EXPECT_TRUE(ParseSecretKey(MINISIGN_SECRET, "", secret, error)) << error;
    // Serial and expiry match those of MINISIGN_SIGNATURE, so catalogs signed here and by minisign
    // can go through the same checks with the same limits.
    EXPECT_TRUE(SignData(secret, text, "serial:7\texpires:2030-06-30", untrusted, signature, error)) << error;
    return text + EmbeddedSignatureLines(signature);
}

// Changes the first occurrence in its own copy of the text. If there is none, the check reports it
// and replace then throws std::out_of_range, so a case cannot go on with its text unchanged.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return text.replace(at, what.size(), with);
}

// The stream ends with this call while found is used after it. What CheckEmbeddedCatalog needs
// must therefore be held in found itself, as it gets no stream or file to read again.
EmbeddedSearch Find(const std::string& bytes, EmbeddedSignature& found, std::string& problem) {
    std::istringstream in(bytes);
    return FindEmbeddedSignature(in, found, problem);
}

}   // namespace

// The lines are the .minisig file's, each behind the prefix: minisign's own signature embedded
// verifies, and what follows the lines, or damages them, refuses the catalog.
TEST(SignedCatalogTest, EmbeddedSignatureLines) {
    Signature minisign;
    std::string error;
    ASSERT_TRUE(ParseSignature(MINISIGN_SIGNATURE, minisign, error));
    const std::string lines = EmbeddedSignatureLines(minisign);
    std::string expected;
    std::istringstream in(MINISIGN_SIGNATURE);
    // getline drops each line end and the loop puts it back behind the prefixed line, so the
    // comparison covers the final line end too.
    for (std::string line; std::getline(in, line);) expected += ";minisig: " + line + "\n";
    EXPECT_EQ(expected, lines);

    const std::string data = MINISIGN_DATA, signedByUs = Embedded(data);
    // The limit counts the marker and the comment's prefix but not the line end. Those take 10 and
    // 19 bytes, leaving 994 for the filler, and the refused case adds one more.
    const std::string longComment = std::string(1023 - std::strlen(";minisig: untrusted comment: "), 'x');
    std::string utf16 = "\xFF\xFE{\0\n\0";
    utf16.resize(6);
    struct Case {
        const char* what;
        std::string bytes;
        EmbeddedSearch search;
        const char* problem;   // part of it, when refused
    } cases[] = {
            {"minisign's", data + lines, EMBEDDED_FOUND, ""},
            {"ours", signedByUs, EMBEDDED_FOUND, ""},
            {"without its last line end", signedByUs.substr(0, signedByUs.size() - 1), EMBEDDED_FOUND, ""},
            {"a line of 1023 bytes", Embedded(data, longComment), EMBEDDED_FOUND, ""},
            {"after a byte-order mark, alone", Embedded("\xEF\xBB\xBF"), EMBEDDED_FOUND, ""},
            {"none", data + "; minisig: a comment\n;minisig\n", EMBEDDED_NONE, ""},
            {"an entry after it", signedByUs + "{\nID: 9\n}\n", EMBEDDED_REFUSED,
             "line 6 follows its embedded signature, which must end the file"},
            {"a blank line after it", signedByUs + "\n", EMBEDDED_REFUSED, "line 6 follows"},
            {"catalog text after it", lines + data, EMBEDDED_REFUSED, "line 5 follows"},
            {"two", Embedded(signedByUs), EMBEDDED_REFUSED, "two embedded signatures (lines 2 and 6)"},
            {"a line of 1024 bytes", Embedded(data, longComment + "x"), EMBEDDED_REFUSED,
             "line 2 is longer than 1023 bytes"},
            {"a CR in a line", Replaced(signedByUs, "from updtool", "from\rID: 5"), EMBEDDED_REFUSED,
             "line 2 holds a CR or a zero byte"},
            {"a zero byte in a line", Embedded(data, std::string("a\0b", 3)), EMBEDDED_REFUSED, "a zero byte"},
            {"a line missing", data + lines.substr(0, lines.rfind(";minisig")), EMBEDDED_REFUSED, "has 3 lines, not 4"},
            {"no space after the marker", data + ";minisig:x\n" + lines.substr(lines.find('\n') + 1), EMBEDDED_REFUSED,
             "does not start with \";minisig: \""},
            {"a UTF-16 catalog", utf16 + lines, EMBEDDED_REFUSED, "UTF-16"},
    };
    const PublicKey key = Key(MINISIGN_PUBLIC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmbeddedSignature found;
        std::string problem;
        ASSERT_EQ(c.search, Find(c.bytes, found, problem)) << problem;
        // For accepted cases the expected part is empty, which find matches in any text, so this
        // checks the wording of refusals alone.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        if (c.search != EMBEDDED_FOUND) continue;
        // The signed bytes end where the first signature line starts: 6 for "ID: 1\n", and 3 for
        // the lone byte-order mark, which is thus signed as well.
        EXPECT_EQ(c.bytes.find(";minisig: untrusted"), found.signedBytes);
        CatalogStamp stamp;
        std::string reason;
        EXPECT_EQ(CATALOG_SIGNED, CheckEmbeddedCatalog(key, found, 0, Day("2030-06-30"), stamp, reason)) << reason;
        EXPECT_EQ(7u, stamp.serial);
    }

    // The signature covers the bytes before its lines and keeps the serial and expiry rules.
    EmbeddedSignature found;
    std::string problem, reason;
    CatalogStamp stamp;
    // Finding looks at the form of the lines and not at whether they fit the text, so a changed
    // catalog is still found and is refused by the check after it.
    ASSERT_EQ(EMBEDDED_FOUND, Find("ID: 2\n" + lines, found, problem));
    EXPECT_EQ(CATALOG_BAD_SIGNATURE, CheckEmbeddedCatalog(key, found, 0, Day("2030-01-01"), stamp, reason));
    EXPECT_EQ("the signature does not match the file", reason);
    ASSERT_EQ(EMBEDDED_FOUND, Find(data + lines, found, problem));
    EXPECT_EQ(CATALOG_OLDER, CheckEmbeddedCatalog(key, found, 8, Day("2030-01-01"), stamp, reason));
    EXPECT_EQ(CATALOG_EXPIRED, CheckEmbeddedCatalog(key, found, 0, Day("2030-07-01"), stamp, reason));
    // With 0 as both the lowest serial and the day, neither rule can refuse, which leaves the key
    // as the cause. The legacy case below does the same.
    EXPECT_EQ(CATALOG_BAD_SIGNATURE, CheckEmbeddedCatalog(Key(OTHER_PUBLIC), found, 0, 0, stamp, reason));
    Signature legacy = minisign;
    // This flag picks the algorithm mark that is written. The lines keep their shape, so the
    // search accepts them, and the check turns them down by name.
    legacy.prehashed = false;
    ASSERT_EQ(EMBEDDED_FOUND, Find(data + EmbeddedSignatureLines(legacy), found, problem));
    EXPECT_EQ(CATALOG_BAD_SIGNATURE, CheckEmbeddedCatalog(key, found, 0, 0, stamp, reason));
    EXPECT_NE(reason.find("legacy form (Ed)"), std::string::npos) << reason;
}

// The scan reads 64 KiB at a time: a line that starts like the marker and one that is the
// marker, each across a block's end, are told apart and the signed bytes hashed whole.
TEST(SignedCatalogTest, EmbeddedSignatureAcrossReadBlocks) {
    // The number of bytes of the line after the filler that still fit in the first block. With 1
    // just the ";" does, with 4 ";min", with 8 the whole ";minisig", and with 9 its colon too.
    for (size_t before : {1u, 4u, 8u, 9u}) {
        SCOPED_TRACE(before);
        // One byte is kept back for the line end added below, so filler and line end take 65536 -
        // before bytes together.
        const std::string filler(65536 - before - 1, 'a');
        // The first text puts the lookalike line across the block's end, the second puts the
        // signature's own first line there. In the first the real marker follows 9 bytes later, so
        // with 9 before the end it starts exactly on the new block.
        for (const std::string& text : {filler + "\n;minisXX\n", filler + "\n"}) {
            const std::string bytes = Embedded(text);
            EmbeddedSignature found;
            std::string problem, reason;
            CatalogStamp stamp;
            ASSERT_EQ(EMBEDDED_FOUND, Find(bytes, found, problem)) << problem;
            EXPECT_EQ(text.size(), found.signedBytes);
            // Finding the right length is not enough: this passes only if the bytes on both sides
            // of the block's end went into the hash once and in order, the lookalike line
            // included.
            EXPECT_EQ(CATALOG_SIGNED,
                      CheckEmbeddedCatalog(Key(MINISIGN_PUBLIC), found, 0, Day("2030-01-01"), stamp, reason))
                    << reason;
        }
    }
}
