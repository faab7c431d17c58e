// The browser host's checks before it answers anything, and the web root's
// file lookup shared by both hosts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "host/browser/local_guard.h"
#include "host/common/web_root.h"
#include "temp_dir.h"

namespace quorel::host {
namespace {

// The first two rows are accepted; each later row departs from the first in one part only, so a
// wrong answer points at the check that failed. The token is a fixed run of letters, so that a
// shorter, a longer and a last-letter variant are easy to build.
TEST(LocalGuard, AcceptsOnlyOurHostOriginAndToken) {
  const std::string token(64, 'a');
  LocalGuard guard(4711, token);
  const std::string good = "/bridge?token=" + token;
  struct Case {
    const char* what;
    std::string host;
    std::optional<std::string> origin;
    std::string target;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"ours", "127.0.0.1:4711", "http://127.0.0.1:4711", good, true},
      {"localhost", "localhost:4711", "http://localhost:4711", good, true},
      {"rebound name", "evil.example:4711", "http://127.0.0.1:4711", good, false},
      {"other port", "127.0.0.1:4712", "http://127.0.0.1:4711", good, false},
      {"no port", "127.0.0.1", "http://127.0.0.1:4711", good, false},
      {"foreign origin", "127.0.0.1:4711", "http://evil.example", good, false},
      {"https origin", "127.0.0.1:4711", "https://127.0.0.1:4711", good, false},
      {"null origin", "127.0.0.1:4711", "null", good, false},
      {"no origin", "127.0.0.1:4711", std::nullopt, good, false},
      {"no token", "127.0.0.1:4711", "http://127.0.0.1:4711", "/bridge", false},
      {"other path", "127.0.0.1:4711", "http://127.0.0.1:4711", "/x?token=" + token, false},
      {"short token", "127.0.0.1:4711", "http://127.0.0.1:4711", good.substr(0, good.size() - 1),
       false},
      {"long token", "127.0.0.1:4711", "http://127.0.0.1:4711", good + "a", false},
      {"wrong token", "127.0.0.1:4711", "http://127.0.0.1:4711",
       "/bridge?token=" + std::string(63, 'a') + "b", false},
  };
  for (const auto& c : cases) {
    // An empty optional stands for a request without an Origin header, which is a different case
    // from a header with the text "null"; both are refused. The view points into the row, which
    // outlives the call.
    std::optional<std::string_view> origin;
    if (c.origin) origin = *c.origin;
    EXPECT_EQ(guard.checkUpgrade(c.host, origin, c.target).ok(), c.accepted) << c.what;
  }
  // The page gets its token in the fragment, which browsers do not send to the server, while the
  // upgrade request carries it in the query.
  EXPECT_EQ(guard.pageUrl(), "http://127.0.0.1:4711/#token=" + token);
}

TEST(LocalGuard, TokensAreLongAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string token = makeLaunchToken();
    EXPECT_EQ(token.size(), 64u);  // 256 bits
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(token);
  }
  // The set drops duplicates, so twenty entries after twenty rounds mean that no token came twice.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

TEST(WebRoot, ServesOnlyPlainPathsInsideTheRoot) {
  testing::TempDir dir;
  const auto root = dir / "web";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "index.html") << "page";
  std::ofstream(root / "sub" / "a.js") << "js";
  std::ofstream(dir / "secret.txt") << "secret";
  // The request path for this link is plain and stays inside the root; only following the link
  // shows that its target lies outside.
  std::filesystem::create_symlink(dir / "secret.txt", root / "link.txt");

  // Lookups give back resolved paths, so the expected ones start from the resolved root; otherwise
  // a temporary folder reached through a symbolic link would fail the comparison.
  const auto canonicalRoot = std::filesystem::canonical(root);
  EXPECT_EQ(resolveWebFile(root, "/"), canonicalRoot / "index.html");
  EXPECT_EQ(resolveWebFile(root, "/index.html?x=1#y"), canonicalRoot / "index.html");
  EXPECT_EQ(resolveWebFile(root, "/sub/a.js"), canonicalRoot / "sub" / "a.js");
  // Several of these would reach something real if joined to the root as they are: the secret
  // file, the script behind a doubled slash, the folder itself. Their refusal therefore comes from
  // the rules and not from a missing file.
  for (const char* path : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                           "//secret.txt", "/./index.html", "/sub//a.js", "/sub", "/missing",
                           "index.html", "/sub\\a.js", "/link.txt", "/C:/x"}) {
    EXPECT_FALSE(resolveWebFile(root, path)) << path;
  }
  EXPECT_EQ(contentTypeFor("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("a.unknown"), "application/octet-stream");
  EXPECT_NE(contentSecurityPolicy("").find("connect-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace quorel::host
