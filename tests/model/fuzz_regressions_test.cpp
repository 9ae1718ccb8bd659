// Inputs the fuzz targets (fuzz/) found faults with; each must now read as a
// plain error.
#include <gtest/gtest.h>

#include "model/model.h"

namespace tessavane {
namespace {

TEST(FuzzRegressions, HugeFloatsInIntegerFieldsAreTypeErrors) {
  // Naming the value in the message once converted a double outside the
  // range of long long, which is undefined.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {R"({"version":1e300,"sessions":[]})", "floating point `1e+300`"},
      {R"({"version":-1e19,"sessions":[]})", "floating point `-1e+19`"},
      {R"({"version":1e15,"sessions":[]})", "floating point `1e+15`"},
      {R"({"version":3.0,"sessions":[]})", "floating point `3.0`"},
  };
  for (const auto& c : cases) {
    Result<SessionIndex> r = parse_session_index(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.shown), std::string::npos) << r.error();
  }
  Result<Project> p = parse_project(R"({"version":1,"projectId":"p","assets":[],)"
                                    R"("lastResult":[{"asset":"a","type":"t","start":"s","duration":9e18}]})");
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().find("floating point `9e+18`"), std::string::npos) << p.error();
}

}  // namespace
}  // namespace tessavane
