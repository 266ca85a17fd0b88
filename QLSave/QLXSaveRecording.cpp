// Members of the market store that serve the recording role: the save
// buffer, the tick store's read-back, the preparation of transactions,
// orders and order queues for both, and the store image kept in a file. A
// store of the client role keeps neither buffer nor tick store and no image,
// so each gives its result for a missing buffer, store or image.
#include <cstdio>
#include <cstring>

#include "QLSave/QLXSave.h"

namespace {

template <typename T>
T* NoSeries(int& nItems) {
  nItems = 0;
  return nullptr;
}

int SetFileName(char (&field)[260], const char* pchName) {
  if (!pchName || pchName[0] == '\0') return -1;
  std::snprintf(field, sizeof field, "%s", pchName);
  return 0;
}

}  // namespace

int CQLXSave::GetTKMemInfo(int& nBlocks, int& nTotalItems, int& nBufferItems) {
  nBlocks = nTotalItems = nBufferItems = 0;
  return -1;
}

int CQLXSave::GetSVMemInfo(int& nBlocks, int& nTotalSize, int& nBufferSize) {
  nBlocks = nTotalSize = nBufferSize = 0;
  return -1;
}

int CQLXSave::OpenQLSaveData() {
  m_pSave.reset();
  return 0;
}

int CQLXSave::InitQLSaveData(std::vector<AddFileInfo>&) { return 0; }

int CQLXSave::SetQLSaveDataFile(const char* pchSVFile) { return SetFileName(m_chSVFile, pchSVFile); }

int CQLXSave::SetQLDBFDataFile(const char* pDBFFile) { return SetFileName(m_chDBFFile, pDBFFile); }

int CQLXSave::HasSavedSaveData() { return 0; }

int CQLXSave::SaveSaveDataAndDBF2File() { return 0; }

QLXSaveData_Head* CQLXSave::GetQLXSaveDataHead() { return nullptr; }

int CQLXSave::GetDResvValue(int) { return 0; }

int CQLXSave::SetResvValue(int, int) { return 0; }

int CQLXSave::GetSaveDataSize() { return 0; }

int CQLXSave::ReadSaveData(unsigned long, char*, int) { return -1; }

int CQLXSave::WriteSaveData(unsigned long, const char*, int) { return -1; }

int CQLXSave::FillInvalidData(unsigned long, int) { return -1; }

int CQLXSave::WriteSaveHead(const char*, int) { return 0; }

QL_Tick_Packet* CQLXSave::GetDynTickData(const char*, int& nItems) {
  return NoSeries<QL_Tick_Packet>(nItems);
}

QL_Minute_Packet* CQLXSave::GetDynMinuteData(const char*, int& nItems) {
  return NoSeries<QL_Minute_Packet>(nItems);
}

QL_BrokerQueue_Packet* CQLXSave::GetDynBrokerQueueData(const char*, int& nItems) {
  return NoSeries<QL_BrokerQueue_Packet>(nItems);
}

QL_Match_Packet* CQLXSave::GetDynMatchData(const char*, int& nItems) {
  return NoSeries<QL_Match_Packet>(nItems);
}

QL_Step_Packet* CQLXSave::GetDynStepData(const char*, int& nItems) {
  return NoSeries<QL_Step_Packet>(nItems);
}

QL_OrderQueue_Packet* CQLXSave::GetDynOrderQueueData(const char*, int& nItems) {
  return NoSeries<QL_OrderQueue_Packet>(nItems);
}

QL_Order_Packet* CQLXSave::GetDynOrderData(const char*, int& nItems) {
  return NoSeries<QL_Order_Packet>(nItems);
}

char* CQLXSave::ReadDynSaveData(const char*, int, int& nSize, int& nItems) {
  nSize = 0;
  return NoSeries<char>(nItems);
}

int CQLXSave::ProcessStepData(const char*, const QL_Step_Packet*, int) { return 1; }

int CQLXSave::ProcessOrderData(const char*, const QL_Order_Packet*, int) { return 1; }

int CQLXSave::ProcessOrderQueueData(const char*, const QL_OrderQueue_Packet*, int) { return 1; }

QL_Links_Packet* CQLXSave::GetMDLinked(int) { return nullptr; }

int CQLXSave::SaveDynData2File() { return 1; }

int CQLXSave::LoadBreakPoint() { return 0; }

void CQLXSave::SaveCodeTable(const char*) {}

void CQLXSave::FreeBeakPointMem() {}

QLMarketData_BreakPoint_Head* CQLXSave::GetMarketDataBrekpointHead() { return nullptr; }

int CQLXSave::DoSaveMarketDataBreakpoint(int, int) { return 0; }

QLMarketData_Packet* CQLXSave::GetMarketDataBreakpoint(int& nDate, int& nMaxItems, int& nItems,
                                                       int& nSnapShotPos) {
  nDate = nMaxItems = nSnapShotPos = 0;
  return NoSeries<QLMarketData_Packet>(nItems);
}

int CQLXSave::SaveMarketDataBreakpoint(int nSnapShotPos, int, int bForce) {
  if (m_nProcessorType != 0 && m_nProcessorType != 2) return -1;
  if (!m_pMDHead) return -3;
  return DoSaveMarketDataBreakpoint(nSnapShotPos, bForce);
}

int CQLXSave::SaveMarketDataBreakpoint() { return -1; }

int CQLXSave::RestoreMarketDataBreakpoint() { return 0; }
