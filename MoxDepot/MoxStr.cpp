// MoxStr: counted, reference-shared, copy-on-write text blocks and the operations over them.
#include "MoxDepot/MoxStr.h"

#include "MoxDepot/FatalError.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

const char* const kModule = "MoxDepot\\moxstr";

// The one block every empty string points at. Its count of 2 makes every writer treat it as
// shared, so it is never written; it is constant-initialised, so it exists before any string.
StrBlock emptyBlock = {2, 0, 1, {0}};

// The text area starts behind the three integer fields, so a heap block takes kHeader plus bufSize
// bytes.
const size_t kHeader = offsetof(StrBlock, text);

// Sizes go up to the next number ending in four set bits: 1 to 15 give 15, 16 gives 31. Small
// changes of length thus mostly land on the same size, and the callers skip the realloc.
int Rounded(int n) { return n | 15; }

// The new block belongs to one owner and holds an empty, terminated text; the caller sets the
// length once it has filled it.
StrBlock* NewBlock(int bufSize) {
    StrBlock* b = static_cast<StrBlock*>(std::malloc(kHeader + bufSize));
    b->refCount = 1;
    b->length = 0;
    b->bufSize = bufSize;
    b->text[0] = 0;
    return b;
}

// The block may move, so the caller must be its single owner and must store the returned pointer.
// Pointers into the old text are dead afterwards. Length is left as it was.
StrBlock* Resize(StrBlock* b, int bufSize) {
    b = static_cast<StrBlock*>(std::realloc(b, kHeader + bufSize));
    b->bufSize = bufSize;
    return b;
}

// Neutral-locale character classes: only ASCII letters change case.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Compares exactly n bytes and does not stop at a zero, so callers must first make sure that both
// texts hold that many.
bool SameText(const char* a, const char* b, int n, bool caseSensitive) {
    if (caseSensitive) return std::memcmp(a, b, n) == 0;
    for (int i = 0; i < n; ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// Tests against the whole buffer, not just the text in use, so a pointer to the terminator counts
// as inside too.
bool Inside(const StrBlock* b, const char* p) { return p >= b->text && p < b->text + b->bufSize; }

}   // namespace

void SafeCopy(char* dest, const char* src, int size) {
    if (size <= 0) return;
    int i = 0;
    if (src)
        for (; i < size - 1 && src[i]; ++i) dest[i] = src[i];
    // i is at most size - 1 here: with size 4, "hello" becomes "hel" and the zero goes to index 3.
    // A null src leaves an empty text.
    dest[i] = 0;
}

// dest must already hold a terminated text. If that text fills the buffer, the room left is 1 and
// just the terminator is written again.
void SafeAppend(char* dest, const char* src, int size) {
    int used = static_cast<int>(std::strlen(dest));
    SafeCopy(dest + used, src, size - used);
}

const StrBlock* MoxStr::EmptyBlock() { return &emptyBlock; }

MoxStr::MoxStr() : block(&emptyBlock) {}

// The block must be set before the assignment, which reads its count and may release it.
MoxStr::MoxStr(const char* text) : block(&emptyBlock) { *this = text; }

MoxStr::MoxStr(const std::string& text) : block(&emptyBlock) { *this = text.c_str(); }

// Copying shares the block and raises its count. The empty block is left out of the counting, so
// its count stays at 2.
MoxStr::MoxStr(const MoxStr& other) : block(other.block) {
    if (block != &emptyBlock) ++block->refCount;
}

MoxStr::~MoxStr() { Release(); }

// Gives up this string's share and frees the block with the last one. The string points at the
// empty block before that, so it stays usable and a second call does nothing.
void MoxStr::Release() {
    if (block == &emptyBlock) return;
    StrBlock* old = block;
    block = &emptyBlock;
    --old->refCount;
    if (old->refCount == 0)
        std::free(old);
    else if (old->refCount < 0)
        FatalError("Invalid reference count", kModule, __LINE__);
}

void MoxStr::Empty() { Release(); }

// Must run before any write into the text, or the change would show in every string sharing the
// block. An empty string gets a block of its own here as well, of 15 bytes.
void MoxStr::MakeUnique() {
    if (block->refCount <= 1) return;
    StrBlock* old = block;
    if (old != &emptyBlock) --old->refCount;
    block = NewBlock(Rounded(old->length + 1));
    // The old block is still alive after its count went down, since a count above 1 means another
    // holder. The extra byte is the terminator.
    std::memcpy(block->text, old->text, old->length + 1);
    block->length = old->length;
}

// Makes room without keeping the string consistent: a new block is empty, while a resized one
// keeps its old length and perhaps a cut text. Callers must write text, terminator and length
// straight afterwards.
void MoxStr::AllocBuf(int bufSize) {
    if (bufSize < 1) FatalError("Invalid BufSize parm", kModule, __LINE__);
    int c = Rounded(bufSize);
    if (block->refCount > 1) {
        if (block != &emptyBlock) --block->refCount;
        block = NewBlock(c);
    } else if (c != block->bufSize) {
        block = Resize(block, c);
    }
}

// Unlike AllocBuf, keeps the text as far as it fits. An unshared block is cut at exactly bufSize -
// 1 characters, but a shared one is copied up to the rounded size, so a caller that needs an exact
// cut calls MakeUnique first.
void MoxStr::SetBufSize(int bufSize) {
    if (bufSize < 1) FatalError("Invalid BufSize parm", kModule, __LINE__);
    int c = Rounded(bufSize);
    if (block->refCount > 1) {
        StrBlock* old = block;
        if (old != &emptyBlock) --old->refCount;
        block = NewBlock(c);
        SafeCopy(block->text, old->text, c);
    } else {
        if (c != block->bufSize) block = Resize(block, c);
        block->text[bufSize - 1] = 0;
    }
    // Measured anew because the text may have been cut, or written from outside through GetBuffer.
    block->length = static_cast<int>(std::strlen(block->text));
}

// The common path for assignments, cuts and tokens. It copies count bytes without looking for a
// terminator, so text must hold that many; a null text or a count of 0 or less empties the string.
void MoxStr::AssignRange(const char* text, int count) {
    if (count <= 0 || !text) {
        Empty();
        return;
    }
    if (block->refCount == 1 && Inside(block, text)) {
        // Own text: move it to the front before the block may shrink and move.
        std::memmove(block->text, text, count);
        block->text[count] = 0;
        block->length = count;
        int c = Rounded(count + 1);
        if (c != block->bufSize) block = Resize(block, c);
        return;
    }
    // A shared block stays alive through AllocBuf (others still own it), so text stays valid.
    AllocBuf(count + 1);
    std::memcpy(block->text, text, count);
    block->text[count] = 0;
    block->length = count;
}

// Returning early for a shared block also covers self-assignment, where Release could free the
// very block about to be taken.
MoxStr& MoxStr::operator=(const MoxStr& other) {
    if (other.block == block) return *this;
    Release();
    block = other.block;
    if (block != &emptyBlock) ++block->refCount;
    return *this;
}

MoxStr& MoxStr::operator=(const char* text) {
    AssignRange(text, text ? static_cast<int>(std::strlen(text)) : 0);
    return *this;
}

// A zero character empties the string instead of storing a text of length 1 with nothing in it.
MoxStr& MoxStr::operator=(char c) {
    if (c == 0) {
        Empty();
        return *this;
    }
    AllocBuf(2);
    block->text[0] = c;
    block->text[1] = 0;
    block->length = 1;
    return *this;
}

MoxStr& MoxStr::operator=(int value) { return Format("%i", value); }

MoxStr& MoxStr::operator+=(const MoxStr& other) {
    if (other.IsEmpty()) return *this;
    MoxStr keep(other);   // s += s: the source must outlive the resize of its own block
    // While keep holds the block in s += s, its count is at least 2, so SetBufSize copies instead
    // of reallocating. With "abc", own and add are 3, room for 7 is asked for, and 4 bytes go to
    // index 3, terminator included.
    int own = block->length, add = keep.block->length;
    SetBufSize(own + add + 1);
    std::memcpy(block->text + own, keep.block->text, add + 1);
    block->length = own + add;
    return *this;
}

MoxStr& MoxStr::operator+=(const char* text) {
    if (!text || !*text) return *this;
    // Text from this string's own block could move away in the resize, so it is copied into a
    // temporary string first.
    if (Inside(block, text)) return *this += MoxStr(text);
    int own = block->length, add = static_cast<int>(std::strlen(text));
    SetBufSize(own + add + 1);
    std::memcpy(block->text + own, text, add + 1);
    block->length = own + add;
    return *this;
}

// Appending a zero character does nothing, as it makes an empty text.
MoxStr& MoxStr::operator+=(char c) {
    char text[2] = {c, 0};
    return *this += text;
}

bool MoxStr::operator==(char c) const {
    // The zero test comes first so that text[1] is not read for an empty string, whose shared
    // block has one byte of text. A zero c equals the empty string.
    return Upper(block->text[0]) == Upper(c) && (block->text[0] == 0 || block->text[1] == 0);
}

bool MoxStr::operator==(const MoxStr& other) const {
    if (block == other.block) return true;
    // Equal lengths are also what keeps SameText within both blocks.
    if (block->length != other.block->length) return false;
    return SameText(block->text, other.block->text, block->length, false);
}

int MoxStr::Length() const { return block->length; }
bool MoxStr::IsEmpty() const { return block->text[0] == 0; }
const char* MoxStr::CStr() const { return block->text; }
char MoxStr::GetAt(int i) const { return block->text[i]; }

// Returns an unshared buffer to write into; size 0 keeps the present one. Writing through the
// pointer does not update the stored length, which stays stale until something like SetBufSize
// measures it. A copy made meanwhile shares the buffer and sees later writes.
char* MoxStr::GetBuffer(int size) {
    if (size != 0) SetBufSize(size);
    MakeUnique();
    return block->text;
}

void MoxStr::Truncate(int count) {
    if (count <= 0) {
        Empty();
        return;
    }
    // Needed for the exact cut: on a shared "Hello", SetBufSize(4) would copy up to 14 characters
    // and keep all five, while on an unshared block it puts the zero at index 3.
    MakeUnique();
    if (block->length > count) SetBufSize(count + 1);
}

// Count rules shared by the Drop/Split/Left/Right family: how many characters the front part
// (first) holds; the back part is the rest. n > 0 counts from the named end, n < 0 from the other.
namespace {
// With len 10, n = 3 gives 3, n = -3 gives 7, and 10 or more either way gives the whole 10. Zero
// would also give the whole text, so callers deal with it beforehand.
int FrontForLeft(int n, int len) {
    if (n >= len || n <= -len) return len;
    return n > 0 ? n : len + n;
}
// The mirror case with len 10: n = 3 leaves 7 in front, n = -3 leaves 3, and 10 or more either way
// leaves 0, so the back part is everything. Callers handle zero first here too.
int FrontForRight(int n, int len) {
    if (n >= len || n <= -len) return 0;
    return n > 0 ? len - n : -n;
}
}   // namespace

MoxStr MoxStr::Left(int count) const {
    int len = block->length;
    if (count == 0 || len == 0) return MoxStr();
    int front = FrontForLeft(count, len);
    // The whole text is returned by sharing the block, without copying characters.
    if (front == len) return *this;
    MoxStr r;
    r.AssignRange(block->text, front);
    return r;
}

MoxStr MoxStr::Right(int count) const {
    int len = block->length;
    if (count == 0 || len == 0) return MoxStr();
    int front = FrontForRight(count, len);
    if (front == 0) return *this;
    MoxStr r;
    r.AssignRange(block->text + front, len - front);
    return r;
}

void MoxStr::DropLeft(int count) {
    int len = block->length;
    if (count == 0 || len == 0) return;
    int removed = FrontForLeft(count, len);
    // The source lies in this string's own block, which AssignRange allows for. If everything is
    // removed the count is 0 and the string becomes empty.
    AssignRange(block->text + removed, len - removed);
}

void MoxStr::DropRight(int count) {
    int len = block->length;
    if (count == 0 || len == 0) return;
    AssignRange(block->text, FrontForRight(count, len));
}

// Left must run before DropLeft changes the text. Both use the same count rule, so the two parts
// add up to the old text: on "name=value", 5 returns "name=" and leaves "value".
MoxStr MoxStr::SplitLeft(int count) {
    MoxStr taken = Left(count);
    DropLeft(count);
    return taken;
}

MoxStr MoxStr::SplitRight(int count) {
    MoxStr taken = Right(count);
    DropRight(count);
    return taken;
}

namespace {

const int kMaxSeparators = 49;

// One-character separator texts from a list of characters.
struct SeparatorList {
    char texts[kMaxSeparators][2];
    const char* list[kMaxSeparators + 1];

    // The entries of list point into texts of the same object, so it must not be copied and must
    // outlive the scan. Null separators give an empty list, which selects splitting at blanks.
    explicit SeparatorList(const char* separators) {
        int n = 0;
        if (separators) {
            for (; separators[n]; ++n) {
                // Tested before the write: 49 separators fit, the 50th ends the process, and list
                // keeps its last place for the null entry.
                if (n >= kMaxSeparators) FatalError("Too many tokens -- rewrite me", kModule, __LINE__);
                texts[n][0] = separators[n];
                texts[n][1] = 0;
                list[n] = texts[n];
            }
        }
        list[n] = nullptr;
    }
};

// Finds the token at or after pos in text: its start and end; pos moves behind it. An empty
// token (start == end) means only blanks were left.
void ScanToken(const char* text, int len, int& pos, int flags, const char* const* separatorTexts, int& start) {
    int p = pos;
    while (p < len && IsSpace(text[p])) ++p;
    start = p;
    if (p == len) {
        pos = len;
        return;
    }
    // The list ends at a null entry or an empty text; lengths are taken once (a list longer
    // than the table has the rest measured as it goes).
    const int kTable = 64;
    int sepLens[kTable];
    int seps = 0;
    if (separatorTexts)
        while (separatorTexts[seps] && separatorTexts[seps][0]) {
            if (seps < kTable) sepLens[seps] = static_cast<int>(std::strlen(separatorTexts[seps]));
            ++seps;
        }
    int q = p;
    // Without separators a token ends at a blank or, with quotes kept, spans a quoted run.
    if (seps == 0) {
        // A quoted run ends the token even when it began further in, and the quotes stay: ab"c d"e
        // gives ab"c d" and then e. Without a closing quote the token takes the rest of the text.
        bool quotes = (flags & 1) != 0;
        while (q < len && !IsSpace(text[q])) {
            if (quotes && text[q] == '"') {
                const void* close = std::memchr(text + q + 1, '"', static_cast<size_t>(len - q - 1));
                q = close ? static_cast<int>(static_cast<const char*>(close) - text) + 1 : len;
                break;
            }
            ++q;
        }
        pos = q;
        return;
    }
    // At each position a quote is tried first, then the separators, then a blank. A separator can
    // therefore begin with a blank and still be found behind other characters.
    for (;;) {
        if (q >= len) break;
        if ((flags & 1) && text[q] == '"') {
            ++q;
            while (q < len && text[q] != '"') ++q;
            if (q < len) ++q;
            break;
        }
        int sepLen = 0;
        // The first match in list order wins, so a longer separator must stand before its own
        // beginning: "<=" after "<" would not be found.
        for (int i = 0; i < seps; ++i) {
            int l = i < kTable ? sepLens[i] : static_cast<int>(std::strlen(separatorTexts[i]));
            if (text[q] == separatorTexts[i][0] && l <= len - q && std::memcmp(text + q, separatorTexts[i], l) == 0) {
                sepLen = l;
                break;
            }
        }
        if (sepLen > 0) {
            // Behind other characters the separator is left for the next call: "a=b" with "="
            // gives "a", "=" and "b" in three calls.
            if (q == start) q += sepLen;   // the separator is a token of its own
            break;
        }
        if (IsSpace(text[q])) break;
        ++q;
    }
    pos = q;
}

}   // namespace

MoxStr MoxStr::NextToken(int flags, const char* separators) {
    SeparatorList list(separators);
    return NextToken(flags, list.list);
}

MoxStr MoxStr::NextToken(int flags, const char* const* separatorTexts) {
    if (IsEmpty()) return MoxStr();
    int len = block->length;
    int pos = 0, start = 0;
    ScanToken(block->text, len, pos, flags, separatorTexts, start);
    // Only blanks were left, so they are dropped too, and a loop on IsEmpty comes to its end.
    if (start == len) {
        Empty();
        return MoxStr();
    }
    MoxStr token;
    // The token is copied out before the next line moves the rest to the front over it.
    token.AssignRange(block->text + start, pos - start);
    AssignRange(block->text + pos, len - pos);
    return token;
}

// The cursor shares the text's block. Later changes to the source string go to a block of its own,
// so positions here stay valid.
MoxStrCursor::MoxStrCursor(const MoxStr& text) : text(text) {}

// Trailing blanks still count as something left, so one more token call may come back empty before
// this turns true.
bool MoxStrCursor::AtEnd() const { return pos >= text.Length(); }

MoxStr MoxStrCursor::Rest() const {
    if (pos == 0) return text;
    MoxStr rest;
    rest.AssignRange(text.CStr() + pos, text.Length() - pos);
    return rest;
}

MoxStr MoxStrCursor::NextToken(int flags, const char* separators) {
    SeparatorList list(separators);
    return NextToken(flags, list.list);
}

MoxStr MoxStrCursor::NextToken(int flags, const char* const* separatorTexts) {
    int length = 0;
    int start = NextTokenAt(flags, separatorTexts, length);
    MoxStr token;
    if (length > 0) token.AssignRange(text.CStr() + start, length);
    return token;
}

// Advances pos past the token and returns its start, without allocating. At the end it returns pos
// with length 0.
int MoxStrCursor::NextTokenAt(int flags, const char* const* separatorTexts, int& length) {
    length = 0;
    if (AtEnd()) return pos;
    int start = 0;
    ScanToken(text.CStr(), text.Length(), pos, flags, separatorTexts, start);
    length = pos - start;
    return start;
}

void MoxStr::Trim() {
    if (IsEmpty()) return;
    const char* text = block->text;
    int len = block->length;
    int first = 0;
    while (first < len && IsSpace(text[first])) ++first;
    int last = len;
    while (last > first && IsSpace(text[last - 1])) --last;
    // Nothing to cut: leaving here keeps a shared block shared. A text of blanks alone goes on
    // with a count of 0 and becomes empty.
    if (first == 0 && last == len) return;
    AssignRange(text + first, last - first);
}

// The result counts from the front of the text, not from start. A negative start means 0, and an
// empty pattern is not found anywhere.
int MoxStr::Find(const char* text, int start, bool caseSensitive) const {
    if (!text || !*text || IsEmpty()) return -1;
    int len = block->length;
    int n = static_cast<int>(std::strlen(text));
    if (start < 0) start = 0;
    if (n > len || start >= len || start + n > len) return -1;
    for (int i = start; i + n <= len; ++i)
        if (SameText(block->text + i, text, n, caseSensitive)) return i;
    return -1;
}

// Digits are read up to the first other character, so " -42x" gives -42. A leading plus is
// refused, and value is untouched when false is returned.
bool TextToInt(const char* text, int length, int& value) {
    int first = 0, last = length;
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    if (first == last || (!IsDigit(text[first]) && text[first] != '-')) return false;
    bool negative = text[first] == '-';
    if (negative) ++first;
    // 32-bit wrap-around, as the run-time's conversion does without an overflow check.
    unsigned int v = 0;
    for (; first < last && IsDigit(text[first]); ++first) v = v * 10u + unsigned(text[first] - '0');
    if (negative) v = 0u - v;
    value = static_cast<int>(v);
    return true;
}

// A null word counts as empty and so matches length 0.
bool TextIs(const char* text, int length, const char* word) {
    int n = word ? static_cast<int>(std::strlen(word)) : 0;
    return n == length && SameText(text, word, n, false);
}

bool MoxStr::ToInt(int& value) const { return TextToInt(block->text, block->length, value); }

bool MoxStr::ToFloat(float& value) const {
    MoxStr t(*this);
    t.Trim();
    const char* s = t.CStr();
    // This test turns away texts strtod would take, such as "+1" or "inf". Behind it strtod stops
    // at the first character it cannot use, so "1.5kg" gives 1.5.
    if (!IsDigit(s[0]) && s[0] != '-' && s[0] != '.') return false;
    value = static_cast<float>(std::strtod(s, nullptr));
    return true;
}

// Reads one line of at most 1023 characters, without its line feed; a carriage return handed over
// by the stream stays in the text.
MoxStr& MoxStr::ReadLine(std::istream& in) {
    const int kBufSize = 1024;
    char buf[kBufSize];
    int n = 0;
    // The true keeps the sentry from skipping leading blanks, which belong to the line.
    std::istream::sentry ok(in, true);
    if (!ok) {
        Empty();
        return *this;
    }
    std::streambuf* sb = in.rdbuf();
    bool sawEnd = false, sawLineFeed = false;
    // The stream library throws from its buffer when a read fails (a folder at the name): that
    // ends the text as a failed read does, never the caller.
    try {
        while (n < kBufSize - 1) {
            // Reading straight from the buffer sets no stream flags, so they are gathered in
            // sawEnd and set at the end.
            int ch = sb->sbumpc();
            if (ch == std::char_traits<char>::eof()) {
                sawEnd = true;
                break;
            }
            if (ch == '\n') {
                sawLineFeed = true;
                break;
            }
            buf[n++] = static_cast<char>(ch);
        }
        if (n == kBufSize - 1) {
            // A line of exactly the buffer's length: take its line feed too, so that no empty
            // line appears behind it. A longer line goes on with the next call.
            int ch = sb->sgetc();
            if (ch == '\n')
                sb->sbumpc();
            else if (ch == std::char_traits<char>::eof())
                sawEnd = true;
        }
    } catch (const std::exception&) {
        in.setstate(std::ios_base::badbit);
        sawEnd = true;
    }
    buf[n] = 0;
    buf[kBufSize - 1] = 0;
    std::ios_base::iostate state = std::ios_base::goodbit;
    if (sawEnd) state |= std::ios_base::eofbit;
    // Failure means that nothing at all was read. A last line without a line feed sets just the
    // end flag, so the caller can still tell that it got text.
    if (sawEnd && n == 0 && !sawLineFeed) state |= std::ios_base::failbit;
    if (state != std::ios_base::goodbit) in.setstate(state);
    *this = buf;
    return *this;
}

MoxStr& MoxStr::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return *this;
}

MoxStr& MoxStr::FormatV(const char* format, va_list args) {
    // On the heap: a worker thread's stack may be small.
    const int kBufSize = 204800;
    char* buf = static_cast<char*>(std::malloc(kBufSize));
    // The result is built apart from this string, so the arguments may point into its own text.
    int n = std::vsnprintf(buf, kBufSize, format ? format : "", args);
    // An empty result is treated like a failed or overlong one and gives the error text.
    if (n > 0 && n < kBufSize) {
        buf[kBufSize - 1] = 0;
        *this = buf;
    } else {
        *this = "#ERROR#";
    }
    std::free(buf);
    return *this;
}

void MoxStr::CopyTo(char* buffer, int size) const {
    if (size > 0) SafeCopy(buffer, block->text, size);
}

// Builds the result from the untouched source and searches on behind each match, so inserted text
// is not searched again and replacing "a" by "aa" ends. For "a-b-c" with "-" to "+", matches at 1
// and 3 add "a+" and "b+", and the tail adds "c".
void MoxStr::ReplaceAll(const MoxStr& from, const MoxStr& to, bool caseSensitive) {
    if (from.IsEmpty() || IsEmpty()) return;
    MoxStr source(*this), pattern(from), replacement(to);
    int at = source.Find(pattern.CStr(), 0, caseSensitive);
    if (at < 0) return;
    MoxStr result;
    int done = 0;
    while (at >= 0) {
        MoxStr piece;
        piece.AssignRange(source.CStr() + done, at - done);
        result += piece;
        result += replacement;
        done = at + pattern.Length();
        at = done < source.Length() ? source.Find(pattern.CStr(), done, caseSensitive) : -1;
    }
    result += source.CStr() + done;
    *this = result;
}

void MoxStr::MakeUpper() {
    if (IsEmpty()) return;
    // Without this, the strings sharing the block would change case too. The empty case has left
    // already, so no block is made for it.
    MakeUnique();
    for (int i = 0; i < block->length; ++i) block->text[i] = Upper(block->text[i]);
}

void MoxStr::MakeLower() {
    if (IsEmpty()) return;
    MakeUnique();
    for (int i = 0; i < block->length; ++i) block->text[i] = Lower(block->text[i]);
}

MoxStr operator+(const MoxStr& a, const MoxStr& b) {
    // r shares a's block until the append, which copies it because the count is above 1; a itself
    // stays unchanged.
    MoxStr r(a);
    r += b;
    return r;
}

MoxStr operator+(const MoxStr& a, const char* b) {
    MoxStr r(a);
    r += b;
    return r;
}

MoxStr operator+(const MoxStr& a, char b) {
    MoxStr r(a);
    r += b;
    return r;
}

// Written by length as raw characters, so a field width set on the stream has no effect.
std::ostream& operator<<(std::ostream& out, const MoxStr& s) { return out.write(s.CStr(), s.Length()); }
