// The framework's list: a doubly linked list whose nodes are created in
// batches and kept on a free list for reuse until the list is destroyed. It
// stores the values it is given and never owns what they point to. No lock:
// each list is guarded, where it needs it, by the lock of its owner.
#ifndef NETFRAME_CLIST_H_
#define NETFRAME_CLIST_H_

#include <cstdint>

#include "netframe/FrameworkAssert.h"
#include "netframe/Object.h"

typedef intptr_t INT_PTR;

// A position is the address of a node; null means none, or past the end.
struct __POSITION;
typedef __POSITION* POSITION;

template <class TYPE, class ARG_TYPE>
class CList : public CObject {
 protected:
  struct CNode {
    CNode* pNextNode;
    CNode* pPrevNode;
    TYPE value;
  };

 public:
  explicit CList(INT_PTR nBlockSize = 10);
  ~CList();
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  int GetCount() const { return m_nCount; }
  int GetSize() const { return m_nCount; }
  bool IsEmpty() const { return m_nCount == 0; }

  // The list must not be empty.
  TYPE& GetHead() { return NonEmptyHead()->value; }
  TYPE& GetTail() { return NonEmptyTail()->value; }

  POSITION GetHeadPosition() const { return ToPosition(m_pHeadNode); }
  POSITION GetTailPosition() const { return ToPosition(m_pTailNode); }
  // The value at rPosition; rPosition moves to the next (previous) node.
  TYPE& GetNext(POSITION& rPosition);
  TYPE& GetPrev(POSITION& rPosition);
  TYPE& GetAt(POSITION position);
  void SetAt(POSITION position, ARG_TYPE newElement) { ToNode(position)->value = newElement; }

  // The first node from startAfter inclusive (from the head when it is null)
  // whose value equals searchValue.
  POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const;
  // The node nIndex steps after the head; null when nIndex is negative or not
  // below the count.
  POSITION FindIndex(int nIndex) const;

  POSITION AddTail(ARG_TYPE newElement);
  POSITION AddHead(ARG_TYPE newElement);
  // Appends every value of pNewList in its order, or puts them all in front
  // in their order.
  void AddTail(CList* pNewList);
  void AddHead(CList* pNewList);
  // Both answer the position of the new node.
  POSITION InsertAfter(POSITION position, ARG_TYPE newElement);
  POSITION InsertBefore(POSITION position, ARG_TYPE newElement);

  // The list must not be empty.
  TYPE RemoveHead();
  TYPE RemoveTail();
  void RemoveAt(POSITION position);
  void RemoveAll();

 protected:
  // A batch of m_nBlockSize separately allocated nodes, linked in creation
  // order; answers the first.
  CNode* Allocate();
  // Detaches the first free node (refilling the free list when it is empty)
  // and counts it as in use.
  CNode* GetNodeFromFree();
  // Puts a node that left the list at the front of the free list.
  void AddNodeToFree(CNode* pNode);

  CNode* m_pHeadNode;
  CNode* m_pTailNode;
  int32_t m_nCount;
  CNode* m_pFreeNodes;
  int32_t m_nBlockSize;

 private:
  static POSITION ToPosition(CNode* pNode) { return reinterpret_cast<POSITION>(pNode); }
  static CNode* ToNode(POSITION position) { return reinterpret_cast<CNode*>(position); }
  CNode* NonEmptyHead() const {
    RZ_ASSERT(m_pHeadNode != nullptr);
    return m_pHeadNode;
  }
  CNode* NonEmptyTail() const {
    RZ_ASSERT(m_pTailNode != nullptr);
    return m_pTailNode;
  }
  static void DeleteChain(CNode* pNode) {
    while (pNode != nullptr) {
      CNode* pNext = pNode->pNextNode;
      delete pNode;
      pNode = pNext;
    }
  }
};

template <class TYPE, class ARG_TYPE>
CList<TYPE, ARG_TYPE>::CList(INT_PTR nBlockSize)
    : m_pHeadNode(nullptr), m_pTailNode(nullptr), m_nCount(0), m_pFreeNodes(nullptr),
      m_nBlockSize(0) {
  RZ_ASSERT(nBlockSize>0);
  m_nBlockSize = int32_t(nBlockSize);
  m_pFreeNodes = Allocate();
}

template <class TYPE, class ARG_TYPE>
CList<TYPE, ARG_TYPE>::~CList() {
  DeleteChain(m_pHeadNode);
  DeleteChain(m_pFreeNodes);
}

template <class TYPE, class ARG_TYPE>
TYPE& CList<TYPE, ARG_TYPE>::GetNext(POSITION& rPosition) {
  CNode* pNode = ToNode(rPosition);
  rPosition = ToPosition(pNode->pNextNode);
  return pNode->value;
}

template <class TYPE, class ARG_TYPE>
TYPE& CList<TYPE, ARG_TYPE>::GetPrev(POSITION& rPosition) {
  CNode* pNode = ToNode(rPosition);
  rPosition = ToPosition(pNode->pPrevNode);
  return pNode->value;
}

template <class TYPE, class ARG_TYPE>
TYPE& CList<TYPE, ARG_TYPE>::GetAt(POSITION position) {
  RZ_ASSERT(position);
  return ToNode(position)->value;
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::Find(ARG_TYPE searchValue, POSITION startAfter) const {
  CNode* pNode = startAfter != nullptr ? ToNode(startAfter) : m_pHeadNode;
  for (; pNode != nullptr; pNode = pNode->pNextNode)
    if (pNode->value == searchValue) return ToPosition(pNode);
  return nullptr;
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::FindIndex(int nIndex) const {
  if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
  CNode* pNode = m_pHeadNode;
  while (nIndex-- > 0) pNode = pNode->pNextNode;
  return ToPosition(pNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::AddTail(ARG_TYPE newElement) {
  CNode* pNode = GetNodeFromFree();
  pNode->value = newElement;
  pNode->pPrevNode = m_pTailNode;
  pNode->pNextNode = nullptr;
  if (m_pTailNode != nullptr)
    m_pTailNode->pNextNode = pNode;
  else
    m_pHeadNode = pNode;
  m_pTailNode = pNode;
  return ToPosition(pNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::AddHead(ARG_TYPE newElement) {
  CNode* pNode = GetNodeFromFree();
  pNode->value = newElement;
  pNode->pPrevNode = nullptr;
  pNode->pNextNode = m_pHeadNode;
  if (m_pHeadNode != nullptr)
    m_pHeadNode->pPrevNode = pNode;
  else
    m_pTailNode = pNode;
  m_pHeadNode = pNode;
  return ToPosition(pNode);
}

// Both walk exactly the values the other list held at the start, so a list
// may be added to itself.
template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddTail(CList* pNewList) {
  CNode* pNode = pNewList->m_pHeadNode;
  for (int n = pNewList->m_nCount; n > 0; --n, pNode = pNode->pNextNode) AddTail(pNode->value);
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddHead(CList* pNewList) {
  CNode* pNode = pNewList->m_pTailNode;
  for (int n = pNewList->m_nCount; n > 0; --n, pNode = pNode->pPrevNode) AddHead(pNode->value);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::InsertAfter(POSITION position, ARG_TYPE newElement) {
  CNode* pOld = ToNode(position);
  if (pOld == nullptr || pOld == m_pTailNode) return AddTail(newElement);
  CNode* pNode = GetNodeFromFree();
  pNode->value = newElement;
  pNode->pPrevNode = pOld;
  pNode->pNextNode = pOld->pNextNode;
  pOld->pNextNode->pPrevNode = pNode;
  pOld->pNextNode = pNode;
  return ToPosition(pNode);
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::InsertBefore(POSITION position, ARG_TYPE newElement) {
  CNode* pOld = ToNode(position);
  if (pOld == nullptr || pOld == m_pHeadNode) return AddHead(newElement);
  CNode* pNode = GetNodeFromFree();
  pNode->value = newElement;
  pNode->pNextNode = pOld;
  pNode->pPrevNode = pOld->pPrevNode;
  pOld->pPrevNode->pNextNode = pNode;
  pOld->pPrevNode = pNode;
  return ToPosition(pNode);
}

template <class TYPE, class ARG_TYPE>
TYPE CList<TYPE, ARG_TYPE>::RemoveHead() {
  CNode* pOld = NonEmptyHead();
  TYPE value = pOld->value;
  m_pHeadNode = pOld->pNextNode;
  if (m_pHeadNode != nullptr)
    m_pHeadNode->pPrevNode = nullptr;
  else
    m_pTailNode = nullptr;
  AddNodeToFree(pOld);
  return value;
}

template <class TYPE, class ARG_TYPE>
TYPE CList<TYPE, ARG_TYPE>::RemoveTail() {
  CNode* pOld = NonEmptyTail();
  TYPE value = pOld->value;
  m_pTailNode = pOld->pPrevNode;
  if (m_pTailNode != nullptr)
    m_pTailNode->pNextNode = nullptr;
  else
    m_pHeadNode = nullptr;
  AddNodeToFree(pOld);
  return value;
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::RemoveAt(POSITION position) {
  CNode* pOld = ToNode(position);
  if (pOld == m_pHeadNode) {
    RemoveHead();
  } else if (pOld == m_pTailNode) {
    RemoveTail();
  } else {
    pOld->pPrevNode->pNextNode = pOld->pNextNode;
    pOld->pNextNode->pPrevNode = pOld->pPrevNode;
    AddNodeToFree(pOld);
  }
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::RemoveAll() {
  if (m_pHeadNode == nullptr) return;
  m_pTailNode->pNextNode = m_pFreeNodes;
  if (m_pFreeNodes != nullptr) m_pFreeNodes->pPrevNode = m_pTailNode;
  m_pFreeNodes = m_pHeadNode;
  m_pHeadNode = m_pTailNode = nullptr;
  m_nCount = 0;
}

template <class TYPE, class ARG_TYPE>
typename CList<TYPE, ARG_TYPE>::CNode* CList<TYPE, ARG_TYPE>::Allocate() {
  CNode* pFirst = nullptr;
  CNode* pLast = nullptr;
  for (int32_t i = 0; i < m_nBlockSize; ++i) {
    CNode* pNode = new CNode();
    pNode->pPrevNode = pLast;
    if (pLast != nullptr)
      pLast->pNextNode = pNode;
    else
      pFirst = pNode;
    pLast = pNode;
  }
  return pFirst;
}

template <class TYPE, class ARG_TYPE>
typename CList<TYPE, ARG_TYPE>::CNode* CList<TYPE, ARG_TYPE>::GetNodeFromFree() {
  if (m_pFreeNodes == nullptr) m_pFreeNodes = Allocate();
  CNode* pNode = m_pFreeNodes;
  m_pFreeNodes = pNode->pNextNode;
  if (m_pFreeNodes != nullptr) m_pFreeNodes->pPrevNode = nullptr;
  ++m_nCount;
  return pNode;
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddNodeToFree(CNode* pNode) {
  pNode->value = TYPE();
  pNode->pPrevNode = nullptr;
  pNode->pNextNode = m_pFreeNodes;
  if (m_pFreeNodes != nullptr) m_pFreeNodes->pPrevNode = pNode;
  m_pFreeNodes = pNode;
  --m_nCount;
}

#endif  // NETFRAME_CLIST_H_
