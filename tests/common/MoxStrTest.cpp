// Tests of MoxStr: block sharing and sizing, count operations, tokens, conversions, fatal reports.
#include "MoxDepot/FatalError.h"
#include "MoxDepot/MoxStr.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Death tests: the fatal box goes to standard error, so the child's output names the message
// (also under Windows, where the real box would wait for a click).
class StderrBoxes : public IMessageBoxHandler {
public:
    // Installs itself at once and keeps the handler it displaced. The destructor puts that one
    // back, so nested instances must end in the reverse order of their creation.
    StderrBoxes() : previous(SetMessageBoxHandler(this)) {}
    ~StderrBoxes() { SetMessageBoxHandler(previous); }
    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons,
                                  MessageBoxIcon icon) override {
        // One line per box, caption first, then text, then the icon as a number. The patterns in
        // the fatal tests match this exact layout, so a change here must be made there too.
        std::fprintf(stderr, "[%s|%s|%d]\n", caption.c_str(), text.c_str(), int(icon));
        std::fflush(stderr);
        return MB_ANSWER_OK;
    }
private:
    // Borrowed, not owned: it must outlive this object, because the destructor installs it again.
    IMessageBoxHandler* previous;
};

}   // namespace

// A request n becomes (n / 16 + 1) * 16 - 1. So 15 stays 15, 16 steps up to 31, and 100 gives 7 *
// 16 - 1 = 111.
TEST(MoxStrBlock, SizesAreRoundedToSixteenMinusOne) {
    struct Case {
        int request;
        int bufSize;
    } cases[] = {{1, 15}, {15, 15}, {16, 31}, {31, 31}, {32, 47}, {100, 111}, {1024, 1039}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        MoxStr s;
        s.AllocBuf(c.request);
        EXPECT_EQ(c.bufSize, s.Block()->bufSize);
        EXPECT_EQ(1, s.Block()->refCount);
        MoxStr t("abc");
        // Unlike AllocBuf on a fresh string, SetBufSize carries the old text over into the resized
        // block.
        t.SetBufSize(c.request);
        EXPECT_EQ(c.bufSize, t.Block()->bufSize);
        // The request counts the closing zero, so at most request - 1 characters survive. A
        // request of 1 leaves "" although the block could hold more; 15 and up keep "abc".
        EXPECT_STREQ(std::string("abc").substr(0, c.request - 1).c_str(), t.CStr());
    }
    // A private block shrinks in place with a shorter assignment, and grows with appends.
    MoxStr s(std::string(40, 'x'));
    // 40 characters and the zero make a request of 41, which rounds to 47.
    EXPECT_EQ(47, s.Block()->bufSize);
    s = "short";
    EXPECT_EQ(15, s.Block()->bufSize);
    s += "0123456789";
    // The joined text has 15 characters. With its zero it needs 16, one more than the old size,
    // hence the step to 31.
    EXPECT_EQ(31, s.Block()->bufSize);
    EXPECT_STREQ("short0123456789", s.CStr());
    EXPECT_EQ(15, s.Length());
}

TEST(MoxStrBlock, CopiesShareUntilOneWrites) {
    // On the heap so that the test can end this string's life while the other one lives on.
    MoxStr* first = new MoxStr("x");
    MoxStr second(*first);
    EXPECT_EQ(first->Block(), second.Block());
    EXPECT_EQ(2, first->Block()->refCount);
    // The raw pointer stays valid after the append below, because the first string still holds the
    // block.
    const StrBlock* old = first->Block();
    second += "y";
    EXPECT_NE(old, second.Block());
    EXPECT_EQ(old, first->Block());
    EXPECT_EQ(1, old->refCount);
    EXPECT_STREQ("x", first->CStr());
    EXPECT_STREQ("xy", second.CStr());
    delete first;   // frees the old block; the sanitizer build sees a leak or double free
    EXPECT_STREQ("xy", second.CStr());

    // Every writer of a shared block moves to its own copy, the others keep the text.
    MoxStr a("hello"), b(a), c(a);
    // The count falls as the others leave: MakeUpper takes it to 2 and Truncate to 1, the copy d
    // raises it to 2 again, and GetBuffer brings it back to 1.
    EXPECT_EQ(3, a.Block()->refCount);
    b.MakeUpper();
    c.Truncate(2);
    MoxStr d(a);
    // The write goes through a bare pointer that the class can't watch, so GetBuffer has to
    // unshare the block before handing it out.
    d.GetBuffer(0)[0] = 'J';
    EXPECT_STREQ("hello", a.CStr());
    EXPECT_STREQ("HELLO", b.CStr());
    EXPECT_STREQ("he", c.CStr());
    EXPECT_STREQ("Jello", d.CStr());
    EXPECT_EQ(1, a.Block()->refCount);
}

TEST(MoxStrBlock, EmptyStringsShareTheEmptyBlock) {
    const StrBlock* empty = MoxStr::EmptyBlock();
    // This count does not follow the number of strings using the block. It reads 2 before, during
    // and after their lives, so the block is never freed or taken for a private one.
    EXPECT_EQ(2, empty->refCount);
    EXPECT_EQ(0, empty->length);
    // Just enough room for the closing zero.
    EXPECT_EQ(1, empty->bufSize);
    {
        // Default, empty literal, null, copy and empty std::string must all end at the same block.
        // The braces on e matter: with parentheses that declarator would declare a function.
        MoxStr a, b(""), c(nullptr), d(a), e{std::string()};
        MoxStr f;
        f = a;
        EXPECT_EQ(empty, a.Block());
        EXPECT_EQ(empty, b.Block());
        EXPECT_EQ(empty, c.Block());
        EXPECT_EQ(empty, d.Block());
        EXPECT_EQ(empty, e.Block());
        EXPECT_EQ(empty, f.Block());
        // Appending must move each string to a block of its own, or the text would show up in d
        // and in the shared empty text.
        a += "z";
        b += 'q';
        EXPECT_STREQ("z", a.CStr());
        EXPECT_STREQ("q", b.CStr());
        EXPECT_STREQ("", d.CStr());
        EXPECT_EQ(2, empty->refCount);
        EXPECT_STREQ("", empty->text);
    }
    // The strings of the inner scope are gone by now, and their destructors left the count alone.
    EXPECT_EQ(2, empty->refCount);

    // Whatever empties a string hands its block back and points at the empty block.
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*op)(MoxStr&);
    } cases[] = {
            {"empty text", [](MoxStr& s) { s = ""; }},
            {"zero character", [](MoxStr& s) { s = '\0'; }},
            {"Empty", [](MoxStr& s) { s.Empty(); }},
            {"DropLeft all", [](MoxStr& s) { s.DropLeft(99); }},
            {"SplitRight all", [](MoxStr& s) { s.SplitRight(99); }},
            {"Truncate 0", [](MoxStr& s) { s.Truncate(0); }},
            {"Trim blanks",
             [](MoxStr& s) {
                 // The text is blanks only, so trimming from both ends meets in the middle and
                 // nothing is left.
                 s = " \t\r\n\v\f ";
                 s.Trim();
             }},
            {"last token",
             [](MoxStr& s) {
                 // Without a separator in the text the first token is all of it, and taking it
                 // leaves the string empty.
                 s = "only";
                 s.NextToken(0, ";");
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoxStr s("private text");
        // Each case must start from a private block with text in it, otherwise there would be
        // nothing to hand back.
        ASSERT_EQ(1, s.Block()->refCount);
        c.op(s);
        EXPECT_EQ(empty, s.Block());
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_EQ(0, s.Length());
    }
    EXPECT_EQ(2, empty->refCount);

    // GetBuffer of 0 only makes the block private; the empty block is never written.
    MoxStr g;
    // The caller may write to the returned memory, so even an empty string has to leave the shared
    // block here.
    char* buffer = g.GetBuffer(0);
    EXPECT_NE(empty, g.Block());
    EXPECT_EQ(1, g.Block()->refCount);
    buffer[0] = 0;
    EXPECT_STREQ("", empty->text);
}

TEST(MoxStrBlock, TextFromItsOwnBlockIsSafe) {
    MoxStr s("abcdefghijklmnopqrstuvwxyz0123456789");
    // Offset 30 is past the 26 letters and four digits, so the source is "456789" inside the
    // string's own block. It must be copied out before the 36-character block is given up.
    s = s.CStr() + 30;   // shrinks the block it reads from
    EXPECT_STREQ("456789", s.CStr());
    // Source and target are the same text. Copying until a zero is met would run on, since the
    // first appended character overwrites that zero; the length has to be fixed beforehand.
    s += s;
    EXPECT_STREQ("456789456789", s.CStr());
    // Here the result has 18 characters and outgrows size 15, so the argument points into a block
    // that is being replaced.
    s += s.CStr() + 6;
    EXPECT_STREQ("456789456789456789", s.CStr());
    MoxStr t(s);
    // Now the source block is shared with s: t must leave it, and s must keep its full text.
    t = t.CStr() + 12;
    EXPECT_STREQ("456789", t.CStr());
    EXPECT_STREQ("456789456789456789", s.CStr());
}

// A positive n counts characters. A negative one names a position counted from 0 and includes it,
// so -2 means three characters: SplitLeft(-2) on "abcde" yields "abc". Counts beyond the length
// are cut to it, and 0 takes nothing.
TEST(MoxStrCount, DropSplitLeftRightFollowTheCountTable) {
    enum Op { DropLeft, DropRight, SplitLeft, SplitRight, Left, Right };
    struct Case {
        Op op;
        const char* text;
        int n;
        // Empty for the two Drop operations, which return no text.
        const char* result;
        // What the string itself holds afterwards. Left and Right only read, so theirs equals the
        // input.
        const char* rest;
    } cases[] = {
            {DropLeft, "abcde", 2, "", "cde"},     {DropLeft, "abcde", -2, "", "de"},
            {DropLeft, "abcde", 5, "", ""},        {DropLeft, "abcde", -5, "", ""},
            {DropLeft, "abcde", 0, "", "abcde"},   {DropLeft, "", 3, "", ""},
            {DropRight, "abcde", 2, "", "abc"},    {DropRight, "abcde", -2, "", "ab"},
            {DropRight, "abcde", -9, "", ""},      {DropRight, "abcde", 0, "", "abcde"},
            {SplitLeft, "abcde", 2, "ab", "cde"},  {SplitLeft, "abcde", -2, "abc", "de"},
            {SplitLeft, "abcde", 7, "abcde", ""},  {SplitLeft, "abcde", 0, "", "abcde"},
            {SplitRight, "abcde", 2, "de", "abc"}, {SplitRight, "abcde", -2, "cde", "ab"},
            {SplitRight, "abcde", 9, "abcde", ""}, {SplitRight, "", 1, "", ""},
            {Left, "abc", 2, "ab", "abc"},         {Left, "abc", -1, "ab", "abc"},
            {Left, "abc", -9, "abc", "abc"},       {Left, "abc", 0, "", "abc"},
            {Right, "abc", 2, "bc", "abc"},        {Right, "abc", -1, "bc", "abc"},
            {Right, "abc", 9, "abc", "abc"},       {Right, "abc", -3, "abc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " '" + c.text + "' " + std::to_string(c.n));
        MoxStr s(c.text);
        MoxStr result;
        switch (c.op) {
        case DropLeft: s.DropLeft(c.n); break;
        case DropRight: s.DropRight(c.n); break;
        case SplitLeft: result = s.SplitLeft(c.n); break;
        case SplitRight: result = s.SplitRight(c.n); break;
        case Left: result = s.Left(c.n); break;
        case Right: result = s.Right(c.n); break;
        }
        EXPECT_STREQ(c.result, result.CStr());
        // Length is checked apart from the text, because a stored length that disagrees with the
        // closing zero would pass a C string comparison.
        EXPECT_EQ(int(std::string(c.result).size()), result.Length());
        EXPECT_STREQ(c.rest, s.CStr());
        EXPECT_EQ(int(std::string(c.rest).size()), s.Length());
    }
}

// Negative counts do not follow the table of the other operations: -1 empties the string instead
// of keeping two characters. A count above the length changes nothing.
TEST(MoxStrCount, Truncate) {
    struct Case {
        int n;
        const char* rest;
    } cases[] = {{0, ""}, {-1, ""}, {1, "a"}, {2, "ab"}, {3, "abc"}, {7, "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // The second string shares the block, so cutting in place would shorten it too.
        MoxStr s("abc"), shared(s);
        s.Truncate(c.n);
        EXPECT_STREQ(c.rest, s.CStr());
        EXPECT_EQ(int(std::string(c.rest).size()), s.Length());
        EXPECT_STREQ("abc", shared.CStr());
    }
}

// Blanks end a token and are skipped before the next one, while a separator character ends a token
// and is then delivered as a token itself.
TEST(MoxStrToken, NextTokenSplitsOnSeparatorsBlanksAndQuotes) {
    struct Case {
        // With 1, a double quote opens a stretch in which blanks and separators don't split. The
        // quotes stay in the token, the closing one ends it, and an unclosed one runs to the end
        // of the text.
        int flags;
        // Null and "" both leave blanks as the only place to split.
        const char* seps;
        const char* text;
        // One entry per call. A closing "" is a call that found nothing more, either on an empty
        // string or on one with only blanks left.
        std::vector<std::string> tokens;
        // The blank that ended the last token is still there: "a\tb\nc" leaves "\nc" after two
        // calls.
        const char* rest;
    } cases[] = {
            {0, ";", "a;b", {"a", ";", "b", ""}, ""},
            {0, ";", "  a b  ", {"a", "b", ""}, ""},
            {0, ";,", "x;,y", {"x", ";", ",", "y"}, ""},
            {0, nullptr, "one two", {"one", "two"}, ""},
            {0, "", "one;two", {"one;two"}, ""},
            {0, ";", "   ", {""}, ""},
            {0, ";", "", {""}, ""},
            {1, ";", "word \"two words\"", {"word", "\"two words\""}, ""},
            {1, ";", "pre\"q;x\" after", {"pre\"q;x\"", "after"}, ""},
            {1, ";", "a \"open rest; here", {"a", "\"open rest; here", ""}, ""},
            {0, ";", "a \"b c\"", {"a", "\"b", "c\""}, ""},
            {1, nullptr, "pre\"q x\"post \"y z\"", {"pre\"q x\"", "post", "\"y z\""}, ""},
            {1, nullptr, "a \"open rest", {"a", "\"open rest", ""}, ""},
            {0, nullptr, "a\"b c\"", {"a\"b", "c\""}, ""},
            {0, "=", "key=value rest", {"key", "="}, "value rest"},
            {0, ";", "a\tb\nc", {"a", "b"}, "\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' flags " + std::to_string(c.flags));
        MoxStr s(c.text);
        // Each call takes its token off the front of s, so the expected tokens must be listed in
        // reading order.
        for (const std::string& expected : c.tokens) EXPECT_EQ(expected, s.NextToken(c.flags, c.seps).Str());
        EXPECT_EQ(c.rest, s.Str());
    }
    // Separator texts of several characters, tried in list order.
    const char* texts[] = {"::", ":", nullptr};
    // "::" stands before ":" in the list and therefore wins at the first colon. In the other order
    // the double colon would come out as two single ones.
    MoxStr s("a::b:c");
    EXPECT_EQ("a", s.NextToken(0, texts).Str());
    EXPECT_EQ("::", s.NextToken(0, texts).Str());
    EXPECT_EQ("b", s.NextToken(0, texts).Str());
    EXPECT_EQ(":", s.NextToken(0, texts).Str());
    EXPECT_EQ("c", s.NextToken(0, texts).Str());
    // An empty text ends the list as a null does. The comma behind it is not seen, so "a,b" stays
    // one token up to the semicolon.
    const char* endsAtEmpty[] = {";", "", ","};
    MoxStr t("a,b;c");
    EXPECT_EQ("a,b", t.NextToken(0, endsAtEmpty).Str());
    // 49 separator characters are accepted.
    MoxStr u("a~b");
    // 48 exclamation marks and the tilde make 49, and the last one must still work. A 50th is
    // fatal, as MoxStrFatal checks.
    EXPECT_EQ("a", u.NextToken(0, (std::string(48, '!') + "~").c_str()).Str());
}

// The cursor gives the same tokens and the same rest as NextToken on the string itself.
TEST(MoxStrToken, CursorReadsAsNextTokenDoes) {
    struct Case {
        int flags;
        const char* seps;
        const char* text;
    } cases[] = {
            {0, ";", "a;b"},
            {0, ";", "  a b  "},
            {0, ";,", "x;,y"},
            {0, nullptr, "one two"},
            {0, "", "one;two"},
            {0, ";", "   "},
            {0, ";", ""},
            {1, ";", "word \"two words\" x"},
            {1, ";", "pre\"q;x\" after"},
            {1, ";", "a \"open rest; here"},
            {0, "(", " (1 \"a\") junk (2 \"b\")"},
            {0, ";", "a\tb\nc  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' flags " + std::to_string(c.flags));
        MoxStr s(c.text);
        MoxStrCursor cursor{MoxStr(c.text)};
        // Eight rounds exceed the tokens of the longest case, which has seven, so both readers are
        // also compared past their end.
        for (int i = 0; i < 8; ++i) {
            // Compared before each read: a rest made only of blanks is not yet the end for either
            // of them.
            EXPECT_EQ(s.IsEmpty(), cursor.AtEnd());
            EXPECT_EQ(s.NextToken(c.flags, c.seps).Str(), cursor.NextToken(c.flags, c.seps).Str());
            // The tokens alone could agree while one reader had skipped a blank more than the
            // other.
            EXPECT_EQ(s.Str(), cursor.Rest().Str());
        }
    }
}

// Byte 0xA0 is not a blank for Trim, so it stays at both ends of the last trim case.
TEST(MoxStrText, TrimFindAndEquality) {
    struct TrimCase {
        const char* text;
        const char* trimmed;
    } trims[] = {{"  a b \t\r\n", "a b"}, {"x", "x"}, {"\v\fx\f", "x"}, {"", ""}, {"\xa0x\xa0", "\xa0x\xa0"}};
    for (const TrimCase& c : trims) {
        SCOPED_TRACE(c.text);
        MoxStr s(c.text);
        s.Trim();
        EXPECT_STREQ(c.trimmed, s.CStr());
    }

    struct FindCase {
        const char* text;
        const char* what;
        // Searching begins at this index, but the result still counts from the start of the text:
        // "bc" in "abcabc" from 2 is found at 4. A start at or past the end finds nothing.
        int start;
        bool cs;
        // -1 stands for not found, which is also the answer to an empty or null search text.
        int at;
    } finds[] = {{"aab", "ab", 0, true, 1},   {"abcd", "cd", 3, true, -1}, {"abcd", "cd", 2, true, 2},
                 {"abc", "B", 0, false, 1},   {"abc", "B", 0, true, -1},   {"abc", "a", 3, true, -1},
                 {"abc", "a", 9, true, -1},   {"abc", "", 0, true, -1},    {"abc", nullptr, 0, true, -1},
                 {"", "a", 0, true, -1},      {"ab", "abc", 0, true, -1},  {"abcabc", "CA", 1, false, 2},
                 {"abcabc", "bc", 2, true, 4}};
    for (const FindCase& c : finds) {
        // Null is a legal search text for Find, but appending a null pointer to a std::string is
        // undefined.
        SCOPED_TRACE(std::string(c.text) + " / " + (c.what ? c.what : "null") + " @" + std::to_string(c.start));
        EXPECT_EQ(c.at, MoxStr(c.text).Find(c.what, c.start, c.cs));
    }

    EXPECT_TRUE(MoxStr("Abc") == MoxStr("aBC"));
    EXPECT_FALSE(MoxStr("Abc") == MoxStr("aBCd"));
    EXPECT_FALSE(MoxStr("Abc") == MoxStr("aBd"));
    // '[' and '{' differ by the same bit as 'A' and 'a', so folding by that bit alone would make
    // these equal.
    EXPECT_TRUE(MoxStr("[]") != MoxStr("{}"));   // no case folding beyond the letters
    EXPECT_TRUE(MoxStr("a") == 'A');
    EXPECT_TRUE(MoxStr("A") == 'a');
    // A single character equals only a string of length one, not one that merely begins with it.
    EXPECT_FALSE(MoxStr("ab") == 'a');
    EXPECT_FALSE(MoxStr("b") == 'a');
}

// A lone minus counts as a number, 0, whereas a leading plus is refused. Digits stop at the first
// other character, and large values wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1.
TEST(MoxStrText, ToIntAndToFloat) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{" 42 ", true, 42},      {"-", true, 0},
                 {"-7x", true, -7},       {"+5", false, 99},
                 {"", false, 99},         {"x1", false, 99},
                 {"007", true, 7},        {"\t-12\n", true, -12},
                 {"4294967297", true, 1}, {"2147483648", true, int(0x80000000u)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A failed conversion must leave the output alone, so 99 is expected back in those cases.
        int value = 99;
        EXPECT_EQ(c.ok, MoxStr(c.text).ToInt(value));
        EXPECT_EQ(c.value, value);
    }
    float f = 9.0f;
    EXPECT_TRUE(MoxStr(" .5 ").ToFloat(f));
    EXPECT_FLOAT_EQ(0.5f, f);
    EXPECT_TRUE(MoxStr("-2.25e1").ToFloat(f));
    EXPECT_FLOAT_EQ(-22.5f, f);
    // Set again so that the two refused texts below can be seen to leave it untouched.
    f = 9.0f;
    EXPECT_FALSE(MoxStr("+1").ToFloat(f));
    EXPECT_FALSE(MoxStr("e5").ToFloat(f));
    EXPECT_FLOAT_EQ(9.0f, f);
}

TEST(MoxStrText, ReadLineDeliversLongLinesInPieces) {
    std::string longLine(1500, 'L'), exact(1023, 'E');
    // One call delivers at most 1023 characters, so the 1500 come in pieces of 1023 and 477. The
    // next line is exactly 1023 long, to test the edge where the piece is full just as the line
    // feed comes.
    std::istringstream in(longLine + "\n\n" + exact + "\nnext\r\nlast");
    MoxStr s("stale");
    EXPECT_EQ(1023, s.ReadLine(in).Length());
    EXPECT_EQ(std::string(1023, 'L'), s.Str());
    EXPECT_EQ(std::string(477, 'L'), s.ReadLine(in).Str());
    EXPECT_EQ("", s.ReadLine(in).Str());   // the empty line, its line feed consumed
    EXPECT_EQ(exact, s.ReadLine(in).Str());   // exactly full: no phantom empty line after it
    // Only the line feed is removed; a carriage return stays in the text.
    EXPECT_EQ("next\r", s.ReadLine(in).Str());
    EXPECT_TRUE(in.good());
    EXPECT_EQ("last", s.ReadLine(in).Str());   // a last line without line feed still counts
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    s = "stale";
    // With nothing left to read the old text is still cleared, and only now does the stream fail.
    // A caller can thus tell the end from an empty line.
    s.ReadLine(in);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(in.fail());
}

TEST(MoxStrText, FormatBoundsAndErrors) {
    MoxStr s;
    EXPECT_STREQ("7-x-2.5", s.Format("%i-%s-%.1f", 7, "x", 2.5).CStr());
    // A result without characters is treated as a failure, so Format can't be used to produce an
    // empty string.
    s.Format("%s", "");
    EXPECT_STREQ("#ERROR#", s.CStr());
    // The longest result that is accepted. One character more gives the error text, not a
    // shortened result.
    std::string fits(204799, 'f');
    s.Format("%s", fits.c_str());
    EXPECT_EQ(204799, s.Length());
    std::string tooLong(204800, 't');
    s.Format("%s", tooLong.c_str());
    EXPECT_STREQ("#ERROR#", s.CStr());
    // The limit applies to the whole result, not to a single argument: 204799 + 1 is too long.
    s.Format("%s%s", fits.c_str(), "!");
    EXPECT_STREQ("#ERROR#", s.CStr());
    // The own text as an argument.
    s = "abc";
    // The argument points into the block that the result will replace, so formatting must be
    // finished before that block is released or overwritten.
    s.Format("<%s>", s.CStr());
    EXPECT_STREQ("<abc>", s.CStr());
    s = -42;
    EXPECT_STREQ("-42", s.CStr());
}

TEST(MoxStrText, RemainingOperations) {
    MoxStr s("one two one");
    // Inserted text is not searched again; otherwise each replacement would bring two new matches
    // and the loop would not end.
    s.ReplaceAll("one", "one one", true);
    EXPECT_STREQ("one one two one one", s.CStr());
    // The search text ends in a blank, so the last "one" has no match and remains after "two ".
    s.ReplaceAll("ONE ", "", false);
    EXPECT_STREQ("two one", s.CStr());
    s.ReplaceAll("x", "y", true);
    // An empty search text changes nothing, rather than matching at every position.
    s.ReplaceAll("", "y", true);
    EXPECT_STREQ("two one", s.CStr());
    MoxStr a("aaa");
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // third is left over.
    a.ReplaceAll("aa", "b", true);
    EXPECT_STREQ("ba", a.CStr());

    MoxStr m("MiXed 1-\xe4");
    // Case changes touch ASCII letters only; byte 0xE4 comes through both directions unchanged.
    m.MakeUpper();
    EXPECT_STREQ("MIXED 1-\xe4", m.CStr());
    m.MakeLower();
    EXPECT_STREQ("mixed 1-\xe4", m.CStr());

    EXPECT_STREQ("ab", (MoxStr("a") + MoxStr("b")).CStr());
    EXPECT_STREQ("ab", (MoxStr("a") + "b").CStr());
    EXPECT_STREQ("ab", (MoxStr("a") + 'b').CStr());
    MoxStr z("a");
    // A zero character adds nothing. If it were stored, the length would grow past the visible
    // text.
    z += '\0';
    z += "";
    z += MoxStr();
    EXPECT_STREQ("a", z.CStr());
    EXPECT_EQ('a', z.GetAt(0));
    // Index 1 equals the length here, and reading there gives the closing zero.
    EXPECT_EQ('\0', z.GetAt(1));

    char buf[4] = {'#', '#', '#', '#'};
    // The size is that of the whole buffer, zero included, so 4 leaves room for three characters.
    MoxStr("abcdef").CopyTo(buf, 4);
    EXPECT_STREQ("abc", buf);
    MoxStr().CopyTo(buf, 4);
    EXPECT_STREQ("", buf);
    buf[0] = '#';
    // With size 0 there is no room even for the zero, so the buffer must not be touched.
    MoxStr("q").CopyTo(buf, 0);
    EXPECT_EQ('#', buf[0]);
    char app[6] = "ab";
    // 6 is the size of the whole buffer, not the space left. Two characters are in use and one is
    // kept for the zero, so three of the five fit.
    SafeAppend(app, "cdefg", 6);
    EXPECT_STREQ("abcde", app);
    // The buffer is full now, and a further append leaves it as it is.
    SafeAppend(app, "zz", 6);
    EXPECT_STREQ("abcde", app);

    std::ostringstream out;
    out << MoxStr("streamed");
    EXPECT_EQ("streamed", out.str());
    EXPECT_EQ("from std", MoxStr(std::string("from std")).Str());
}

// Broken invariants end the process with the "Fatal Error" box and exit code 1.
class MoxStrFatal : public ::testing::Test {
protected:
    // As a member it is installed before the test body runs, so the child process of each death
    // test has it too.
    StderrBoxes boxes;
};

TEST_F(MoxStrFatal, BadSizesNegativeCountsAndTooManySeparators) {
    // Brackets and bars are escaped because they have a meaning in a regular expression. The
    // closing 1 is the icon number that StderrBoxes prints.
    const char* bufSize = "\\[Fatal Error\\|Invalid BufSize parm\\|1\\]";
    EXPECT_EXIT(
            {
                MoxStr s("a");
                s.SetBufSize(0);
            },
            ::testing::ExitedWithCode(1), bufSize);
    EXPECT_EXIT(
            {
                MoxStr s;
                s.AllocBuf(-3);
            },
            ::testing::ExitedWithCode(1), bufSize);
    EXPECT_EXIT(
            {
                MoxStr s("a");
                s.GetBuffer(-1);
            },
            ::testing::ExitedWithCode(1), bufSize);
    // 50 separator characters, one more than the largest list that is accepted.
    EXPECT_EXIT(
            {
                MoxStr s("a;b");
                s.NextToken(0, std::string(50, ';').c_str());
            },
            ::testing::ExitedWithCode(1), "\\[Fatal Error\\|Too many tokens -- rewrite me\\|1\\]");
    // A block in use has a count of at least 1. The cast forces it to 0, and Empty must notice
    // this when it gives the block back instead of counting below zero.
    EXPECT_EXIT(
            {
                MoxStr s("counted");
                const_cast<StrBlock*>(s.Block())->refCount = 0;
                s.Empty();
            },
            ::testing::ExitedWithCode(1), "\\[Fatal Error\\|Invalid reference count\\|1\\]");
}

TEST_F(MoxStrFatal, ProgramErrorHasItsOwnCaption) {
    EXPECT_EXIT(ProgramError("broken"), ::testing::ExitedWithCode(1), "\\[Program Error\\|broken\\|1\\]");
}

#ifndef _WIN32
// Without a handler and without a window system the box goes to standard error, and nobody
// agrees to a question.
TEST(MessageBoxFallback, WritesToStandardErrorAndDeclinesQuestions) {
    ::testing::internal::CaptureStderr();
    // OK is the only answer such a box offers, so it is given without anyone clicking.
    EXPECT_EQ(MB_ANSWER_OK, ShowMessageBox("Couldn't move file for A", "", MB_BUTTONS_OK, MB_ICON_NONE));
    // A question that nobody sees must not count as agreed to. The caption is printed before the
    // text, joined by a colon and a blank.
    EXPECT_EQ(MB_ANSWER_NO, ShowMessageBox("Quit?", "Alert", MB_BUTTONS_YESNO, MB_ICON_QUESTION));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Couldn't move file for A")) << err;
    EXPECT_NE(std::string::npos, err.find("Alert: Quit?")) << err;
}
#endif
