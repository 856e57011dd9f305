// The compound-file reader on hostile files: every walk ends, every entry and stream it gives lies
// inside the file, and for a well-formed file (by the strict reading below, which knows nothing of
// the reader) the stream bytes the reader returns, in pieces of any size, are those of the file.
#include <string.h>

#include "containers/byte_order.h"
#include "containers/compound_file.h"
#include "containers/fuzz/strict_cfb.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::containers;
using kdrfuzz::Strict;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    kdrfuzz::Input in(data, size);
    // The first byte sets the piece size of the stream reads; the rest is the file.
    const uint32_t piece = 1 + (in.byte() * 37u);
    std::vector<uint8_t> bytes = in.rest();
    auto copy = kdrfuzz::exactCopy(bytes);
    MemoryByteSource source(copy.get(), bytes.size());
    CompoundFilePtr reader(openCompoundReader(&source));
    KDRFUZZ_CHECK(reader);
    if (!reader->parse()) {
        KDRFUZZ_CHECK(reader->status() != CompoundParsed);
        return 0;
    }
    const uint32_t fileSize = reader->fileSize();
    KDRFUZZ_CHECK(fileSize == bytes.size());
    Strict strict{copy.get(), bytes.size()};
    const bool wellFormed = strict.read();

    const uint32_t count = reader->entryCount();
    std::vector<uint8_t> got;
    std::vector<uint8_t> expected;
    for (uint32_t k = 0; k < count; ++k) {
        const CompoundEntry* e = reader->entryAt(k);
        KDRFUZZ_CHECK(e && e->name.size() <= 64);
        bool complete;
        for (uint32_t child : reader->childIndices(k, &complete)) KDRFUZZ_CHECK(child < count && reader->entryAt(child)->valid);
        std::unique_ptr<CompoundStream> stream = reader->openStreamAt(k);
        if (!stream) continue;
        KDRFUZZ_CHECK(e->valid && e->type == ObjectStream);
        if (stream->failed) continue;
        // Read the stream in pieces into an exactly sized buffer, so that a read past the count shows.
        got.clear();
        for (uint32_t steps = 0; steps <= e->size / piece + 1; ++steps) {
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece]);
            const uint32_t n = reader->readStream(*stream, piece, buffer.get());
            KDRFUZZ_CHECK(n <= piece);
            if (!n) break;
            got.insert(got.end(), buffer.get(), buffer.get() + n);
        }
        // Reads are not cut to the size, but never pass the units the size needs.
        const uint64_t unit = 1ull << (stream->mini ? reader->header().miniSectorShift : reader->header().sectorShift);
        KDRFUZZ_CHECK(got.size() <= (uint64_t(e->size) + unit - 1) / unit * unit);
        if (!wellFormed || (k + 1) * 128 > strict.directory.size()) continue;
        const uint8_t* d = &strict.directory[k * 128];
        KDRFUZZ_CHECK(le32(d + 116) == e->startSector && le32(d + 120) == e->size && d[66] == e->type);
        if (strict.stream(e->startSector, e->size, expected)) {
            got.resize(std::min<size_t>(got.size(), e->size));
            KDRFUZZ_CHECK(got == expected);
        }
    }
    // Lookups by path find the entries that the walk lists, or none when a name holds the separator.
    for (const CompoundName& name : reader->listChildren("/", 1)) {
        const CompoundEntry* e = reader->findEntry("/" + name, 1);
        if (e) KDRFUZZ_CHECK(e->name == name);
    }
    return 0;
}
