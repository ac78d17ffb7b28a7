/*
 * Tests the key file reader together with the blocks made from its entries. A small valid file is
 * the common base, and most bad inputs are made by one edit to it, so that each breaks a single
 * rule and can be matched to its message. Further tests read real paths of several kinds, parse
 * random key files, and follow key texts through splitting, source generation, the binary scan and
 * joining.
 */
#include "seal/keyfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "seal/key_blocks.h"
#include "seal/split_text.h"
#include "testing/scratch.h"

namespace quintora::keys {
namespace {

// Mixes a comment, an empty line, entries out of table order, '=' inside a value and one CR LF
// ending, all of which must be accepted. Other tests rely on its layout: it has ten lines, and its
// first 11 bytes are the comment and the empty line.
std::string validFile() {
    return "# comment\n\n"
           "cpu.salt=cs\ngpu.salt=gs\nmem.salt=ms\n"
           "cpu.mac_key=ck\nmem.mac_key=mk\ngpu.mac_key=gk=with=equals\n"
           "disk.salt=" +
           std::string(61, 'd') +
           "\r\n"
           "disk.score_salt=" +
           std::string(61, 's') + "\n";
}

std::string replaced(std::string file, const std::string& from, const std::string& to) {
    // Changes the first occurrence only. The text must be present: otherwise find gives npos and
    // replace throws std::out_of_range.
    file.replace(file.find(from), from.size(), to);
    return file;
}

TEST(KeyFile, ValueIsEverythingAfterFirstEqualsWithoutTrailingCr) {
    KeyFile keys = KeyFile::parse(validFile());
    EXPECT_EQ(keys.get("gpu.mac_key"), "gk=with=equals");
    EXPECT_EQ(keys.get("disk.salt"), std::string(61, 'd'));
    EXPECT_EQ(keys.get("cpu.salt"), "cs");
}

TEST(KeyFile, RejectsBadEntriesNamingThem) {
    // The wrong lengths lie just outside the limits: 64 for at most 63, 48 for 47, 80 for 79, and
    // 60 where exactly 61 is required. The value with a zero byte is built with an explicit length
    // of 12, as a plain literal would end at the zero.
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {replaced(validFile(), "mem.salt=ms\n", ""), "'mem.salt' is missing"},
        {validFile() + "cpu.pepper=x\n", "unknown entry 'cpu.pepper'"},
        {validFile() + "cpu.salt=again\n", "'cpu.salt' is given twice"},
        {replaced(validFile(), "cpu.salt=cs", "cpu.salt="), "'cpu.salt' is 0 bytes"},
        {replaced(validFile(), "cpu.salt=cs", "cpu.salt=" + std::string(64, 'x')),
         "'cpu.salt' is 64 bytes"},
        {replaced(validFile(), "mem.salt=ms", "mem.salt=" + std::string(48, 'x')),
         "'mem.salt' is 48 bytes"},
        {replaced(validFile(), "cpu.mac_key=ck", "cpu.mac_key=" + std::string(80, 'x')),
         "'cpu.mac_key' is 80 bytes"},
        {replaced(validFile(), std::string(61, 'd'), std::string(60, 'd')),
         "'disk.salt' is 60 bytes long; it must be exactly 61"},
        {replaced(validFile(), "gpu.salt=gs", std::string("gpu.salt=g\0s", 12)),
         "'gpu.salt' contains a zero byte"},
        {validFile() + "no equals sign\n", "line 11 has no '='"},
        {"\xef\xbb\xbf" + validFile().substr(11), "unknown entry '\\xef\\xbb\\xbfcpu.salt'"},
        {validFile() + "\x1b[2J=x\n", "unknown entry '\\x1b[2J'"},
    };
    for (const auto& c : cases) {
        try {
            KeyFile::parse(c.file);
            // Reached only when parse returns normally, so input that is wrongly accepted fails
            // the test instead of passing unnoticed.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const KeyFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Only a regular file of at most 64 KiB is read; nothing else may block, fill
// memory or be parsed as an empty key file.
TEST(KeyFile, ReadRefusesAnythingButASmallRegularFile) {
    testkit::ScratchDir dir("keyfile");
    const std::string fifo = dir / "fifo", large = dir / "large", exact = dir / "exact";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string padded = validFile();
    padded += '#';
    // Leaves room for one more byte: after the filler and the line feed the size is exactly 65536.
    // The filler is a comment line, so the file still parses.
    padded.append(KeyFile::kMaxFileSize - padded.size() - 1, 'x');
    padded += '\n';
    ASSERT_EQ(padded.size(), KeyFile::kMaxFileSize);
    testkit::writeFile(exact, padded);
    // The extra line feed only adds an empty line, which the parser would ignore, so size is the
    // sole ground for refusal.
    testkit::writeFile(large, padded + "\n");
    const std::string bad = dir / "bad";
    testkit::writeFile(bad, "not a key file\n");
    // A file of exactly the maximum size is accepted: the limit is inclusive.
    EXPECT_EQ(KeyFile::read(exact).get("cpu.salt"), "cs");

    // /dev/zero never reaches an end, so a reader without a type check or a limit would not
    // return. The bad file passes all checks on the file itself and fails in parsing, which shows
    // that the path is added to those errors too.
    struct Case {
        std::string path, reason;
    } cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {"/dev/zero", "a device, not a regular file"},
        {dir.path(), "a directory, not a regular file"},
        {large, "larger than 65536 bytes"},
        {dir / "missing", "cannot open key file " + dir / "missing" + ": No such file"},
        {bad, "key file " + bad + ": line 1 has no '='"},
    };
    for (const auto& c : cases) {
        try {
            KeyFile::read(c.path);
            ADD_FAILURE() << "accepted " << c.path;
        } catch (const KeyFileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.path), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST(KeyFile, RandomFileHoldsEveryEntryAtItsMaximumLength) {
    KeyFile keys = KeyFile::parse(randomKeyFileText());
    for (const auto& entry : seal::kKeyEntries) {
        const std::string& value = keys.get(entry.name);
        EXPECT_EQ(value.size(), entry.maxLength) << entry.name;
        // The bounds leave out space, line feed, CR and the zero byte, so a random value cannot
        // break its line or end its block early.
        for (char c : value) EXPECT_TRUE(c > ' ' && c < 127) << entry.name;
    }
    // Two calls must differ, or the texts would not be random.
    EXPECT_NE(randomKeyFileText(), randomKeyFileText());
}

// The block sizes the modules were built with from the start: a change to the
// key table that alters them shows here.
TEST(KeyBlocks, EachModuleHoldsItsEntriesInBlocksOneLongerThanTheLongestText) {
    // The sizes are written out here, not computed from the table, as otherwise a changed table
    // would agree with itself. The order matters as well, since blocks are compared by index.
    struct Expected {
        seal::Module module;
        std::vector<std::pair<std::string_view, std::size_t>> blocks;
    } expected[] = {
        {seal::Module::cpu, {{"moduleSalt", 64}, {"moduleMacKey", 80}}},
        {seal::Module::mem, {{"moduleSalt", 48}, {"moduleMacKey", 80}}},
        {seal::Module::gpu, {{"moduleSalt", 64}, {"moduleMacKey", 80}}},
        {seal::Module::disk, {{"moduleSalt", 62}, {"moduleScoreSalt", 62}}},
    };
    KeyFile keys = KeyFile::parse(randomKeyFileText());
    for (const auto& e : expected) {
        std::vector<KeyBlock> blocks = moduleBlocks(keys, e.module);
        ASSERT_EQ(blocks.size(), e.blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const KeyBlock& b = blocks[i];
            EXPECT_EQ(b.symbol, e.blocks[i].first);
            ASSERT_EQ(b.first.size(), e.blocks[i].second) << b.symbol;
            ASSERT_EQ(b.second.size(), b.first.size());
            const std::string& text = keys.get(seal::keyEntry(e.module, b.symbol)->name);
            std::string joined;
            for (std::size_t j = 0; j < b.first.size(); ++j) {
                joined.push_back(static_cast<char>(b.first[j] ^ b.second[j]));
            }
            // The random texts have their maximum length, so each block ends in exactly one zero
            // byte: 61 bytes of text in a block of 62.
            EXPECT_EQ(joined, text + std::string(b.first.size() - text.size(), '\0'));
        }
        // A second split of the same keys must use another pad.
        EXPECT_NE(moduleBlocks(keys, e.module)[0].second, blocks[0].second) << "pad reused";
    }
}

TEST(KeyBlocks, SourceDefinesEachBlockAsASplitText) {
    // The byte 0x00 shows that the generated source keeps two digits for small values, and 0xff
    // that the digits are lower case.
    std::string source = blocksSource({{"moduleSalt", {0x61, 0x00}, {0xff, 0x10}}});
    EXPECT_NE(source.find("moduleSaltFirst[2] = {\n    0x61, 0x00,\n};"), std::string::npos)
        << source;
    EXPECT_NE(source.find("moduleSaltSecond[2] = {\n    0xff, 0x10,\n};"), std::string::npos);
    EXPECT_NE(source.find("const SplitText moduleSalt{moduleSaltFirst, moduleSaltSecond, 2};"),
              std::string::npos);
}

TEST(KeyBlocks, ScanFindsWholeTextsLongEnoughToTell) {
    std::string file = replaced(validFile(), "cpu.salt=cs", "cpu.salt=salt-of-cpu");
    KeyFile keys = KeyFile::parse(file);
    // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
    // of the escape.
    std::string binary = std::string(
        "\x7f"
        "ELF...salt-of-cpu...cs...",
        25);
    EXPECT_EQ(textsFoundIn(keys, binary), std::vector<std::string>{"cpu.salt"});
    // This is the salt without its last character: 10 bytes, long enough to be searched for, yet
    // part of a text must not count as a find.
    EXPECT_EQ(textsFoundIn(keys, "salt-of-cp"), std::vector<std::string>{});
}

TEST(KeyBlocks, SplitTextJoinsUpToTheFirstZeroByte) {
    // The third bytes are 3 and 3, which XOR to zero, so the end of the text shows only after
    // joining. The 'z' behind it must not appear in the result.
    const volatile unsigned char first[6] = {'a' ^ 7, 'b' ^ 9, 0 ^ 3, 'z' ^ 1, 0, 0};
    const volatile unsigned char second[6] = {7, 9, 3, 1, 0, 0};
    EXPECT_EQ(seal::joinSplitText({first, second, 6}), "ab");
}

}  // namespace
}  // namespace quintora::keys
