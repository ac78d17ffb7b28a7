#include "terminal/sink.h"

#include <cerrno>

#include "terminal/visible.h"

namespace quintora::terminal {

// Makes a call to the buffer behind and keeps the errno of its first failure,
// read at once: any later call may change it (a "Bad file descriptor" from a
// close would be reported instead). Cleared before, so that an errno left from
// an earlier call is never taken for the reason.
template <class Call>
bool Sink::passes(Call call) {
    errno = 0;
    const bool ok = call();
    if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return ok;
}

bool Sink::put(std::string_view bytes) {
    const auto n = static_cast<std::streamsize>(bytes.size());
    return passes([&] { return target_->sputn(bytes.data(), n) == n; });
}

bool Sink::emit(bool all) {
    const std::size_t ready = waiting_.size() - (all ? 0 : unfinishedTail(waiting_));
    const bool written = put(visibleLines(std::string_view(waiting_).substr(0, ready)));
    waiting_.erase(0, ready);
    return written;
}

bool Sink::finish() {
    std::lock_guard lock(mutex_);
    if (emit(true)) passes([&] { return target_->pubsync() == 0; });
    return error_ == 0;
}

bool Sink::control(std::string_view sequence) {
    std::lock_guard lock(mutex_);
    return emit(true) && put(sequence);
}

Sink::int_type Sink::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize Sink::xsputn(const char* s, std::streamsize n) {
    std::lock_guard lock(mutex_);
    waiting_.append(s, static_cast<std::size_t>(n));
    return emit(false) ? n : 0;
}

int Sink::sync() {
    std::lock_guard lock(mutex_);
    // What waits stays: a flush in the middle of a character must not cut it.
    return emit(false) && passes([&] { return target_->pubsync() == 0; }) ? 0 : -1;
}

void writeControl(std::ostream& out, std::string_view sequence) {
    if (auto* sink = dynamic_cast<Sink*>(out.rdbuf())) {
        if (!sink->control(sequence)) out.setstate(std::ios::badbit);
        return;
    }
    out << sequence;
}

int flushError(std::ostream& out) {
    if (out.flush()) return 0;
    auto* sink = dynamic_cast<Sink*>(out.rdbuf());
    return sink && sink->error() != 0 ? sink->error() : EIO;
}

}  // namespace quintora::terminal
