/*
 * Initialises glog only if nothing has yet, writing unbuffered info logs and coloured warnings to
 * stderr; only that helper shuts logging down.
 */
#include "client/GLogHelper.h"

#include <glog/logging.h>

GLogHelper::GLogHelper(const char* pszProgram)
    : m_bInitialised(!google::IsGoogleLoggingInitialized()) {
  if (!m_bInitialised) return;
  FLAGS_logbufsecs = 0;
  google::InitGoogleLogging(pszProgram);
  google::SetLogDestination(google::GLOG_INFO, kLogPrefix);
  google::SetStderrLogging(google::GLOG_WARNING);
  FLAGS_colorlogtostderr = true;
}

GLogHelper::~GLogHelper() {
  if (m_bInitialised) google::ShutdownGoogleLogging();
}
