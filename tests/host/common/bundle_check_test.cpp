// A wrong bundle is one clear line at start-up that names the folder tried.
#include "host/common/bundle_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace quorel::host {
namespace {

// Each row describes a bundle folder to build in a temporary directory and the complaint expected
// from checkBundle. The single test creates the folder and files, runs the check and compares the
// result. An accepted bundle ends the test early; a refused one must name the folder, what is
// wrong and the --bundle option.
struct BundleCase {
  const char* name;
  std::vector<std::string> files;  // made inside the bundle folder
  bool folder;
  std::optional<std::string> says;  // part of the message; nothing: accepted
};

class BundleCheck : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleCheck, NamesTheFolderAndWhatIsMissing) {
  testing::TempDir dir;
  Paths paths;
  paths.bundle = dir / "bundle";
  // The flag matters only for rows without files, since creating a file's parent also creates the
  // bundle folder.
  if (GetParam().folder) std::filesystem::create_directories(paths.bundle);
  for (const auto& file : GetParam().files) {
    std::filesystem::create_directories((paths.bundle / file).parent_path());
    std::ofstream(paths.bundle / file) << "x";
  }
  const auto problem = checkBundle(paths);
  if (!GetParam().says) {
    EXPECT_TRUE(problem.ok()) << problem.error();
    return;
  }
  ASSERT_FALSE(problem.ok());
  EXPECT_NE(problem.error().find(paths.bundle.string()), std::string::npos) << problem.error();
  EXPECT_NE(problem.error().find(*GetParam().says), std::string::npos) << problem.error();
  EXPECT_NE(problem.error().find("--bundle"), std::string::npos) << problem.error();
}

// "lacks" directly before a file name matters: in NoBridgeClient it shows that the existing
// index.html is not listed as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleCheck,
    ::testing::Values(
        BundleCase{"NoFolder", {}, false, "is not a folder"},
        BundleCase{"EmptyFolder", {}, true, "lacks web/index.html, web/quorel-bridge.js"},
        BundleCase{"NoBridgeClient", {"web/index.html"}, true, "lacks web/quorel-bridge.js"},
        BundleCase{"Complete", {"web/index.html", "web/quorel-bridge.js"}, true, std::nullopt}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace quorel::host
