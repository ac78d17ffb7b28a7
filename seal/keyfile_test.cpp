#include "seal/keyfile.h"

#include <gtest/gtest.h>

#include "seal/key_blocks.h"
#include "seal/split_text.h"

namespace quintora::keys {
namespace {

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
    };
    for (const auto& c : cases) {
        try {
            KeyFile::parse(c.file);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const KeyFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(KeyFile, RandomFileHoldsEveryEntryAtItsMaximumLength) {
    KeyFile keys = KeyFile::parse(randomKeyFileText());
    for (const auto& rule : kEntryRules) {
        const std::string& value = keys.get(rule.name);
        EXPECT_EQ(value.size(), rule.maxLength) << rule.name;
        for (char c : value) EXPECT_TRUE(c > ' ' && c < 127) << rule.name;
    }
    EXPECT_NE(randomKeyFileText(), randomKeyFileText());
}

TEST(KeyBlocks, TextLongerThanItsBlockIsRefused) {
    KeyFile keys = KeyFile::parse(validFile());
    EXPECT_THROW(blocksSource(keys, {parseBlockSpec("moduleSalt=disk.salt:61")}), KeyFileError);
    EXPECT_NO_THROW(blocksSource(keys, {parseBlockSpec("moduleSalt=disk.salt:62")}));
    EXPECT_THROW(parseBlockSpec("moduleSalt=disk.salt"), KeyFileError);
}

TEST(KeyBlocks, ScanFindsWholeTextsLongEnoughToTell) {
    std::string file = replaced(validFile(), "cpu.salt=cs", "cpu.salt=salt-of-cpu");
    KeyFile keys = KeyFile::parse(file);
    std::string binary = std::string(
        "\x7f"
        "ELF...salt-of-cpu...cs...",
        25);
    EXPECT_EQ(textsFoundIn(keys, binary), std::vector<std::string>{"cpu.salt"});
    EXPECT_EQ(textsFoundIn(keys, "salt-of-cp"), std::vector<std::string>{});
}

TEST(KeyBlocks, SplitTextJoinsUpToTheFirstZeroByte) {
    const volatile unsigned char first[6] = {'a' ^ 7, 'b' ^ 9, 0 ^ 3, 'z' ^ 1, 0, 0};
    const volatile unsigned char second[6] = {7, 9, 3, 1, 0, 0};
    EXPECT_EQ(seal::joinSplitText({first, second, 6}), "ab");
}

}  // namespace
}  // namespace quintora::keys
