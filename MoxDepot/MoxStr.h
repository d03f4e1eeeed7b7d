// MoxStr: the common library's counted, shared, copy-on-write single-byte string.
#pragma once

#include <cstdarg>
#include <istream>
#include <ostream>
#include <string>

// Block layout is fixed: three 32-bit fields followed by the text area.
struct StrBlock {
    int refCount;
    int length;
    int bufSize;
    char text[1];   // bufSize bytes in a heap block
};

// Copies at most size-1 characters and always terminates; size <= 0 does nothing.
void SafeCopy(char* dest, const char* src, int size);
// SafeCopy of src behind dest's text, with the room left in a buffer of size bytes.
void SafeAppend(char* dest, const char* src, int size);

class MoxStr {
public:
    MoxStr();
    MoxStr(const char* text);   // null counts as empty
    MoxStr(const std::string& text);   // the UI side's string type
    MoxStr(const MoxStr& other);
    ~MoxStr();

    MoxStr& operator=(const MoxStr& other);
    MoxStr& operator=(const char* text);
    MoxStr& operator=(char c);
    MoxStr& operator=(int value);
    MoxStr& operator+=(const MoxStr& other);
    MoxStr& operator+=(const char* text);
    MoxStr& operator+=(char c);

    bool operator==(char c) const;   // one character, compared without case
    bool operator==(const MoxStr& other) const;   // compared without case
    bool operator!=(const MoxStr& other) const { return !(*this == other); }

    int Length() const;
    bool IsEmpty() const;
    void Empty();
    const char* CStr() const;
    std::string Str() const { return std::string(CStr(), Length()); }
    char GetAt(int i) const;
    char* GetBuffer(int size);

    void Truncate(int count);
    void DropLeft(int count);
    void DropRight(int count);
    MoxStr SplitLeft(int count);
    MoxStr SplitRight(int count);
    MoxStr Left(int count) const;
    MoxStr Right(int count) const;

    // flags bit 0: quoted mode. separators: each character is a one-character separator.
    MoxStr NextToken(int flags, const char* separators);
    // Core form: a list of separator texts ending at a null entry or an empty text.
    MoxStr NextToken(int flags, const char* const* separatorTexts);

    void Trim();
    int Find(const char* text, int start, bool caseSensitive) const;
    bool ToInt(int& value) const;
    bool ToFloat(float& value) const;
    MoxStr& ReadLine(std::istream& in);
    MoxStr& Format(const char* format, ...)
#if defined(__GNUC__)
            __attribute__((format(printf, 2, 3)))
#endif
            ;
    MoxStr& FormatV(const char* format, va_list args);

    void CopyTo(char* buffer, int size) const;
    void ReplaceAll(const MoxStr& from, const MoxStr& to, bool caseSensitive);
    void MakeUpper();
    void MakeLower();

    // Primitives behind the operations above.
    void AllocBuf(int bufSize);
    void SetBufSize(int bufSize);
    void MakeUnique();

    // For tests of the sharing rules.
    const StrBlock* Block() const { return block; }
    static const StrBlock* EmptyBlock();

private:
    friend class MoxStrCursor;
    void Release();
    void AssignRange(const char* text, int count);   // text may lie inside this string's block
    StrBlock* block;
};

// Reads tokens off a text from front to back: the same tokens as MoxStr::NextToken, but the
// rest is never copied or moved, so a long text is read in one pass.
class MoxStrCursor {
public:
    explicit MoxStrCursor(const MoxStr& text);
    bool AtEnd() const;   // nothing left, as an emptied MoxStr
    MoxStr NextToken(int flags, const char* separators);
    MoxStr NextToken(int flags, const char* const* separatorTexts);
    MoxStr Rest() const;
    // The next token as a place in Text() (start and length; length 0: nothing was left),
    // for readers that would only take the token apart again.
    int NextTokenAt(int flags, const char* const* separatorTexts, int& length);
    const char* Text() const { return text.CStr(); }

private:
    MoxStr text;
    int pos = 0;
};

// MoxStr::ToInt on length bytes of a text (blanks at both ends ignored), without a MoxStr.
bool TextToInt(const char* text, int length, int& value);
// Whether length bytes of a text equal a word, compared without case as MoxStr's == does.
bool TextIs(const char* text, int length, const char* word);

MoxStr operator+(const MoxStr& a, const MoxStr& b);
MoxStr operator+(const MoxStr& a, const char* b);
MoxStr operator+(const MoxStr& a, char b);
std::ostream& operator<<(std::ostream& out, const MoxStr& s);
