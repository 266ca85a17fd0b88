// The classes of securities: the high nibble of a stored record's nType.
#ifndef CLIENT_SECURITYCLASSES_H_
#define CLIENT_SECURITYCLASSES_H_

constexpr int kTypeClassMask = 0xF0;
constexpr int kIndexClass = 0x00;
constexpr int kFundClass = 0x20;
constexpr int kBondClass = 0x30;
constexpr int kFuturesClass = 0x70;
constexpr int kOptionsClass = 0x90;

constexpr int TypeClassOf(int nType) { return nType & kTypeClassMask; }

#endif  // CLIENT_SECURITYCLASSES_H_
