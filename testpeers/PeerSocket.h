// Small POSIX socket helpers shared by the test peers: loopback listeners,
// whole reads and writes, and byte appends. The peers use no code of the
// library: every byte they send or check is written from the wire tables
// (their integers through common/LittleEndian.h, the one place for byte order,
// which holds no protocol).
#ifndef TESTPEERS_PEERSOCKET_H_
#define TESTPEERS_PEERSOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

typedef std::vector<uint8_t> Bytes;

// A socket listening on 127.0.0.1 at *pPort, or at a port the system chose
// (stored in *pPort) when it is 0; -1 on failure.
int ListenOnLoopback(uint16_t* pPort);
// A free loopback port (bound once, then released) for a program to listen on.
uint16_t FreeLoopbackPort();
// A socket connected to 127.0.0.1:port, or -1.
int ConnectToLoopback(uint16_t port);

// Reads exactly n bytes; false on end of stream or error.
bool ReadExactly(int fd, uint8_t* buf, size_t n);
// Writes every byte (without SIGPIPE); false on error.
bool WriteAll(int fd, const uint8_t* buf, size_t n);
inline bool WriteAll(int fd, const Bytes& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

void Append(Bytes& b, const Bytes& more);
void AppendText(Bytes& b, const std::string& text, bool withNul);
std::string Hex(const Bytes& b);

}  // namespace testpeers

#endif  // TESTPEERS_PEERSOCKET_H_
