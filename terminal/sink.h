#pragma once
// The one way quintora's printouts reach standard output and standard error:
// whatever a command prints, and whatever text from outside it carries, a
// terminal shows and never obeys.

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quintora::terminal {

// A stream buffer in front of another that writes every byte as
// visibleLines() shows it: line ends pass, every other control is a visible
// escape. Bytes that the next write may complete (a cut UTF-8 character, a CR
// before its LF) wait for it, or for finish(). Writes from several threads
// (the progress line's and the command's) are kept whole. A failed write of
// the buffer behind fails the write (or flush) that made it, and its errno is
// kept as it was then, for the message at exit.
class Sink : public std::streambuf {
public:
    explicit Sink(std::streambuf* target) : target_(target) {}
    ~Sink() override { finish(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Writes the waiting bytes, escaped, and flushes; false when that or any
    // earlier write failed.
    bool finish();
    // The errno of the first write or flush behind that failed (EIO when it
    // left none), or 0.
    int error() const { return error_; }
    // The program's own control sequence (the progress line's "erase the
    // line"), written as it is, after what waits.
    bool control(std::string_view sequence);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    bool put(std::string_view bytes);
    bool emit(bool all);

    std::mutex mutex_;
    std::streambuf* target_;
    template <class Call>
    bool passes(Call call);

    std::string waiting_;
    int error_ = 0;
};

// Writes sequence to out unescaped when out prints through a Sink, and as it
// is otherwise (a test's string stream).
void writeControl(std::ostream& out, std::string_view sequence);

// Flushes out; 0, or the errno of its first failed write (Sink::error(); EIO
// for a stream without a Sink).
int flushError(std::ostream& out);

}  // namespace quintora::terminal
