// The framework's process-wide state: the registrations of processor
// classes, the live client processors, every session's processor list and
// the proxy setting, all under g_NetFrameRegistryLock. That lock is held only
// while these are read or changed, never across a connect or a callback; it
// may be taken before a routing lock, never while one is held.
#ifndef NETFRAME_NETFRAMEREGISTRY_H_
#define NETFRAME_NETFRAMEREGISTRY_H_

#include "netframe/BlockingQueue.h"
#include "netframe/RZNetFrameProcessor.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/Site.h"
#include "netframe/clist.h"

extern CList<RZNETFRAMEPROCESSOR_REGIST*, RZNETFRAMEPROCESSOR_REGIST*>
    g_ClientNetFrameProcessorList;                      // owned registrations
extern CRZNetFrameProcessorPtrList g_NetFrameClientList;  // live processors, not owned
extern CList<CRZNetFrameProcessorList*, CRZNetFrameProcessorList*> g_NetFrameList;
extern tagPROXY_DATA* g_pProxyData;  // null: direct connections
extern MutexLock g_NetFrameRegistryLock;

// A copy of the proxy setting, taken under the lock; kind 0 when none.
tagPROXY_DATA CurrentProxySetting();

// Removes a value from a list when it is there (the caller holds the lock
// that guards the list).
template <class LIST, class T>
void RemoveFromList(LIST& list, T value) {
  if (POSITION pos = list.Find(value)) list.RemoveAt(pos);
}

#endif  // NETFRAME_NETFRAMEREGISTRY_H_
