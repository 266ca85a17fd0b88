/*
 * Defines the CObject root record and the load-time chain of class records, and answers creation
 * and ancestry questions by following each record's base links up to null.
 */
#include "netframe/Object.h"

CRuntimeClass* CRuntimeClass::pFirstClass = nullptr;

CRuntimeClass CObject::classCObject = {"CObject", int32_t(sizeof(CObject)), 0xffff,
                                       nullptr, nullptr, nullptr};

namespace {
LIN_CLASSINIT _init_CObject(&CObject::classCObject);

bool InChain(const CRuntimeClass* pFrom, const CRuntimeClass* pClass) {
  for (; pFrom != nullptr; pFrom = pFrom->m_pBaseClass)
    if (pFrom == pClass) return true;
  return false;
}
}  // namespace

CObject* CRuntimeClass::CreateObject() const {
  return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  // The walk starts at the base, not at this record: CRZNetFrameProcessor's record derives from
  // classCObject but not from itself.
  return InChain(m_pBaseClass, pBaseClass);
}

LIN_CLASSINIT::LIN_CLASSINIT(CRuntimeClass* pNewClass) {
  pNewClass->m_pNextClass = CRuntimeClass::pFirstClass;
  CRuntimeClass::pFirstClass = pNewClass;
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }

bool CObject::IsKindof(const CRuntimeClass* pClass) const {
  // The walk starts at the object's own record, so its class counts.
  return InChain(GetRuntimeClass(), pClass);
}
