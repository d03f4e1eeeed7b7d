// Fuzz harness: the chunk reader walks, reads and extracts whatever a file holds.
#include "chunkfile/ChunkFileReader.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EmptyScratch();
    std::string path = fuzz::WriteInput(data, size, "input.chunk");
    ChunkFileReader reader;
    reader.Open(MoxStr(path.c_str()), -1);
    ChunkReaderState saved;
    reader.SaveState(saved);
    int ends = 0;
    // Every container ends once; more ends than the stack can hold means the file is done.
    for (int step = 0; step < 4096 && ends <= ChunkFileReader::STACK_SIZE; ++step) {
        if (!reader.NextChunk()) {
            if (reader.Refused()) break;
            ++ends;
            continue;
        }
        // The tag picks what is done with the chunk, so that the input steers the reads.
        switch (static_cast<uint32_t>(reader.CurrentTag()) % 7) {
        case 0: {
            int32_t v;
            reader.ReadInt(v);
            break;
        }
        case 1: {
            MoxStr text;
            reader.ReadString(text);
            break;
        }
        case 2: {
            char bytes[64];
            reader.ReadBytes(bytes, sizeof bytes);
            break;
        }
        case 3: reader.ExtractToFile(MoxStr((fuzz::Scratch() + "payload.bin").c_str())); break;
        case 4: reader.SaveState(saved); break;
        case 5: reader.FindChunk(reader.CurrentTag() + 1); break;
        default: reader.SkipChunk(); break;
        }
    }
    reader.RestoreState(saved);
    reader.NextChunk();
    reader.Close();
    return 0;
}
