// The level-1 quote interface: it loads on its own, constructs from any
// arguments, and never keeps or calls a handler.
#include "quote_interface_level1.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts calls and live copies of itself.
struct CountingHandler {
  std::shared_ptr<int> calls;
  void operator()(const CDepthMarketDataField*) const { ++*calls; }
};

TEST(JXQuoteData, ConstructsWithoutReadingItsArguments) {
  JXQuoteData quotes(nullptr, std::string());
  // The one data member, the interface pointer, is null and stays null.
  EXPECT_EQ(*reinterpret_cast<void* const*>(&quotes), nullptr);
  static_assert(sizeof(JXQuoteData) == sizeof(void*), "one pointer member");

  const SubscribeContracts contracts = {"IF2406", "cu2407"};
  JXQuoteData withContracts(&contracts, "/nonexistent/provider.conf");
  EXPECT_EQ(*reinterpret_cast<void* const*>(&withContracts), nullptr);
}

TEST(JXQuoteData, NeitherKeepsNorCallsTheHandler) {
  auto calls = std::make_shared<int>(0);
  {
    JXQuoteData quotes(nullptr, "");
    for (int i = 0; i < 3; ++i) {
      quotes.SetQuoteDataHandler(CountingHandler{calls});
      EXPECT_EQ(calls.use_count(), 1);  // no copy of the handler survives the call
    }
    EXPECT_EQ(*reinterpret_cast<void* const*>(&quotes), nullptr);
  }
  EXPECT_EQ(*calls, 0);
}

TEST(JXQuoteData, LibraryLoadsWithoutTheClientLibrary) {
  void* level1 = dlopen(JX_QUOTE_LEVEL1_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(level1, nullptr) << dlerror();
  EXPECT_NE(dlsym(level1, "_ZN11JXQuoteData19SetQuoteDataHandlerEN5boost8functionIFvPK21"
                          "CDepthMarketDataFieldEEE"),
            nullptr);
  EXPECT_EQ(dlopen("libQLXAPI.so.3", RTLD_NOW | RTLD_NOLOAD), nullptr);
  dlclose(level1);
}

}  // namespace
