// RecordText: a record's text field that costs one pointer while it is empty or a fixed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Most of a record's texts stay empty, and every installed record shares the same few: a list
// of 100,000 installed updates would otherwise carry a full string for each of them. Reads see
// a std::string (an empty one when nothing is held).
class RecordText {
public:
    RecordText() = default;
    explicit RecordText(const std::string& text) { Assign(text); }
    explicit RecordText(const char* text) { Assign(std::string(text ? text : "")); }
    // Nothing is held yet, so CopyFrom can write bits without a Release.
    RecordText(const RecordText& other) { CopyFrom(other); }
    // Takes the pointer over and leaves the source empty, so its destructor frees nothing.
    RecordText(RecordText&& other) noexcept : bits(other.bits) { other.bits = 0; }
    ~RecordText() { Release(); }

    RecordText& operator=(const RecordText& other) {
        // Without this test, Release would delete the text that CopyFrom is about to read.
        if (this != &other) {
            Release();
            CopyFrom(other);
        }
        return *this;
    }
    RecordText& operator=(RecordText&& other) noexcept {
        // Moving a record onto itself would otherwise free its text and leave it empty.
        if (this != &other) {
            Release();
            bits = other.bits;
            other.bits = 0;
        }
        return *this;
    }
    RecordText& operator=(const std::string& text) {
        Assign(text);
        return *this;
    }
    RecordText& operator=(std::string&& text) {
        Assign(std::move(text));
        return *this;
    }
    // A null pointer counts as an empty text.
    RecordText& operator=(const char* text) {
        Assign(std::string(text ? text : ""));
        return *this;
    }
    RecordText& operator+=(const std::string& more) {
        // The sum is a new string before Assign runs, so "more" may be this record's own text, and
        // a fixed text is replaced by an own string, not changed.
        Assign(str() + more);
        return *this;
    }

    // Refers to a text that outlives every record (a constant); nothing is copied.
    void SetFixed(const std::string& text) {
        // Runs first, so "text" must not be the string this record owns: it would be freed here.
        Release();
        bits = reinterpret_cast<uintptr_t>(&text) | FIXED;
    }

    // Masking gives the address back for both kinds: a fixed text at 0x1000 is held as 0x1001 and
    // read at 0x1000. The reference can dangle once the record is changed or destroyed.
    const std::string& str() const { return bits ? *reinterpret_cast<const std::string*>(bits & ~FIXED) : Empty(); }
    operator const std::string&() const { return str(); }

    // Asks the string and not bits, because a fixed text may itself be empty while bits is not 0.
    bool empty() const { return str().empty(); }
    size_t size() const { return str().size(); }
    size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    void clear() { Release(); }
    std::string substr(size_t at = 0, size_t count = std::string::npos) const { return str().substr(at, count); }
    char operator[](size_t at) const { return str()[at]; }
    template <typename... Args>
    int compare(Args&&... args) const {
        return str().compare(std::forward<Args>(args)...);
    }
    template <typename... Args>
    size_t find(Args&&... args) const {
        return str().find(std::forward<Args>(args)...);
    }
    template <typename... Args>
    size_t rfind(Args&&... args) const {
        return str().rfind(std::forward<Args>(args)...);
    }

private:
    // The bit is free for this use because a std::string is aligned to more than one byte, so its
    // address is even.
    static const uintptr_t FIXED = 1;   // the low bit: a fixed text, not ours to free

    static const std::string& Empty() {
        // Never deleted, so records can still be read while other static objects are destroyed at
        // exit.
        static const std::string* const empty = new std::string();
        return *empty;
    }
    void Release() {
        if (bits && !(bits & FIXED)) delete reinterpret_cast<std::string*>(bits);
        bits = 0;
    }
    // Overwrites bits without freeing, so the caller must hold nothing. A fixed text is shared by
    // copying the tagged pointer; an own text gets a string of its own, as each record deletes
    // what it owns.
    void CopyFrom(const RecordText& other) {
        bits = (other.bits & FIXED) || !other.bits ? other.bits
                                                   : reinterpret_cast<uintptr_t>(new std::string(other.str()));
    }
    template <typename Text>
    void Assign(Text&& text) {
        // An empty text is held as 0, which gives back the memory of an own string.
        if (text.empty()) {
            Release();
            return;
        }
        // An own string is reused, which saves an allocation. A fixed one must not be written to,
        // as other records may refer to it.
        if (bits && !(bits & FIXED)) {
            *reinterpret_cast<std::string*>(bits) = std::forward<Text>(text);
            return;
        }
        // Reached with nothing held or a fixed text, so no string is lost by overwriting bits.
        bits = reinterpret_cast<uintptr_t>(new std::string(std::forward<Text>(text)));
    }

    uintptr_t bits = 0;   // a std::string of our own, or a fixed one with FIXED set; 0: empty
};

// The operators are spelled out for each pairing because those of std::string are templates, which
// don't consider RecordText's conversion when deducing their arguments.
inline bool operator==(const RecordText& a, const RecordText& b) { return a.str() == b.str(); }
inline bool operator==(const RecordText& a, const std::string& b) { return a.str() == b; }
inline bool operator==(const std::string& a, const RecordText& b) { return a == b.str(); }
inline bool operator==(const RecordText& a, const char* b) { return a.str() == b; }
inline bool operator==(const char* a, const RecordText& b) { return a == b.str(); }
inline bool operator!=(const RecordText& a, const RecordText& b) { return !(a == b); }
inline bool operator!=(const RecordText& a, const std::string& b) { return !(a == b); }
inline bool operator!=(const std::string& a, const RecordText& b) { return !(a == b); }
inline bool operator!=(const RecordText& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const RecordText& b) { return !(a == b); }

inline std::string operator+(const RecordText& a, const std::string& b) { return a.str() + b; }
inline std::string operator+(const std::string& a, const RecordText& b) { return a + b.str(); }
// Appends to the temporary's own buffer, so a chain of + need not copy the text so far at each
// step.
inline std::string operator+(std::string&& a, const RecordText& b) { return std::move(a) + b.str(); }
inline std::string operator+(const RecordText& a, const char* b) { return a.str() + b; }
inline std::string operator+(const char* a, const RecordText& b) { return a + b.str(); }
inline std::string operator+(const RecordText& a, char b) { return a.str() + b; }
