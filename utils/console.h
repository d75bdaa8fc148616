#pragma once
// Standard input and output as the engine uses them on every system: the bytes the program
// writes are the bytes the reader gets (no line-end translation), a line leaves in one write
// where the system takes it whole, and input is read as bytes.
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace utils {

// Puts the standard streams into binary mode where the system translates line ends
// (Windows), so that every line ends in a bare line feed as it does elsewhere. Standard input
// from a console keeps the console's own line handling (Ctrl+Z ends it there). Call first
// thing in main, before anything is read or written.
void InitConsole();

// Writes all of bytes to standard output: in one call when the system takes it whole, the
// rest in further calls when it was cut short (a signal, a nearly full pipe). A non-blocking
// standard output that is full is waited for, not given up on. Returns false once the reader
// has gone (the rest is dropped).
bool WriteOutput(std::string_view bytes);

// After a read of in failed with error: waits until input can come when the descriptor is
// non-blocking and had none yet (EAGAIN: a terminal or socket shared with a non-blocking
// standard output), and clears the stream's error when the read is worth trying again (that,
// or a signal cut it short). False for a real read error.
bool WaitForInput(std::FILE* in, int error);

// The next byte of a stream that only one thread reads, without taking the stream's lock;
// EOF at its end or on an error (std::ferror tells which).
inline int ReadByte(std::FILE* in) {
#ifdef _WIN32
    return _getc_nolock(in);
#else
    return getc_unlocked(in);
#endif
}

}  // namespace utils
