// The framework's process-wide state: the registrations of processor
// classes, the live client processors, the processors handed out to their
// creators (with the framework's reference to each), every session's
// processor list and the proxy setting, all under g_NetFrameRegistryLock.
// That lock is a leaf: held only while these are read or changed, never
// while another lock is taken, a connect runs or a callback is made.
#ifndef NETFRAME_NETFRAMEREGISTRY_H_
#define NETFRAME_NETFRAMEREGISTRY_H_

#include <map>
#include <memory>

#include "netframe/BlockingQueue.h"
#include "netframe/RZNetFrameProcessor.h"
#include "netframe/RZNetFrameProcessorList.h"
#include "netframe/Site.h"
#include "netframe/clist.h"

extern MutexLock g_NetFrameRegistryLock;
extern CList<RZNETFRAMEPROCESSOR_REGIST*, RZNETFRAMEPROCESSOR_REGIST*> g_ClientNetFrameProcessorList
    QLX_GUARDED_BY(g_NetFrameRegistryLock);  // owned registrations
extern CRZNetFrameProcessorPtrList g_NetFrameClientList
    QLX_GUARDED_BY(g_NetFrameRegistryLock);  // live processors, not owned
extern CList<CRZNetFrameProcessorList*, CRZNetFrameProcessorList*> g_NetFrameList
    QLX_GUARDED_BY(g_NetFrameRegistryLock);
extern tagPROXY_DATA* g_pProxyData QLX_GUARDED_BY(g_NetFrameRegistryLock);  // null: direct
// Handed out and not yet ended, each with the framework's reference.
extern std::map<CRZNetFrameProcessor*, std::shared_ptr<CRZNetFrameProcessor>>
    g_HandedOutProcessors QLX_GUARDED_BY(g_NetFrameRegistryLock);

// Enters a processor into the handed-out set.
void HandOutProcessor(const std::shared_ptr<CRZNetFrameProcessor>& pProcessor);
// Takes a processor out of the handed-out set and the live list, for its
// end; empty when it was not handed out or has ended already.
std::shared_ptr<CRZNetFrameProcessor> TakeBackProcessor(CRZNetFrameProcessor* pProcessor);

// A copy of the proxy setting, taken under the lock; kind 0 when none.
tagPROXY_DATA CurrentProxySetting();

// Removes a value from a list when it is there (the caller holds the lock
// that guards the list).
template <class LIST, class T>
void RemoveFromList(LIST& list, T value) {
  if (POSITION pos = list.Find(value)) list.RemoveAt(pos);
}

#endif  // NETFRAME_NETFRAMEREGISTRY_H_
