// Stopping a command early: Ctrl-C and a limit on the running time. A
// command asks Stop::Requested() between packets; a read blocked on a live
// source is cut short by avpInterrupt on the reader attached here, which a
// watcher thread calls (a signal handler may do no more than set a flag).
#pragma once

#include <cstdint>

namespace Stop {

// Installs the Ctrl-C handler and starts the watcher; the destructor stops
// the watcher. One, in main, for the program's life.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Ends the run `seconds` from now (0: no limit); a blocked read is
// interrupted then.
void SetRunLimit(double seconds);
// Ctrl-C was pressed, or the run limit has passed.
bool Requested();
// Ctrl-C was pressed.
bool Interrupted();

// The reader a stop interrupts, from its open until just before its close;
// attaching after a stop interrupts it at once.
void Attach(void* reader);
void Detach(void* reader);
// The same for a video handle (fbVideoInterrupt).
void AttachVideo(void* video);
void DetachVideo(void* video);

// Sleeps up to `seconds`, returning early on a stop.
void Sleep(double seconds);

}  // namespace Stop
