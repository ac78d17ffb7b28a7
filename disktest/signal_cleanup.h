#pragma once
// Removing a run's file and fallback directory when a signal (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM or SIGXCPU) ends the process in
// the middle of a run.

namespace quintora::disktest {

// While one of these lives, those signals remove the names it
// holds and then end the process by the signal's default action, so the exit
// status still shows the signal. A signal that was ignored when the first one
// was made stays ignored (a run started under nohup keeps running). The
// previous handlers come back when the last one goes. Several may live at once,
// one per run (runs on several threads); beyond kMaxRuns a run still works but
// its names are not removed on a signal.
//
// The handler calls only unlink and rmdir on the names, so a name must be a
// C string prepared before it is held, kept alive and unchanged until it is
// released (nullptr).
class SignalCleanup {
public:
    static constexpr int kMaxRuns = 16;

    SignalCleanup();
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    void holdFile(const char* name);
    void holdDir(const char* name);

private:
    int slot_;  // -1 when every slot was taken
};

}  // namespace quintora::disktest
