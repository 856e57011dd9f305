// The compound-file reader against olefile (the .list files of data/cfb_fixtures.py) on generated
// files with nested storages, mini-stream data and many streams and on msibuild's databases; lookups
// by path; and hostile files, each breaking one structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "containers/compound_file.h"
#include "containers/container_classes.h"
#include "containers/tests/fixtures.h"
#include "containers/tests/verifier_recorder.h"

using namespace kdr::containers;

namespace {

CompoundName utf16(const std::u16string& name) {
    CompoundName bytes;
    for (char16_t c : name) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

// "/" and the name: a path in the root.
CompoundName inRoot(const std::u16string& name) {
    CompoundName path(1, '/');
    path.append(utf16(name));
    return path;
}

// The path of nested names, with the separator after the last one for a storage.
CompoundName pathOf(std::initializer_list<std::u16string> names, bool storage = false) {
    CompoundName path;
    for (const std::u16string& n : names) path.append(inRoot(n));
    if (storage) path.push_back('/');
    return path;
}

std::string readAll(const CompoundFile& reader, CompoundStream& s, uint32_t piece) {
    std::string bytes(s.entry.size, '\0');
    for (uint32_t done = 0; done < s.entry.size;) {
        const uint32_t n = std::min(piece, s.entry.size - done);
        if (reader.readStream(s, n, &bytes[done]) != n) return "short";
        done += n;
    }
    return bytes;
}

// The tree as olefile lists it: "D path" and "S path size sha1", paths as hex of the name bytes.
void listTree(const CompoundFile& reader, uint32_t index, const std::string& prefix, std::vector<std::string>& lines) {
    for (uint32_t child : reader.childIndices(index)) {
        const CompoundEntry* e = reader.entryAt(child);
        const std::string path = prefix + ctest::hex(reinterpret_cast<const uint8_t*>(e->name.data()), e->name.size());
        if (e->type == ObjectStream) {
            auto s = reader.openStreamAt(child);
            ASSERT_TRUE(s);
            const std::string bytes = readAll(reader, *s, 0xFFFFFFFFu);
            lines.push_back("S " + path + " " + std::to_string(e->size) + " " + ctest::sha1Hex(bytes.data(), bytes.size()));
            // In odd pieces across sector and mini-sector borders, too.
            auto again = reader.openStreamAt(child);
            EXPECT_EQ(readAll(reader, *again, 777), bytes) << path;
        } else {
            lines.push_back("D " + path);
            listTree(reader, child, path + "2f", lines);
        }
    }
}

struct Opened {
    explicit Opened(const std::string& name) : file(ctest::fixture(name), 0, 0, true) {
        if (!file.error() && file.begindirectaccess(-1)) reader.reset(openCompoundFile(&file));
    }
    CGenericFile file;
    CompoundFilePtr reader;
};

TEST(CompoundFile, ReadsWhatOlefileReads) {
    for (const char* name : {"cfb_nested", "cfb_nested_shuffled", "cfb_nested_4k", "cfb_many", "db", "db_sha1"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> want = ctest::fixtureLines(std::string(name) + ".list");
        ASSERT_FALSE(want.empty());
        Opened o(std::string(name) + (name[0] == 'd' ? ".msi" : ".cfb"));
        ASSERT_TRUE(o.reader && o.reader->parse());
        EXPECT_TRUE(o.reader->parse());  // parsed once, then answered from the state
        std::vector<std::string> got;
        listTree(*o.reader, 0, "", got);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
}

TEST(CompoundFile, LookupsByPath) {
    Opened o("cfb_nested.cfb");
    ASSERT_TRUE(o.reader && o.reader->parse());
    const CompoundFile& r = *o.reader;
    EXPECT_EQ(r.findEntry("/", 1), r.entryAt(0));
    EXPECT_EQ(r.findEntry("", 1), nullptr);
    // Names are compared byte for byte: letter case counts.
    const CompoundEntry* lower = r.findEntry(inRoot(u"lower"), 1);
    const CompoundEntry* upper = r.findEntry(inRoot(u"Lower"), 1);
    ASSERT_TRUE(lower && upper);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower->size, 11u);
    EXPECT_EQ(r.findEntry(inRoot(u"LOWER"), 1), nullptr);
    EXPECT_EQ(r.findEntry(inRoot(u"lower").substr(0, 10), 1), nullptr);  // without the zero unit
    // Nested, with and without the trailing separator of a storage path.
    EXPECT_TRUE(r.findEntry(pathOf({u"Storage A", u"Deeper", u"leaf2"}), 3));
    const CompoundName deeper = pathOf({u"Storage A", u"Deeper"}, true);
    ASSERT_TRUE(r.findEntry(deeper, 2));
    EXPECT_EQ(r.findEntry(deeper, 2)->type, ObjectStorage);
    EXPECT_EQ(r.listChildren(deeper, 2).size(), 2u);
    EXPECT_EQ(r.listChildren(pathOf({u"StorB"}, true), 1).size(), 0u);
    EXPECT_EQ(r.listChildren("/", 1).size(), 11u);
    // A name holding the byte '/' is found as the last component only; the walk by index finds all.
    EXPECT_TRUE(r.findEntry(inRoot(u"\u3b2f\u4840"), 1));
    EXPECT_FALSE(r.findEntry(inRoot(u"\u3b2f\u4840"), 2));
    EXPECT_FALSE(r.findEntry(pathOf({u"\u482f", u"x"}), 2));
    // The mini stream holds streams below the cutoff only.
    auto below = r.openStream(inRoot(u"Cutoff-1"), 1);
    auto at = r.openStream(inRoot(u"Cutoff"), 1);
    ASSERT_TRUE(below && at);
    EXPECT_TRUE(below->mini);
    EXPECT_FALSE(at->mini);
    EXPECT_EQ(below->path, inRoot(u"Cutoff-1"));
    // A storage is no stream; reading past the chain gives nothing.
    EXPECT_FALSE(r.openStream(inRoot(u"StorB"), 1));
    char byte;
    at->position = 4096;
    EXPECT_EQ(r.readStream(*at, 1, &byte), 0u);
    auto empty = r.openStream(inRoot(u"empty"), 1);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->failed);
    EXPECT_EQ(r.readStream(*empty, 1, &byte), 0u);
}

// The installer-database digest over the same tree whatever the directory order or sector size is
// checked against osslsigncode in digest_peer_test; here the signature stream is what checkSignature
// hands over, and it is left out of the digest.
TEST(CompoundFile, SignatureStreamIsHandedOverAndLeftOut) {
    std::string signatureLine;
    const std::string sigHex = ctest::hex(reinterpret_cast<const uint8_t*>(kDigitalSignatureName), kDigitalSignatureNameBytes);
    for (const std::string& line : ctest::fixtureLines("db_sha1.list"))
        if (line.compare(2, sigHex.size() + 1, sigHex + " ") == 0) signatureLine = line;
    ASSERT_FALSE(signatureLine.empty());
    for (uint32_t flags : {1u, 0u, 3u}) {
        SCOPED_TRACE(flags);
        ctest::resetVerifier();
        CGenericFile file(ctest::fixture("db_sha1.msi"), 0, 0, true);
        ASSERT_TRUE(file.begindirectaccess(-1));
        std::unique_ptr<SignedContainer> c(createContainer(KindMsi));
        c->file = &file;
        c->fileSize = static_cast<uint32_t>(file.size());
        c->flags = flags;
        uint8_t buffer[20];
        c->digestBuffer = buffer;
        EXPECT_EQ(c->checkSignature(), 0);  // state 2: nothing happens
        EXPECT_TRUE(ctest::verifier().blobs.empty());
        c->state = ContextReady;
        ctest::verifier().embeddedAnswer = 1;
        EXPECT_EQ(c->checkSignature(), 1);
        ASSERT_EQ(ctest::verifier().blobs.size(), 1u);
        const auto& blob = ctest::verifier().blobs[0];
        EXPECT_EQ(signatureLine.substr(signatureLine.size() - 40), ctest::sha1Hex(blob.data(), blob.size()));
        EXPECT_EQ(ctest::verifier().catalogCalls, (flags & 2) ? 1 : 0);
        // The digest of the catalog lookup (the whole file) is neither kept nor returned.
        EXPECT_EQ(c->digest, nullptr);
        EXPECT_EQ(c->digestBuffer, nullptr);
        EXPECT_FALSE(static_cast<MsiContainer*>(c.get())->compound);
    }
}

TEST(CompoundFile, HostileFilesGiveNothingAndEnd) {
    std::vector<std::string> cases = ctest::fixtureLines("hostile.txt");
    ASSERT_GE(cases.size(), 20u);
    Opened base("hostile_base.cfb");
    ASSERT_TRUE(base.reader && base.reader->parse());
    std::set<CompoundName> baseNames;
    for (const CompoundName& n : base.reader->listChildren("/", 1)) baseNames.insert(n);
    for (const std::string& line : cases) {
        const std::string name = line.substr(0, line.find(' '));
        const std::string expect = line.substr(name.size() + 1, 4);
        SCOPED_TRACE(line);
        Opened o(name + ".cfb");
        ASSERT_TRUE(o.reader);
        // Whatever parses is walked and read whole, each read at most the file's size.
        if (o.reader->parse()) {
            for (uint32_t k = 0; k < o.reader->entryCount(); ++k) {
                o.reader->childIndices(k);
                auto s = o.reader->openStreamAt(k);
                if (!s) continue;
                std::vector<uint8_t> bytes(std::min(s->entry.size, o.reader->fileSize()));
                o.reader->readStream(*s, static_cast<uint32_t>(bytes.size()), bytes.data());
            }
        } else {
            EXPECT_NE(o.reader->status(), uint32_t(CompoundParsed));
            EXPECT_TRUE(o.reader->listChildren("/", 1).empty());
            EXPECT_FALSE(o.reader->openStream(inRoot(u"a"), 1));
        }
        for (ctest::Access mode : {ctest::Access::Mapped, ctest::Access::Sequential}) {
            std::string digest = ctest::containerDigest(ctest::fixture(name + ".cfb"), "sha1", mode);
            if (expect == "fail") {
                EXPECT_EQ(digest, "") << ctest::accessName(mode);
            }
        }
        if (expect == "stop") {
            // The walk ends at the broken entry: it and what hangs behind it are not listed.
            ASSERT_TRUE(o.reader->parse());
            std::vector<CompoundName> names = o.reader->listChildren("/", 1);
            EXPECT_LT(names.size(), baseNames.size());
            for (const CompoundName& n : names) EXPECT_TRUE(baseNames.count(n));
        }
    }
}

// The header checks one at a time, on an otherwise valid file in memory.
TEST(CompoundFile, HeaderRules) {
    const std::vector<uint8_t> good = ctest::readFixture("hostile_base.cfb");
    ASSERT_GT(good.size(), 1024u);
    struct Case {
        const char* what;
        uint32_t offset, size, value;
        bool parses;
    } cases[] = {
        {"unchanged", 0, 0, 0, true},
        {"signature", 7, 1, 0xE0, false},
        {"mini shift 10 above the sector shift", 32, 2, 10, false},
        {"sector shift 31", 30, 2, 31, false},
        {"sector shift 6", 30, 2, 6, false},
        {"mini shift 0 is allowed", 32, 2, 0, true},
        {"cutoff 4097", 56, 4, 4097, false},
        {"no FAT sector", 44, 4, 0, false},
        {"109 FAT sectors need no DIFAT but the file has no room", 44, 4, 109, false},
        {"DIFAT sectors with few FAT sectors", 72, 4, 1, false},
        {"directory in a marker sector", 48, 4, 0xFFFFFFFE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        for (uint32_t k = 0; k < c.size; ++k) bytes[c.offset + k] = static_cast<uint8_t>(c.value >> (8 * k));
        CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
        CompoundFilePtr reader(openCompoundFile(&file));
        EXPECT_EQ(reader->parse(), c.parses);
    }
    // Every truncation of the file parses or fails quietly.
    for (size_t n = 0; n < good.size(); n += 61) {
        CGenericFile file(good.data(), static_cast<unsigned int>(n));
        CompoundFilePtr reader(openCompoundFile(&file));
        if (reader->parse()) reader->listChildren("/", 1);
    }
}

}  // namespace
