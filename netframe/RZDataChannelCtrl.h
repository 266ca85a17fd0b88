// The framework's data channel: the static operations the processors apply to
// application packets and files. Compression is the library's one LZRW3-A
// behind the 16-byte RZFC_COMPRESSDATAHEAD; single DES carries the
// framework's scramble; triple DES is ECB with three keys. No state of its
// own; every operation may run on any thread.
#ifndef NETFRAME_RZDATACHANNELCTRL_H_
#define NETFRAME_RZDATACHANNELCTRL_H_

// The processors' table of 50 DES keys of 8 bytes for enciphered packets,
// selected by the key index a packet carries. Nothing fills it: all zeros.
extern const char RZDefineFileKey[50][8];

class CRZDataChannelCtrl {
 public:
  // A new[] block: the head and the LZRW3-A stream of nLen bytes; nOutLen is
  // the block's length. Never fails (data that does not shrink is stored).
  static char* CompressData(const char* pData, long nLen, long& nOutLen);

  // A new[] copy of the block's data followed by one NUL, nOutLen the data
  // length; or null for a block that is not exactly one valid compressed
  // block of nLen bytes (nOutLen untouched for a bad head, 0 for a stream that
  // does not decode to the announced length).
  static char* DecompressData(const char* pBlock, long nLen, long& nOutLen);

  // SafeDesEncrypt / SafeDesDecrypt with an 8-byte key; always true. The
  // first call sets the DES unit up (desinit, then pub_bDesIniFlag).
  static bool RZSafeDesEncrypt(const char* key, unsigned char* in, int len, unsigned char* out);
  static bool RZSafeDesDecrypt(const char* key, unsigned char* in, int len, unsigned char* out);

  // Triple DES (encrypt-decrypt-encrypt, three keys of the 24-byte key), ECB;
  // a trailing partial block is padded with zeros and written whole, so out
  // needs room for len rounded up to a multiple of 8. nKeyLen is not used.
  // Always true.
  static bool RZSafe3DesEncrypt(const char* key, int nKeyLen, unsigned char* in, int len,
                                unsigned char* out);
  static bool RZSafe3DesDecrypt(const char* key, int nKeyLen, unsigned char* in, int len,
                                unsigned char* out);

  // Size and local modification time of a file: date (years since 1900) *
  // 10000 + month (from 0) * 100 + day, time HHMMSS. False, outputs untouched,
  // when the file cannot be examined.
  static bool getinfo_ZPKFile(const char* pszFileName, long& nSize, long& nDate, long& nTime,
                              bool bUnused);

  // Reads from nOffset bytes after the end of the file (so nOffset <= 0) to
  // the end: a new[] array of those -nOffset bytes, nSize their count, nDate
  // and nTime as getinfo_ZPKFile gives them. Null when the file cannot be read
  // or nothing lies there; "Fail to read file" and the system's error text go
  // to standard error when it cannot be examined.
  static char* read_ZPKFile(const char* pszFileName, long nOffset, long& nSize, long& nDate,
                            long& nTime, int nUnused, bool bUnused);

  // Writes the text and a line end to standard output and flushes it.
  static void ShowSystemMessageInfo(const char* pszText);
  static void SetDebugInfo(const char* pszText);
};

// dst = src with every "%20" turned into a blank, then every "%2520" into
// "%20". dst needs room for src. Always true.
bool TranslateFileName_HtmlToNormal(const char* pszSrc, char* pszDst);

#endif  // NETFRAME_RZDATACHANNELCTRL_H_
