// No request target, however encoded, reaches a file outside the served
// folder.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using test::TestConnection;

// Puts secret one level above the served folder and points served at that folder. Any request that
// reached the secret would have climbed out of it.
class ConfinementTest : public test::ServedFolderTest {
 protected:
  void SetUp() override {
    // The marker text that no answer body may contain.
    folder.write("secret", "TOP SECRET");
    folder.write("served/inside.json", "{}");
    folder.mkdir("served/sub");
    served = folder / "served";
    startServing();
  }

  // Sends the target raw, exactly as given.
  test::HttpResponse request(const std::string& target) {
    // A raw send, so the target reaches the server without any normalising by the client.
    TestConnection connection(port);
    connection.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return connection.readResponse();
  }
};

TEST_F(ConfinementTest, EveryEscapeAttemptIsNotFound) {
  // A 200 here shows the served folder is reachable, so the 404s below come from the path checks
  // and not from a broken setup.
  ASSERT_EQ(request("/inside.json").status, 200);  // the setup itself serves

  // Each target tries to climb out in a different way. There are plain and percent-encoded dots
  // and slashes, backslashes, double encoding, NUL bytes and invalid or overlong UTF-8. Some
  // targets lack the leading slash and some are absolute-form.
  const char* const attacks[] = {
      "/../secret",
      "/../../secret",
      "/sub/../../secret",
      "/..%2Fsecret",
      "/..%2fsecret",
      "/%2E%2E/secret",
      "/%2e%2e/secret",
      "/.%2E/secret",
      "/%2E./secret",
      "/%2E%2E%2Fsecret",
      "/sub/%2E%2E/%2E%2E/secret",
      "/./%2E%2E/secret",
      "/%2F..%2Fsecret",
      "//..%2Fsecret",
      "//../secret",
      "/sub//../../secret",
      "///..//..//secret",
      "/..\\secret",
      "/..%5Csecret",
      "/%2E%2E%5Csecret",
      "/sub\\..\\..\\secret",
      "/%252E%252E/secret",
      "/secret%00",
      "/..%00/secret",
      "/%C0%AE%C0%AE/secret",
      "/%C0%AE%C0%AE%C0%AFsecret",
      "/%E0%80%AE%E0%80%AE/secret",
      "/%F0%80%80%AE%F0%80%80%AE/secret",
      "/..%C0%AFsecret",
      "/..%C1%9Csecret",
      "/%FF%FE/secret",
      "..%2Fsecret",
      "%2E%2E/secret",
      "../secret",
      "http://x/../secret",
      "http://x/%2E%2E/secret",
      "http://x/..%2Fsecret",
      "http:..%2Fsecret",
      "/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "/../../../../../../etc/passwd",
  };
  for (const char* target : attacks) {
    const auto response = request(target);
    // Each one must be refused with 404, not with another status.
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.body.find("TOP SECRET"), std::string::npos) << target;
    // The not-found text must begin with root() followed by a slash, so the path it names is never
    // shown outside that root.
    EXPECT_EQ(response.body.rfind("File not found: " + root() + "/", 0), 0u) << target;
  }
}

}  // namespace
}  // namespace kel
