// libcurl is set up once for the whole test program, before any test starts a thread.

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

class CloudCurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};

[[maybe_unused]] ::testing::Environment* const cloudCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CloudCurlEnvironment);

} // namespace
