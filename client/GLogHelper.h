// The library's logging set-up: every message to files named from
// "./log/QLXAPI3_" (the directory must exist), WARNING and above also to
// standard error, in colour, with no buffering delay. A host that set glog up
// itself keeps its own set-up: then this changes nothing and shuts nothing
// down.
#ifndef CLIENT_GLOGHELPER_H_
#define CLIENT_GLOGHELPER_H_

class GLogHelper {
 public:
  static constexpr char kLogPrefix[] = "./log/QLXAPI3_";

  explicit GLogHelper(const char* pszProgram);
  ~GLogHelper();
  GLogHelper(const GLogHelper&) = delete;
  GLogHelper& operator=(const GLogHelper&) = delete;

 private:
  bool m_bInitialised;  // by this object, so that it shuts glog down
};

#endif  // CLIENT_GLOGHELPER_H_
