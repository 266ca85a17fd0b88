// Runtime classes (kinds, derivation, creation by record) and the framework's
// block-allocated list.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "netframe/Object.h"
#include "netframe/clist.h"

// DECLARE_DYNCREATE here and IMPLEMENT_DYNCREATE below give each test class the static record that
// the tests compare against. The class named second in IMPLEMENT_DYNCREATE becomes the record's
// m_pBaseClass.
class CTestBase : public CObject {
  DECLARE_DYNCREATE(CTestBase)
 public:
  virtual ~CTestBase() = default;
};

class CTestDerived : public CTestBase {
  DECLARE_DYNCREATE(CTestDerived)
 public:
  // The default value lets RecordsCreateObjectsAndAreChained tell that CreateObject ran the
  // constructor rather than only allocating.
  int m_nValue = 7;
};

IMPLEMENT_DYNCREATE(CTestBase, CObject)
IMPLEMENT_DYNCREATE(CTestDerived, CTestBase)

namespace {

typedef CList<void*, void* const&> PtrList;

TEST(RuntimeClass, KindsAndDerivation) {
  CTestBase base;
  CTestDerived derived;
  // The list is a CObject with no record of its own. It reports CObject's record, so it is a kind
  // of CObject but not of CTestBase.
  PtrList list(10);
  CRuntimeClass* const kObject = &CObject::classCObject;
  CRuntimeClass* const kBase = &CTestBase::classCTestBase;
  CRuntimeClass* const kDerived = &CTestDerived::classCTestDerived;

  struct Case {
    const CObject* object;
    const CRuntimeClass* record;
    bool kind;
  } kinds[] = {
      {&derived, kDerived, true}, {&derived, kBase, true},  {&derived, kObject, true},
      {&base, kDerived, false},   {&base, kBase, true},     {&base, kObject, true},
      {&list, kObject, true},     {&list, kBase, false},
  };
  // IsKindof holds for the object's own record and for every record up its base chain, and fails
  // for records below it.
  for (const auto& c : kinds)
    EXPECT_EQ(c.object->IsKindof(c.record), c.kind)
        << c.object->GetRuntimeClass()->m_pszClassName << " of " << c.record->m_pszClassName;
  EXPECT_EQ(list.GetRuntimeClass(), kObject);

  struct Derivation {
    const CRuntimeClass* from;
    const CRuntimeClass* base;
    bool derived;
  } derivations[] = {
      {kDerived, kDerived, false}, {kDerived, kBase, true},  {kDerived, kObject, true},
      {kBase, kDerived, false},    {kObject, kObject, false}, {kObject, kBase, false},
  };
  // IsDerivedFrom is strict: a record is never derived from itself, as the kDerived/kDerived and
  // kObject/kObject rows show.
  for (const auto& d : derivations)
    EXPECT_EQ(d.from->IsDerivedFrom(d.base), d.derived)
        << d.from->m_pszClassName << " from " << d.base->m_pszClassName;
}

TEST(RuntimeClass, RecordsCreateObjectsAndAreChained) {
  const CRuntimeClass& record = CTestDerived::classCTestDerived;
  EXPECT_STREQ(record.m_pszClassName, "CTestDerived");
  EXPECT_EQ(record.m_nObjectSize, int32_t(sizeof(CTestDerived)));
  EXPECT_EQ(record.m_nSchema, 0xffffu);
  EXPECT_EQ(record.m_pBaseClass, &CTestBase::classCTestBase);
  // CObject's record ends the base chain.
  EXPECT_EQ(CObject::classCObject.m_pBaseClass, nullptr);

  CObject* object = record.CreateObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetRuntimeClass(), &record);
  CTestDerived* derived = static_cast<CTestDerived*>(object);
  EXPECT_EQ(derived->m_nValue, 7);
  delete derived;
  // CObject's own record creates nothing.
  EXPECT_EQ(CObject::classCObject.CreateObject(), nullptr);

  // Every record is on the chain (its order follows static initialisation).
  int found = 0;
  // The walk counts matches instead of checking positions, because the order of the global chain
  // depends on static initialisation.
  for (CRuntimeClass* p = CRuntimeClass::pFirstClass; p != nullptr; p = p->m_pNextClass)
    found += p == &CObject::classCObject || p == &CTestBase::classCTestBase || p == &record;
  EXPECT_EQ(found, 3);
}

// A list that can count the nodes it owns.
class InspectableList : public PtrList {
 public:
  explicit InspectableList(INT_PTR nBlockSize) : PtrList(nBlockSize) {}
  // Nodes in use plus those on the free list: every node the list has taken from its blocks.
  int OwnedNodes() const {
    int n = GetCount();
    for (CNode* p = m_pFreeNodes; p != nullptr; p = p->pNextNode) ++n;
    return n;
  }
};

// Turns small integers into distinct pointer values; the tests only compare them and never
// dereference them.
void* V(intptr_t n) { return reinterpret_cast<void*>(n); }

// The values from head to tail, checked against the walk from tail to head.
std::vector<intptr_t> Values(PtrList& list) {
  // The forward and backward walks must agree, which checks both link directions as well as the
  // count.
  std::vector<intptr_t> forward, backward;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
    forward.push_back(reinterpret_cast<intptr_t>(list.GetNext(pos)));
  for (POSITION pos = list.GetTailPosition(); pos != nullptr;)
    backward.insert(backward.begin(), reinterpret_cast<intptr_t>(list.GetPrev(pos)));
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(int(forward.size()), list.GetCount());
  return forward;
}

TEST(CList, RemovesAtHeadMiddleTailAndOnlyNode) {
  struct Case {
    std::vector<intptr_t> values;
    int remove_index;
    std::vector<intptr_t> left;
  } cases[] = {
      {{1, 2, 3}, 0, {2, 3}},
      {{1, 2, 3}, 1, {1, 3}},
      {{1, 2, 3}, 2, {1, 2}},
      {{1}, 0, {}},
  };
  for (const auto& c : cases) {
    PtrList list(10);
    for (intptr_t v : c.values) list.AddTail(V(v));
    list.RemoveAt(list.FindIndex(c.remove_index));
    EXPECT_EQ(Values(list), c.left);
    // After removing the only node, both head and tail positions must be null, not stale.
    if (c.left.empty()) {
      EXPECT_TRUE(list.IsEmpty());
      EXPECT_EQ(list.GetHeadPosition(), nullptr);
      EXPECT_EQ(list.GetTailPosition(), nullptr);
    }
  }
}

TEST(CList, AllocatesNodesInBlocksAndKeepsThem) {
  InspectableList list(10);
  // A list with block size 10 already owns 10 nodes. The 11th AddTail takes a second block, giving
  // 20.
  EXPECT_EQ(list.OwnedNodes(), 10);
  for (int i = 0; i < 11; ++i) list.AddTail(V(i));
  EXPECT_EQ(list.OwnedNodes(), 20);
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  // RemoveAll and the removals below put nodes back on the free list, and later adds reuse them,
  // so the count stays at 20.
  EXPECT_EQ(list.OwnedNodes(), 20);
  for (int i = 0; i < 20; ++i) list.AddTail(V(i));
  EXPECT_EQ(list.OwnedNodes(), 20);
  EXPECT_EQ(list.RemoveHead(), V(0));
  EXPECT_EQ(list.RemoveTail(), V(19));
  EXPECT_EQ(list.OwnedNodes(), 20);
}

TEST(CList, FindsAndInserts) {
  PtrList list(10);
  // On an empty list the first node is both head and tail.
  const POSITION five = list.AddHead(V(5));
  EXPECT_EQ(list.GetHeadPosition(), five);  // head and tail at once
  EXPECT_EQ(list.GetTailPosition(), five);
  list.InsertBefore(list.GetHeadPosition(), V(4));
  list.InsertAfter(list.GetTailPosition(), V(7));
  list.InsertAfter(list.FindIndex(1), V(6));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{4, 5, 6, 7}));
  EXPECT_EQ(list.GetHead(), V(4));
  EXPECT_EQ(list.GetTail(), V(7));

  EXPECT_EQ(list.FindIndex(0), list.GetHeadPosition());
  // An index past the end (4 of 4) or below 0 gives nullptr.
  EXPECT_EQ(list.FindIndex(4), nullptr);
  EXPECT_EQ(list.FindIndex(-1), nullptr);
  POSITION six = list.Find(V(6));
  ASSERT_NE(six, nullptr);
  // Find includes the starting position itself, and searches only from there towards the tail, so
  // 5, which lies before 6, is not found.
  EXPECT_EQ(list.Find(V(6), six), six);  // a match at the start itself
  EXPECT_EQ(list.Find(V(5), six), nullptr);
  list.SetAt(six, V(60));
  EXPECT_EQ(list.GetAt(six), V(60));

  PtrList front(10), other(10);
  front.AddTail(V(3));
  other.AddTail(V(1));
  other.AddTail(V(2));
  // The values of other are copied in front and other is left unchanged.
  front.AddHead(&other);
  EXPECT_EQ(Values(front), (std::vector<intptr_t>{1, 2, 3}));
  // Appending the list to itself copies only the three values it held before the call, giving six.
  front.AddTail(&front);
  EXPECT_EQ(Values(front), (std::vector<intptr_t>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(Values(other), (std::vector<intptr_t>{1, 2}));
}

}  // namespace
