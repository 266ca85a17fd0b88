// Runtime classes: the framework creates application objects by class record,
// not by type. An application registers the record of its processor class and
// the framework later asks the record for a new object.
//
// A class takes part with DECLARE_DYNCREATE in its body and IMPLEMENT_DYNCREATE
// in one source file: a static record class<Name>, a GetRuntimeClass override,
// a static CreateObject, and a static _init_<Name> that chains the record while
// the library loads. Records are written only then and read-only afterwards.
#ifndef NETFRAME_OBJECT_H_
#define NETFRAME_OBJECT_H_

#include <cstdint>

class CObject;

struct CRuntimeClass {
  const char* m_pszClassName;
  int32_t m_nObjectSize;
  uint32_t m_nSchema;                   // always 0xffff
  CObject* (*m_pfnCreateObject)();      // null for a class that cannot be created
  CRuntimeClass* m_pBaseClass;          // null for CObject
  CRuntimeClass* m_pNextClass;          // chain of every record, newest first

  // The most recently chained record.
  static CRuntimeClass* pFirstClass;

  // A new object of the class, or null for a class without a create function.
  CObject* CreateObject() const;
  // True when pBaseClass is a proper base of this class (not the class itself).
  bool IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

// Chains a record at the front of CRuntimeClass::pFirstClass when built.
struct LIN_CLASSINIT {
  explicit LIN_CLASSINIT(CRuntimeClass* pNewClass);
};

// Root of the framework's classes. It has no virtual destructor: classes that
// are deleted through a base pointer declare their own, and the protected
// destructor keeps a CObject pointer from being deleted.
class CObject {
 public:
  static CRuntimeClass classCObject;

  virtual const CRuntimeClass* GetRuntimeClass() const;
  // True when the object's class is pClass or derives from it.
  virtual bool IsKindof(const CRuntimeClass* pClass) const;

 protected:
  CObject() = default;
  ~CObject() = default;
};

#define DECLARE_DYNCREATE(class_name)                         \
 public:                                                      \
  static CRuntimeClass class##class_name;                     \
  const CRuntimeClass* GetRuntimeClass() const override;      \
  static CObject* CreateObject();

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                          \
  CRuntimeClass class_name::class##class_name = {                                 \
      #class_name, int32_t(sizeof(class_name)), 0xffff, &class_name::CreateObject, \
      &base_class_name::class##base_class_name, nullptr};                         \
  const CRuntimeClass* class_name::GetRuntimeClass() const {                      \
    return &class_name::class##class_name;                                        \
  }                                                                               \
  CObject* class_name::CreateObject() { return new class_name; }                  \
  namespace {                                                                     \
  LIN_CLASSINIT _init_##class_name(&class_name::class##class_name);               \
  }

#endif  // NETFRAME_OBJECT_H_
