#include "terminal/sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

namespace quintora::terminal {
namespace {

using namespace std::string_literals;

// What reaches the stream behind a sink when chunks are written one by one
// (the last piece of each case is the program's own control, when any).
std::string throughSink(const std::vector<std::string>& chunks, const std::string& control = "") {
    std::ostringstream behind;
    {
        Sink sink(behind.rdbuf());
        std::ostream out(&sink);
        for (const std::string& chunk : chunks) out << chunk << std::flush;
        if (!control.empty()) writeControl(out, control);
    }
    return behind.str();
}

TEST(Sink, ShowsEveryControlAndKeepsLinesAndCharactersWhole) {
    const struct {
        std::vector<std::string> chunks;
        std::string shown;
    } cases[] = {
        {{"name\x1b]0;owned\x07\n"}, "name\\e]0;owned\\x07\n"},
        {{"a\x1b[2Jb\0c"s}, "a\\e[2Jb\\x00c"},
        {{"over\rwrite\n"}, "over\\rwrite\n"},
        {{"csv,line\r\n"}, "csv,line\r\n"},
        {{"cut\r", "\nline"}, "cut\r\nline"},
        {{"cut\r", "x"}, "cut\\rx"},
        {{"bidi \xe2\x80\xae!"}, "bidi \\u202e!"},
        {{"caf\xc3", "\xa9\n"}, "caf\xc3\xa9\n"},
        {{"\xe2\x80", "\xae"}, "\\u202e"},
        {{"end \xe2\x80"}, "end \\xe2\\x80"},
        {{"del\x7f"}, "del\\u007f"},
        {{"c1 \xc2\x9b"}, "c1 \\u009b"},
        {{"tab\there"}, "tab\\there"},
        {{"\xff"}, "\\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(throughSink(c.chunks), c.shown) << c.chunks.front();
    }
}

TEST(Sink, PassesTheProgramsOwnControlsAfterWhatWaits) {
    EXPECT_EQ(throughSink({"step \xe2\x80"}, "\r\x1b[K"), "step \\xe2\\x80\r\x1b[K");
    std::ostringstream plain;
    writeControl(plain, "\r\x1b[K");
    EXPECT_EQ(plain.str(), "\r\x1b[K");
}

// A stream buffer that takes nothing, as a closed pipe does.
class Refusing : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A buffer that takes writes but fails to flush them and says nothing why.
class Unflushable : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int sync() override { return -1; }
};

// The reason kept is the failed call's own: an errno left over from before
// is never passed off as it.
TEST(Sink, AFailureKeepsItsOwnReasonOrNone) {
    Refusing refusing;
    Unflushable unflushable;
    std::streambuf* const behinds[] = {&refusing, &unflushable};
    for (std::streambuf* behind : behinds) {
        Sink sink(behind);
        std::ostream out(&sink);
        errno = EBADF;
        out << "lost";
        errno = EBADF;
        EXPECT_EQ(flushError(out), EIO);
    }
}

TEST(Sink, AFailedWriteBehindFailsTheStream) {
    Refusing behind;
    Sink sink(&behind);
    std::ostream out(&sink);
    out << "lost \xe2";
    EXPECT_TRUE(out.bad());
    EXPECT_FALSE(sink.finish());
}

}  // namespace
}  // namespace quintora::terminal
