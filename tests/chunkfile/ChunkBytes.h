// Test helpers: chunk files spelled out byte by byte, and the tags of a container's children.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline std::string Word(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A chunk with the given tag word and payload; the length is the payload's unless given.
inline std::string Chunk(uint32_t tagWord, const std::string& payload) {
    return Word(tagWord) + Word(static_cast<uint32_t>(payload.size())) + payload;
}
inline std::string ChunkWithLength(uint32_t tagWord, uint32_t length, const std::string& payload) {
    return Word(tagWord) + Word(length) + payload;
}
inline std::string IntChunk(uint32_t tagId, int32_t v) {
    return Chunk(0x20000000u | tagId, Word(static_cast<uint32_t>(v)));
}
inline std::string TextChunk(uint32_t tagId, const std::string& text) { return Chunk(0x60000000u | tagId, text); }
inline std::string Container(uint32_t tagId, const std::string& children) {
    return Chunk(0x80000000u | tagId, children);
}
inline std::string Version(int32_t v = 1) { return IntChunk(0, v); }

// The children of the chunk at offset at in bytes, as (tag id, the child's bytes, header
// included) pairs; a child that runs past its container ends the list. For checking what a
// writer laid out.
inline std::vector<std::pair<int32_t, std::string>> Children(const std::string& bytes, size_t at = 0) {
    auto word = [&](size_t offset) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
        return v;
    };
    std::vector<std::pair<int32_t, std::string>> children;
    if (at + 8 > bytes.size()) return children;
    const size_t end = std::min<size_t>(bytes.size(), at + 8 + word(at + 4));
    for (size_t child = at + 8; child + 8 <= end;) {
        const size_t length = word(child + 4);
        if (length > end - child - 8) break;
        children.emplace_back(static_cast<int32_t>(word(child) & 0x1FFFFFFFu), bytes.substr(child, 8 + length));
        child += 8 + length;
    }
    return children;
}
