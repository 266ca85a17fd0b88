// GUIDs and the standard CRC-32 (IEEE 802.3, as zlib and PNG compute it).
//
// A GUID here is 16 raw bytes: a random one is what the random device and the
// process's rand generator give; a time-based one is four 32-bit words, each
// the CRC-32 of the process's CPU time, the wall clock, the process id and a
// process-wide counter, so no two calls and no two processes repeat. Neither
// sets version or variant bits: these are not RFC 4122 UUIDs.
//
// The names keep C++ linkage, so they never take the place of zlib's crc32 or
// the system UUID library's functions in a host process. Every function may
// run on any thread (the CRC table is built by the compiler); random_get_fd
// reseeds the process-wide rand generator on every call. A null buffer or
// GUID is left alone.
#ifndef QLSAVE_RECORDING_UUIDCREATE_H_
#define QLSAVE_RECORDING_UUIDCREATE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "QLSave/QLCore.h"
#include "netframe/QLXAPIExport.h"

// CRC-32 of the len bytes at buf; 0 when len is 0 or less.
QLXAPI_EXPORT uint32_t crc32(uint8_t* buf, int len);

// Opens "/dev/urandom" (else "/dev/random", non-blocking), close-on-exec, and
// reseeds rand from the process id, the user id and the time of day. Returns
// the descriptor, which the caller closes, or -1 when neither device opens.
QLXAPI_EXPORT int random_get_fd();

// Fills nbytes at buf from the random device (giving up after 18 failed reads
// in a row) and XORs each byte with bits 7 to 14 of one rand() call, so bytes
// the device did not deliver still come from rand.
QLXAPI_EXPORT void random_get_bytes(void* buf, size_t nbytes);

// Writes a time-based GUID; takes four pauses of 100 microseconds.
QLXAPI_EXPORT void uuid_generate_time(GUID* out);

// Writes a random GUID, or a time-based one when the random bytes all came
// out zero.
QLXAPI_EXPORT void uuid_generate_random(GUID* out);

// Writes a random GUID when "/dev/random" or "/dev/urandom" exists, else a
// time-based one.
QLXAPI_EXPORT void UuidCreate(GUID* guid);

// Internal: one word of a time-based GUID from its inputs, the CRC-32 of the
// CPU time, the wall clock, the word's number in the process and the
// process id, in that order and in host byte order.
uint32_t TimeGuidWord(const timespec& cpuTime, const timespec& wallTime, uint64_t count, pid_t pid);

#endif  // QLSAVE_RECORDING_UUIDCREATE_H_
