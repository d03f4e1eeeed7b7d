// Test helpers: chunk files spelled out byte by byte, and a walker that prints what a reader sees.
#pragma once

#include "chunkfile/ChunkFileReader.h"

#include <cstdint>
#include <string>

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

// Walks what follows the current position: "id{" opens a container, "}" is a false answer for
// an ended container, leaves print as id=int, id:word, id'text' or id#length; "." is the false
// answer at the end of the file. Starts inside the file-type chunk, as Open leaves the reader.
inline std::string Walk(ChunkFileReader& reader, int depth = 1) {
    std::string trace;
    for (int steps = 0; steps < 100000; ++steps) {
        if (!reader.NextChunk()) {
            if (depth <= 0) return trace + ".";
            --depth;
            trace += "} ";
            continue;
        }
        trace += std::to_string(reader.CurrentTag());
        if (reader.HasChildren()) {
            trace += "{";
            ++depth;
        } else if (reader.PayloadKind() == 1 && reader.Length() == 4) {
            int32_t v = 0;
            reader.ReadInt(v);
            trace += "=" + std::to_string(v);
        } else if (reader.PayloadKind() == 2 && reader.Length() == 4) {
            uint32_t v = 0;
            reader.ReadInt(v);
            trace += ":" + std::to_string(v);
        } else if (reader.PayloadKind() == 3) {
            MoxStr text;
            reader.ReadString(text);
            trace += "'" + text.Str() + "'";
        } else {
            trace += "#" + std::to_string(reader.Length());
            reader.SkipChunk();
        }
        trace += " ";
    }
    return trace + "(no end)";
}
