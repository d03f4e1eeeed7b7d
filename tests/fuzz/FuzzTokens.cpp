// Fuzz harness: the string tokenizer, its one-pass cursor (which must give the same tokens) and the line reader.
#include "MoxDepot/MoxStr.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: the flags; then the separators up to a zero byte; the rest is the text.
    const int flags = data[0] & 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t rest = size - 1;
    size_t sepLength = strnlen(bytes, rest < 8 ? rest : 8);
    std::string separators(bytes, sepLength);
    size_t textStart = sepLength < rest ? sepLength + 1 : rest;
    std::string text(bytes + textStart, rest - textStart);
    MoxStr whole(text.c_str());
    MoxStr left = whole;
    MoxStrCursor cursor(whole);
    for (size_t i = 0; i <= text.size() + 1; ++i) {
        MoxStr a = left.NextToken(flags, separators.c_str());
        MoxStr b = cursor.NextToken(flags, separators.c_str());
        if (a.Str() != b.Str()) std::abort();
        if (left.IsEmpty() != cursor.AtEnd()) std::abort();
        if (left.IsEmpty()) break;
    }

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    MoxStr line;
    for (size_t i = 0; i <= size && in.good(); ++i) line.ReadLine(in);
    return 0;
}
