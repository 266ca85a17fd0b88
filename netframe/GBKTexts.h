// Every Chinese text the library prints or logs, as GBK bytes. Each constant
// is named by what the text says; the comment gives its meaning in English.
#ifndef NETFRAME_GBKTEXTS_H_
#define NETFRAME_GBKTEXTS_H_

namespace gbk {

}  // namespace gbk

#endif  // NETFRAME_GBKTEXTS_H_
