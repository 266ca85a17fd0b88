// Base64 (RFC 4648's standard alphabet), as the framework sends proxy
// credentials.
#ifndef NETFRAME_CBASE64CODING_H_
#define NETFRAME_CBASE64CODING_H_

class CBase64Coding {
 public:
  virtual ~CBase64Coding() = default;

  // Writes the encoding of len bytes and a NUL to dst and answers 1. After
  // each whole 3-byte group, when the characters written so far (line ends
  // included) are a multiple of 72, a CR LF follows; in practice that breaks
  // the line once, after the 72nd character. dst needs 4 * ceil(len / 3) + 3
  // bytes.
  virtual int Encode(const char* src, int len, char* dst);

  // The same encoding on one line, never broken: for a header value. dst needs
  // 4 * ceil(len / 3) + 1 bytes.
  int EncodeUnwrapped(const char* src, int len, char* dst);

 private:
  static int EncodeLines(const char* src, int len, char* dst, bool breakLines);
};

#endif  // NETFRAME_CBASE64CODING_H_
